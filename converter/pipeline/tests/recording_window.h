#pragma once
// A main window for tests: records every effect in order as one text line
// each (UTF-8, for readable failures), keeps the log, the actions and the
// rows, and answers message boxes from a queue.

#include "common/sjis.h"
#include "converter/pipeline/main_window_port.h"

#include <deque>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace mirvel::test {

class RecordingWindow : public MainWindowPort
{
public:
    MainWindowFlags &flags() override { return windowFlags; }
    void appendLine(std::string_view line) override
    {
        log.emplace_back(line);
        record("append " + u(line));
    }
    void replaceLastLine(std::string_view line) override
    {
        if (log.empty())
            log.emplace_back(line);
        else
            log.back() = std::string(line);
        record("replace " + u(line));
    }
    void startAnew(std::string_view line) override
    {
        log.assign(1, std::string(line));
        record("set " + u(line));
    }
    void removeLastLine() override
    {
        if (!log.empty())
            log.pop_back();
        record("remove");
    }
    void repaintLog() override {}
    void letMessagesRun() override
    {
        ++messageRuns;
        if (onMessages)
            onMessages();
    }
    MessageAnswer showMessage(MessageKind kind, const std::string &text, MessageButtons buttons) override
    {
        static const char *kinds[] = {"warning", "error", "information", "confirmation"};
        messages.push_back(std::string(kinds[static_cast<int>(kind)]) + ": " + u(text));
        record("message " + messages.back());
        if (answers.empty())
            return buttons == MessageButtons::Ok ? MessageAnswer::Ok : MessageAnswer::No;
        const MessageAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    void setActionEnabled(WindowAction action, bool enabled) override { actions[action] = enabled; }
    bool isActionEnabled(WindowAction action) const override
    {
        auto it = actions.find(action);
        return it != actions.end() && it->second;
    }
    void setStatusText(const std::string &text) override { status = u(text); }
    void setBusy(bool on) override { busy = on; }

    // The log as UTF-8 lines.
    std::vector<std::string> logText() const
    {
        std::vector<std::string> out;
        for (const auto &l : log)
            out.push_back(u(l));
        return out;
    }

    MainWindowFlags windowFlags;
    std::vector<std::string> log;       // CP932, as shown
    std::vector<std::string> effects;   // UTF-8, in order
    std::vector<std::string> messages;  // UTF-8 "kind: text"
    std::deque<MessageAnswer> answers;  // next answers to message boxes
    std::map<WindowAction, bool> actions;
    std::string status;
    bool busy = false;
    int messageRuns = 0;
    std::function<void()> onMessages;

private:
    static std::string u(std::string_view cp932) { return Cp932ToUtf8Lossy(cp932); }
    void record(std::string effect) { effects.push_back(std::move(effect)); }
};

} // namespace mirvel::test
