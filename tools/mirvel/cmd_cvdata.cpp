#include "commands.h"

#include <iostream>

namespace mirvel::tool {

int runCvdata(Args &)
{
    std::cerr << "not yet built\n";
    return 1;
}

} // namespace mirvel::tool
