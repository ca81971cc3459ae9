#include "master_records.h"

#include "platform/file_names.h"

namespace mirvel {

MasterRecords::MasterRecords(const ConversionSettings &settings, const Registry &registry, RecordMessages &messages)
{
    m_kokm = std::make_unique<TKokm>(settings, registry, messages);
    m_adrm = std::make_unique<TAdrm>(settings, registry, messages);
    if (settings.TargetData == CustomerMaster)
        m_chosen = m_kokm.get();
    else if (settings.TargetData == AddressMaster)
        m_chosen = m_adrm.get();
}

MasterRecords::~MasterRecords()
{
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

void MasterRecords::setLines(const Lines &lines)
{
    for (std::size_t i = 0; i < lines.size(); ++i)
        setLine(i, lines[i]);
}

std::optional<std::filesystem::path> ChosenDataFile(const ConversionSettings &settings, const Registry &registry)
{
    const std::string path = DataFilePath(settings, registry);
    if (path.empty())
        return std::nullopt;
    return NativePath(path);
}

} // namespace mirvel
