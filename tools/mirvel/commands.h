#pragma once
// The subcommand groups of `mirvel`. Each takes the arguments after its group
// name and returns the exit status.

#include "cli.h"

namespace mirvel::tool {

int runCvdata(Args &args);   // cmd_cvdata.cpp: unpack, pack, check
int runRewrite(Args &args);  // cmd_rewrite.cpp: rewrite addresses read from standard input
int runWorkdb(Args &args);   // cmd_workdb.cpp: create the work database file, test a connection

} // namespace mirvel::tool
