#include "commands.h"

#include "common/deployment_settings.h"
#include "common/error.h"
#include "converter/workdb/create_database.h"
#include "converter/workdb/work_database.h"

#include <iostream>

namespace mirvel::tool {
namespace {

int create(Args &args)
{
    const std::string path = args.positional("PATH");
    args.finish();
    CreateWorkDatabase(path);
    return 0;
}

// The start-up connection test on any file: prints the outcome and exits with
// 0 connected, 3 server unreachable, 4 login rejected, 5 another database problem.
// The password comes from the deployment settings (MIRVEL_DATABASE_PASSWORD),
// never from the command line, where other users could read it.
int check(Args &args)
{
    const std::optional<std::string> server = args.option("server");
    const std::string path = args.positional("PATH");
    args.finish();
    const DeploymentSettings &settings = DeploymentSettings::forProgram();
    WorkDatabase database;
    database.Configure(ProgramDirectory(), settings);
    database.setDatabaseFile(path);
    if (server)
        database.setServer(*server);
    const ConnectionTestResult result = TestConnection(database);
    switch (result.outcome) {
    case ConnectionTestOutcome::Connected:
        std::cout << "connected\n";
        return 0;
    case ConnectionTestOutcome::ServerUnreachable:
        std::cout << "server unreachable\n";
        printError(result.message);
        return 3;
    case ConnectionTestOutcome::LoginRejected:
        std::cout << "login rejected\n";
        return 4;
    case ConnectionTestOutcome::DatabaseProblem:
        std::cout << "database problem\n";
        printError(result.message);
        return 5;
    }
    return 1;
}

} // namespace

int runWorkdb(Args &args)
{
    const std::string verb = args.positional("create or check");
    if (verb == "create")
        return create(args);
    if (verb == "check")
        return check(args);
    throw UsageError("unknown workdb command: " + verb);
}

} // namespace mirvel::tool
