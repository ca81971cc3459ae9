// BTRCALL where our record manager is the only one (every system but Windows).

#include "btrcall.h"
#include "record_manager_entry.h"

#include "common/deployment_settings.h"

namespace mirvel::btr {
namespace {

// The setting RecordManager may only name ours here: "platform" is refused
// loudly rather than ignored.
const std::optional<std::string> &problem()
{
    static const std::optional<std::string> text = []() -> std::optional<std::string> {
        std::string mode;
        try {
            mode = DeploymentSettings::forProgram().value(Setting::RecordManager);
        } catch (const std::exception &e) {
            return std::string("the deployment settings cannot be read: ") + e.what();
        }
        if (mode.empty() || mode == "builtin")
            return std::nullopt;
        return "RecordManager=" + mode + ": this system has only the built-in record manager (RecordManager=builtin)";
    }();
    return text;
}

} // namespace

std::optional<std::string> RecordManagerProblem()
{
    return problem();
}

} // namespace mirvel::btr

extern "C" int16_t BTRCALL(uint16_t operation, void *positionBlock, void *dataBuffer, uint32_t *dataLength,
                           void *keyBuffer, uint8_t keyLength, int8_t keyNumber)
{
    using namespace mirvel::btr;
    if (problem())
        return StatusRecordManagerInactive;
    return BuiltinBtrcall(operation, positionBlock, dataBuffer, dataLength, keyBuffer, keyLength, keyNumber);
}
