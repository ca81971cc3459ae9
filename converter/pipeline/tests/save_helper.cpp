// The Save of the crash tests, in a process of its own that the test kills:
//   save_crash_helper WORK_DATABASE REGISTRY ROWS
// ROWS holds one result row per line, "caption TAB line1 TAB line2 TAB line3"
// in CP932, as the conversion listed them. Writes one byte to standard output
// just before Save begins; exits 0 when Save completed.

#include "converter/pipeline/converter_work.h"
#include "recording_window.h"

#include "common/deployment_settings.h"

#include <fstream>
#include <iostream>
#include <unistd.h>

int main(int argc, char **argv)
{
    using namespace mirvel;
    if (argc != 4) {
        std::cerr << "usage: save_crash_helper WORK_DATABASE REGISTRY ROWS\n";
        return 2;
    }
    const std::filesystem::path database = argv[1];
    RegFileRegistry registry(argv[2]);
    test::RecordingWindow window;
    std::vector<AddressChange> listed;
    std::ifstream rows(argv[3], std::ios::binary);
    for (std::string line; std::getline(rows, line);) {
        AddressChange row;
        std::size_t at = line.find('\t');
        row.custCode = std::stoll(line.substr(0, at));
        for (std::string &field : row.newLines) {
            const std::size_t next = line.find('\t', at + 1);
            field = line.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
            at = next;
        }
        listed.push_back(std::move(row));
    }
    window.answers = {MessageAnswer::Yes};

    WorkDatabase work;
    work.Configure(database.parent_path(), DeploymentSettings{});
    work.setDatabaseFile(database);
    work.setServer("");
    work.setDatabasePassword("masterkey");
    ConversionSettings settings = ConversionSettings::withDefaults(Today());
    ConverterWork converter(window, settings, work, registry, ConversionDataSource{});
    for (AddressChange &row : listed)
        converter.results().append(std::move(row));
    (void)!::write(1, "S", 1);
    try {
        return converter.save().result == SaveResult::Completed ? 0 : 1;
    } catch (const std::exception &e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
