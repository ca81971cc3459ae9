#include "main_window_port.h"

#include "common/scope_exit.h"

namespace mirvel {

void ClearResultList(MainWindowPort &window)
{
    const ScopeExit disableSave([&] { window.setActionEnabled(WindowAction::Save, false); });
    window.clearResultRows();
}

bool Confirm(MainWindowPort &window, const std::string &question)
{
    return window.showMessage(MessageKind::Confirmation, question, MessageButtons::YesNo) == MessageAnswer::Yes;
}

} // namespace mirvel
