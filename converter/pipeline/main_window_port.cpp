/*
 * Puts a Yes/No question to the window; any answer but Yes counts as refusal.
 */
#include "main_window_port.h"

namespace mirvel {

bool Confirm(MainWindowPort &window, const std::string &question)
{
    return window.showMessage(MessageKind::Confirmation, question, MessageButtons::YesNo) == MessageAnswer::Yes;
}

} // namespace mirvel
