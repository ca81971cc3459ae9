#pragma once
// The two masters' record files as the load and the write-back open them (the
// customer master, then the address master, whatever the kind of data), and
// the one of the chosen kind seen as a code, a name and address lines: the
// customer master has three lines, the address master two (its third line is
// always empty and never written).

#include "converter/productdata/Adrm.h"
#include "converter/productdata/Kokm.h"

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirvel {

class MasterRecords
{
public:
    using Lines = std::array<std::string, 3>;

    // For tests: every call of the record files made after their opening goes
    // to `entry` (nullptr: BTRCALL), like a failing disk would answer.
    static void SetRecordManagerForTesting(RecordManagerEntry entry);

    // Opens both files; their messages go to `messages`.
    MasterRecords(const ConversionSettings &settings, const Registry &registry, RecordMessages &messages);
    // Closes the customer master, then the address master.
    ~MasterRecords();
    MasterRecords(const MasterRecords &) = delete;
    MasterRecords &operator=(const MasterRecords &) = delete;

    // Whether TargetData names one of the two masters; the accessors below
    // need one.
    bool chosen() const { return m_chosen != nullptr; }
    bool customers() const { return m_chosen == m_kokm.get(); }
    // The record file of the chosen kind.
    TBtrieve_torvi2 &file() { return *m_chosen; }
    int status() const { return m_chosen->Status; }
    // The status of the chosen file's open (0: open).
    int openStatus() const { return m_openStatus; }
    // Opens the chosen file again after a failed open; returns the status.
    int reopen();

    std::string code() const;
    void setCode(std::string_view code);
    std::string name() const;
    // The address lines of the current record, without trailing spaces.
    Lines lines() const;
    // Sets one line (0, 1 or 2); the address master's third line is ignored.
    void setLine(std::size_t line, std::string_view text);
    // The bytes a line's field holds (0 for the address master's third line).
    std::size_t lineCapacity(std::size_t line) const;

private:
    std::unique_ptr<TKokm> m_kokm;
    std::unique_ptr<TAdrm> m_adrm;
    TBtrieve_torvi2 *m_chosen = nullptr;
    int m_openStatus = 0;
};

// The code of every record of a load, by the record's number: what the run
// itself read, whatever another run may since have put in a shared work
// database. Kept in one block, not a string each.
class LoadedKeys
{
public:
    void clear();
    void add(std::string_view code);
    std::size_t size() const { return m_ends.size(); }
    // Nothing for a number the load did not reach.
    std::optional<std::string_view> at(std::int64_t number) const;

private:
    std::string m_codes;
    std::vector<std::uint32_t> m_ends;
};

// Whether a status says that another program holds the record or the file.
bool IsLockStatus(int status);

// The chosen data file (DataFilePath) as a path of this system; nothing when
// the registry names none or the name cannot be one here.
std::optional<std::filesystem::path> ChosenDataFile(const ConversionSettings &settings, const Registry &registry);

} // namespace mirvel
