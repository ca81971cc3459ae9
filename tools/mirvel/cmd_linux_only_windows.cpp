// The subcommands that need the work database, in the Windows build, which
// has no Firebird client yet (docs/windows.md).

#include "commands.h"

#include <stdexcept>

namespace mirvel::tool {

int runConvert(Args &)
{
    throw std::runtime_error("convert needs the work database, which this Windows build does not have yet");
}

int runWorkdb(Args &)
{
    throw std::runtime_error("workdb needs the work database, which this Windows build does not have yet");
}

} // namespace mirvel::tool
