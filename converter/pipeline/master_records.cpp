#include "master_records.h"

#include "platform/btrcall.h"
#include "platform/file_names.h"

namespace mirvel {

namespace {
RecordManagerEntry g_testEntry = nullptr;
} // namespace

void MasterRecords::SetRecordManagerForTesting(RecordManagerEntry entry)
{
    g_testEntry = entry;
}

MasterRecords::MasterRecords(const ConversionSettings &settings, const Registry &registry, RecordMessages &messages)
{
    m_kokm = std::make_unique<TKokm>(settings, registry, messages);
    m_adrm = std::make_unique<TAdrm>(settings, registry, messages);
    if (g_testEntry) {
        m_kokm->setRecordManager(g_testEntry);
        m_adrm->setRecordManager(g_testEntry);
    }
    if (settings.TargetData == CustomerMaster)
        m_chosen = m_kokm.get();
    else if (settings.TargetData == AddressMaster)
        m_chosen = m_adrm.get();
    // Without a chosen master the open status stays 0, which then does not mean that a file is
    // open.
    if (m_chosen)
        m_openStatus = m_chosen->Status;
}

int MasterRecords::reopen()
{
    const std::string name = m_chosen->FileName;
    m_openStatus = m_chosen->OpenFile(name);
    return m_openStatus;
}

MasterRecords::~MasterRecords()
{
    // Members would be destroyed in reverse order, the address master first; the explicit resets
    // close the customer master first.
    m_kokm.reset();
    m_adrm.reset();
}

std::string MasterRecords::code() const
{
    return customers() ? m_kokm->GetCode() : m_adrm->GetCode();
}

void MasterRecords::setCode(std::string_view code)
{
    if (customers())
        m_kokm->SetCode(code);
    else
        m_adrm->SetCode(code);
}

std::string MasterRecords::name() const
{
    return customers() ? m_kokm->GetName() : m_adrm->GetName();
}

MasterRecords::Lines MasterRecords::lines() const
{
    if (customers())
        return {m_kokm->GetCity(), m_kokm->GetTown(), m_kokm->GetAddress()};
    return {m_adrm->GetCity(), m_adrm->GetTown(), {}};
}

void MasterRecords::setLine(std::size_t line, std::string_view text)
{
    if (customers()) {
        if (line == 0)
            m_kokm->SetCity(text);
        else if (line == 1)
            m_kokm->SetTown(text);
        else
            m_kokm->SetAddress(text);
    } else if (line == 0) {
        m_adrm->SetCity(text);
    } else if (line == 1) {
        m_adrm->SetTown(text);
    }
}

std::size_t MasterRecords::lineCapacity(std::size_t line) const
{
    // Fields 5 to 7 of the customer master, 2 and 3 of the address master.
    const int field = customers() ? 5 + static_cast<int>(line) : line < 2 ? 2 + static_cast<int>(line) : -1;
    return field < 0 ? 0 : static_cast<std::size_t>(m_chosen->FieldLength(field));
}

void LoadedKeys::clear()
{
    m_codes.clear();
    m_ends.clear();
}

void LoadedKeys::add(std::string_view code)
{
    m_codes += code;
    m_ends.push_back(static_cast<std::uint32_t>(m_codes.size()));
}

std::optional<std::string_view> LoadedKeys::at(std::int64_t number) const
{
    if (number < 0 || static_cast<std::uint64_t>(number) >= m_ends.size())
        return std::nullopt;
    const std::size_t i = static_cast<std::size_t>(number);
    // Codes "A1" and "B22" make the ends 2 and 5, so number 1 starts at 2 and is 3 bytes long. The
    // view points into m_codes and holds only until the next add() or clear().
    const std::size_t begin = i == 0 ? 0 : m_ends[i - 1];
    return std::string_view(m_codes).substr(begin, m_ends[i] - begin);
}

bool IsLockStatus(int status)
{
    return status == btr::StatusRecordLocked || status == btr::StatusFileLocked;
}

std::optional<std::filesystem::path> ChosenDataFile(const ConversionSettings &settings, const Registry &registry)
{
    const std::string path = DataFilePath(settings, registry);
    if (path.empty())
        return std::nullopt;
    return NativePath(path);
}

} // namespace mirvel
