// mirvel-postal-towns IN OUT: today's postal town list of the checkout
// (data/postal-towns/towns.tsv.gz, UTF-8) into the compact CP932 file that
// the programs ship and read at each run (converter/engine/postal_towns.h).

#include "converter/cvdata/postal_list.h"
#include "converter/engine/postal_towns.h"

#include "common/sjis.h"

#include <fstream>
#include <iostream>

int main(int argc, char **argv)
{
    using namespace mirvel;
    if (argc != 3) {
        std::cerr << "usage: mirvel-postal-towns TOWNS.tsv.gz OUT.dat\n";
        return 2;
    }
    try {
        const cvdata::PostalList list = cvdata::ReadPostalList(argv[1]);
        std::vector<PostalTownEntry> entries;
        for (const auto &[prefecture, municipalities] : list.towns)
            for (const auto &[municipality, towns] : municipalities)
                for (const std::string &town : towns)
                    entries.push_back({Utf8ToCp932(prefecture), Utf8ToCp932(municipality), Utf8ToCp932(town)});
        const std::string out = argv[2];
        const std::string partial = out + ".part";
        {
            std::ofstream file(partial, std::ios::binary | std::ios::trunc);
            PostalTowns::Write(file, entries, Utf8ToCp932(list.credit));
            file.flush();
            if (!file)
                throw std::runtime_error("cannot write " + partial);
        }
        // Read back as the programs read it: a file they would refuse is never delivered.
        const PostalTowns check = PostalTowns::Read(partial);
        std::filesystem::rename(partial, out);
        std::cout << out << ": " << check.townCount() << " towns (" << list.unwritable
                  << " left out: not writable in code page 932)\n";
        return 0;
    } catch (const std::exception &e) {
        std::cerr << "mirvel-postal-towns: " << Cp932ToUtf8Lossy(e.what()) << '\n';
        return 1;
    }
}
