// Any bytes as a conversion data file, and the same lines as addresses: the
// reading loop and the rewriting must not crash or over-read; malformed
// lines end in an Error, as a run would.

#include "common/error.h"
#include "converter/engine/analysis.h"
#include "converter/engine/conversion_data.h"
#include "converter/engine/memory_table.h"
#include "converter/engine/unattended_host.h"
#include "common/text_lines.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string bytes(reinterpret_cast<const char *>(data), size);
    const auto lines = mirvel::SplitLines(mirvel::UnscrambleText(bytes, 0));

    mirvel::MemoryAddressTable table;
    for (std::size_t i = 0; i < lines.size() && i < 16; ++i)
        table.addRow("n", {lines[i], i + 1 < lines.size() ? lines[i + 1] : "", ""});

    mirvel::NullProgressLog log;
    mirvel::UnattendedAnalysisHost host(log);
    mirvel::AnalysisSettings settings{"", {1, 1, 1}, {9999, 12, 31}};
    try {
        mirvel::RunAnalysis(lines, settings, table, host);
    } catch (const mirvel::Error &) {
    }
    return 0;
}
