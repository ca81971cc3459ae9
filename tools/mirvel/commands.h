#pragma once
// The subcommand groups of `mirvel`. Each takes the arguments after its group
// name and returns the exit status.

#include "cli.h"

namespace mirvel::tool {

int runCvdata(Args &args);   // cmd_cvdata.cpp: unpack, pack, check, build
int runRewrite(Args &args);  // cmd_rewrite.cpp: rewrite addresses read from standard input
int runConvert(Args &args);  // cmd_convert.cpp: the conversion run (and Save) on product data
int runWorkdb(Args &args);   // cmd_workdb.cpp: create the work database file, test a connection
int runRecords(Args &args);  // cmd_records.cpp: create, import, export record files
int runRegistry(Args &args); // cmd_registry.cpp: show the product registry values
int runRestore(Args &args);  // cmd_restore.cpp: records restore, the way back from a Save
int runPrune(Args &args);    // cmd_restore.cpp: records prune, older backup generations removed

// For `rewrite` and `convert`: one line on standard error per row that the run
// left alone because the address lacks its county and the town name belongs
// to several places ("mirvel rewrite: county missing, town name ambiguous: CODE").
void PrintAmbiguousTownCodes(std::string_view command, const std::vector<std::string> &custCodes);

} // namespace mirvel::tool
