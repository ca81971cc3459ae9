/*
 * Builds a temporary data directory with customer and address masters for tests, fills them
 * through the record classes TKokm and TAdrm, and reads them back as plain records. The
 * constructor writes a registry text naming the data directory, and each record object is given
 * the path of that text. Test data is UTF-8 while the records hold CP932, so text is converted on
 * every write and read. The read methods create no master themselves, so a write method has to run
 * first.
 */
#include "product_files.h"

#include "common/sjis.h"
#include "converter/engine/conversion_data.h"
#include "converter/productdata/Adrm.h"
#include "converter/productdata/Delspc.h"
#include "converter/productdata/Kokm.h"
#include "converter/productdata/layouts.h"
#include "platform/btrcall.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace mirvel::test {
namespace {

namespace fs = std::filesystem;

void createFile(const fs::path &path, const RecordLayout &layout)
{
    std::string description = layout.fileDescription().encode();
    std::string key = Utf8ToCp932(path.string());
    // Zero padding ends the path and brings the buffer to the 255 bytes passed as the key length
    // below.
    key.resize(255, '\0');
    auto length = static_cast<uint32_t>(description.size());
    char block[128] = {};
    if (BTRCALL(btr::OpCreate, block, description.data(), &length, key.data(), 255, 0) != 0)
        throw std::runtime_error("cannot create " + path.string());
}

ConversionSettings settingsFor(int targetData)
{
    ConversionSettings s = ConversionSettings::withDefaults(Today());
    s.TargetData = targetData;
    return s;
}

// In one transaction of the record manager: one write to disk for the lot.
template<typename File, typename Fill>
void writeAll(File &file, const std::vector<ProductRecord> &records, int recordLength, Fill fill)
{
    if (file.Execute(TBtrieve::BeginTransaction) != 0)
        throw std::runtime_error("cannot begin a transaction");
    for (const ProductRecord &r : records) {
        // Without the blanking, a field that fill leaves unset would keep the previous record's
        // bytes.
        std::memset(file.RecordBuffer, ' ', static_cast<std::size_t>(recordLength));
        file.RecordCurrent = false;
        fill(r);
        file.PrepareKey(0);
        if (file.WriteRecord() != 0)
            throw std::runtime_error("cannot insert record " + r.code);
    }
    if (file.Execute(TBtrieve::EndTransaction) != 0)
        throw std::runtime_error("cannot end the transaction");
}

} // namespace

// Collects the text instead of showing it, so no test stops to wait for an answer.
void KeptMessages::showConfirmation(const std::string &cp932Text)
{
    texts.push_back(Cp932ToUtf8Lossy(cp932Text));
}

// The process id separates test programs running at once, and the object's address separates
// instances alive together in one process.
ProductFiles::ProductFiles()
    : m_root(fs::temp_directory_path()
             / ("mirvel-pipeline-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this))))
    , m_data(m_root / "data")
    , m_registry(m_root / "registry.reg")
{
    // An earlier run may have left a directory under the same process id and address.
    fs::remove_all(m_root);
    fs::create_directories(m_data);
    // The temporary stream closes at the end of the statement, so the text is complete before a
    // record object needs it.
    std::ofstream(m_root / "registry.reg", std::ios::binary) << RegistryText(m_data);
}

std::string ProductFiles::RegistryText(const fs::path &dataDirectory)
{
    // For /tmp/x/data the last line reads "DDF"="/tmp/x/data".
    return "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\torvi\\CNTF]\r\n\"DDF\"=\""
           + dataDirectory.string() + "\"\r\n";
}

ProductFiles::~ProductFiles()
{
    // With an error code, a failed removal is ignored rather than thrown out of the destructor.
    std::error_code ec;
    fs::remove_all(m_root, ec);
}

// A product's data directory holds both masters: the one not written is made empty.
void ProductFiles::writeCustomers(const std::vector<ProductRecord> &records, const std::string &fileName)
{
    // Each call replaces the master: earlier records do not survive a second write.
    fs::remove(m_data / fileName);
    createFile(m_data / fileName, KokmLayout());
    if (!fs::exists(m_data / "Adrm.Btr"))
        createFile(m_data / "Adrm.Btr", AdrmLayout());
    KeptMessages messages;
    TKokm kokm(settingsFor(CustomerMaster), m_registry, messages);
    // The lambda fills the same object that writeAll blanks and inserts, so the setters work on
    // the freshly blanked buffer.
    writeAll(kokm, records, 512, [&](const ProductRecord &r) {
        kokm.SetCode(Utf8ToCp932(r.code));
        // Padding follows the conversion because the width is in CP932 bytes: three kanji take 6,
        // leaving 24 spaces.
        kokm.SetField(2, PadRightSpaces(Utf8ToCp932(r.name), 30));
        kokm.SetCity(Utf8ToCp932(r.lines[0]));
        kokm.SetTown(Utf8ToCp932(r.lines[1]));
        kokm.SetAddress(Utf8ToCp932(r.lines[2]));
    });
}

void ProductFiles::writeAddresses(const std::vector<ProductRecord> &records, const std::string &fileName)
{
    fs::remove(m_data / fileName);
    createFile(m_data / fileName, AdrmLayout());
    if (!fs::exists(m_data / "Kokm.Btr"))
        createFile(m_data / "Kokm.Btr", KokmLayout());
    KeptMessages messages;
    TAdrm adrm(settingsFor(AddressMaster), m_registry, messages);
    // Only two lines are stored here; lines[2] is dropped.
    writeAll(adrm, records, 70, [&](const ProductRecord &r) {
        adrm.SetCode(Utf8ToCp932(r.code));
        adrm.SetField(1, PadRightSpaces(Utf8ToCp932(r.name), static_cast<std::size_t>(adrm.FieldLength(1))));
        adrm.SetCity(Utf8ToCp932(r.lines[0]));
        adrm.SetTown(Utf8ToCp932(r.lines[1]));
    });
}

std::vector<ProductRecord> ProductFiles::readCustomers() const
{
    KeptMessages messages;
    TKokm kokm(settingsFor(CustomerMaster), m_registry, messages);
    std::vector<ProductRecord> out;
    kokm.PrepareKey(0);
    kokm.SetLockMode(0);
    // Any nonzero Status ends the loop, so a master without records gives an empty list.
    for (kokm.GetRecord(TBtrieve::GetFirst); kokm.Status == 0; kokm.GetRecord(TBtrieve::GetNext))
        out.push_back({Cp932ToUtf8Lossy(kokm.GetCode()), Cp932ToUtf8Lossy(kokm.GetName()),
                       {Cp932ToUtf8Lossy(kokm.GetCity()), Cp932ToUtf8Lossy(kokm.GetTown()),
                        Cp932ToUtf8Lossy(kokm.GetAddress())}});
    return out;
}

std::vector<ProductRecord> ProductFiles::readAddresses() const
{
    KeptMessages messages;
    TAdrm adrm(settingsFor(AddressMaster), m_registry, messages);
    std::vector<ProductRecord> out;
    adrm.PrepareKey(0);
    adrm.SetLockMode(0);
    // The third line comes back empty, so a record written with text there will not compare equal.
    for (adrm.GetRecord(TBtrieve::GetFirst); adrm.Status == 0; adrm.GetRecord(TBtrieve::GetNext))
        out.push_back({Cp932ToUtf8Lossy(adrm.GetCode()), Cp932ToUtf8Lossy(adrm.GetName()),
                       {Cp932ToUtf8Lossy(adrm.GetCity()), Cp932ToUtf8Lossy(adrm.GetTown()), ""}});
    return out;
}

std::string ProductFiles::bytes(const std::string &fileName) const
{
    // A file that cannot be opened gives an empty string, the same as an empty file.
    std::ifstream in(m_data / fileName, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

fs::path ProductFiles::conversionData(const std::string &utf8Text, std::uint8_t key) const
{
    std::string text = Utf8ToCp932(utf8Text);
    // Scrambling comes after the conversion, so the key is applied to the CP932 bytes that are
    // stored.
    ScrambleInPlace(text, key);
    // The name is fixed, so a second call overwrites the first file.
    const fs::path file = m_root / "CV_data.dat";
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

} // namespace mirvel::test
