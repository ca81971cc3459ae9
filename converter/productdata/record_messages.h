#pragma once
// Where the record classes' messages go. TKokm and TAdrm report a missing data
// directory, a failed open and a failed close here; the window shows each as a
// modal box of the confirmation kind ("確認") with a single OK button, and the
// command-line tool prints it. The text is CP932.

#include <string>

namespace mirvel {

class RecordMessages
{
public:
    virtual ~RecordMessages() = default;
    // Returns when the user has seen the message (the window: after OK).
    // Must not throw: destructors report through it.
    virtual void showConfirmation(const std::string &cp932Text) = 0;
};

} // namespace mirvel
