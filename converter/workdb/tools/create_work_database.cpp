// mirvel-create-workdb PATH: makes the empty work database that the build ships
// as data/DAT.FDB. A helper of the build only, linked with nothing above the
// work database, so that the database and its tests never wait for the layers
// above it. `mirvel workdb create` does the same for users.

#include "converter/workdb/create_database.h"

#include <exception>
#include <iostream>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::cerr << "usage: mirvel-create-workdb PATH\n";
        return 2;
    }
    try {
        mirvel::CreateWorkDatabase(argv[1]);
        return 0;
    } catch (const std::exception &e) {
        std::cerr << "mirvel-create-workdb: " << e.what() << '\n';
        return 1;
    }
}
