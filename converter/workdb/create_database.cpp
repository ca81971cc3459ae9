#include "create_database.h"

#include "sql.h"

namespace mirvel {

void CreateWorkDatabase(const std::filesystem::path &file)
{
    ConnectionParameters parameters;
    parameters.database = file.string();
    parameters.userName = "SYSDBA"; // the embedded engine needs the name, not a password
    parameters.characterSet = "SJIS_0208";
    parameters.dialect = 1;
    parameters.providers = "Engine12";

    SqlConnection connection;
    // A working copy that every load rebuilds: no need to wait for the disk
    // on every commit (the conversion run commits once per updated row).
    connection.createDatabase(parameters, 8192, false);
    SqlStatement statement(connection);
    const auto run = [&](std::initializer_list<const char *> lines) {
        connection.startTransaction();
        statement.clearLines();
        for (const char *line : lines)
            statement.addLine(line);
        statement.prepare();
        statement.execute();
        statement.release();
        connection.commit();
    };
    // Lengths are bytes of Shift-JIS text. The address columns hold any
    // rewritten address, not only the 30 bytes of a record field. No index:
    // the table is written once from start to end, read whole by Save and
    // emptied at close; an index on CUSTCODE cost every insert and delete,
    // and the next run collecting the deleted rows' entries (a fifth of a
    // national run's time).
    run({"CREATE TABLE CUSTOMERS (",
         "  CUSTCODE  INTEGER NOT NULL,",
         "  CODE      VARCHAR(8),",
         "  NAME      VARCHAR(30),",
         "  CITY      VARCHAR(255),",
         "  TOWN      VARCHAR(255),",
         "  ADDRESS   VARCHAR(255),",
         "  O_CITY    VARCHAR(255),",
         "  O_TOWN    VARCHAR(255),",
         "  O_ADDRESS VARCHAR(255))"});
    connection.detach();
}

} // namespace mirvel
