// The subcommands that need the work database, in the Windows build, which
// has no Firebird client yet, and `cvdata build`, which reads the postal
// lists with zlib, which this compiler does not have (docs/windows.md).

#include "commands.h"
#include "converter/cvdata/area_renames.h"
#include "converter/cvdata/conversion_data_build.h"

#include <stdexcept>

namespace mirvel::tool {

int runConvert(Args &)
{
    throw std::runtime_error("convert needs the work database, which this Windows build does not have yet");
}

int runWorkdb(Args &)
{
    throw std::runtime_error("workdb needs the work database, which this Windows build does not have yet");
}

} // namespace mirvel::tool

namespace mirvel::cvdata {

CvdataBuildResult BuildConversionData(const CvdataBuildOptions &)
{
    throw std::runtime_error("cvdata build runs on Linux; this Windows build delivers the data it made");
}

PostalList ReadPostalList(const std::filesystem::path &)
{
    throw std::runtime_error("cvdata check --postal runs on Linux, where the postal list is read");
}

std::vector<CvdataKeptNameFinding> CheckKeptNames(const std::vector<std::string> &, const PostalList &)
{
    return {};
}

// The build's figures per class of renamed areas: the build is Linux's.
const std::vector<std::string> &AreaRenameKinds()
{
    static const std::vector<std::string> none;
    return none;
}

bool AreaRenameKindIsException(const std::string &)
{
    return false;
}

std::size_t CvdataBuildResult::converting() const
{
    return 0;
}

} // namespace mirvel::cvdata
