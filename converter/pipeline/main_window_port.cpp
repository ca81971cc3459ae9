#include "main_window_port.h"

namespace mirvel {

void ClearResultList(MainWindowPort &window)
{
    struct DisableSave
    {
        MainWindowPort &window;
        ~DisableSave() { window.setActionEnabled(WindowAction::Save, false); }
    } disableSave{window};
    window.clearResultRows();
}

bool Confirm(MainWindowPort &window, const std::string &question)
{
    return window.showMessage(MessageKind::Confirmation, question, MessageButtons::YesNo) == MessageAnswer::Yes;
}

} // namespace mirvel
