// The Save of the crash tests, in a process of its own that the test kills:
//   save_crash_helper WORK_DATABASE REGISTRY ROWS [PAUSE]
// ROWS holds one result row per line, "caption TAB line1 TAB line2 TAB line3"
// in CP932, as the conversion listed them. Writes "S" to standard output just
// before Save begins, "W" when the write-back begins and "E" when it has
// committed its last row; exits 0 when Save completed. With PAUSE, the
// write-back stops for good at its PAUSE-th look at the window after "W" and
// says "P": a moment in the middle of a batch, whatever the machine's speed.

#include "converter/pipeline/converter_work.h"
#include "recording_window.h"

#include "common/deployment_settings.h"
#include "common/sjis.h"

#include <fstream>
#include <iostream>
#include <unistd.h>

namespace {

// Says when the write-back has committed its rows: it shows the line of the
// disconnection at once.
class SignallingWindow : public mirvel::test::RecordingWindow
{
public:
    void repaintLog() override
    {
        static const std::string disconnecting = mirvel::ToCp932("□データベース切断...");
        if (!log.empty() && log.back() == disconnecting)
            (void)!::write(1, "E", 1);
    }
};

} // namespace

int main(int argc, char **argv)
{
    using namespace mirvel;
    if (argc != 4 && argc != 5) {
        std::cerr << "usage: save_crash_helper WORK_DATABASE REGISTRY ROWS [PAUSE]\n";
        return 2;
    }
    const std::filesystem::path database = argv[1];
    RegFileRegistry registry(argv[2]);
    SignallingWindow window;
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
    static const std::string writeBack = ToCp932("□データの更新処理中...");
    bool told = false;
    const int pauseAt = argc == 5 ? std::stoi(argv[4]) : 0;
    int looks = 0;
    window.onMessages = [&] {
        if (!told && !window.log.empty() && window.log.back() == writeBack) {
            told = true;
            (void)!::write(1, "W", 1);
        }
        if (told && pauseAt > 0 && ++looks == pauseAt) {
            (void)!::write(1, "P", 1);
            for (;;)
                ::pause(); // until the test kills this process
        }
    };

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
