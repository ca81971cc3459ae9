#pragma once
// The converter's work on real record files and a fresh copy of the work
// database, and other programs working on the product file meanwhile: what
// the tests of the run and those of Save share.

#include "converter/pipeline/converter_work.h"

#include "common/sjis.h"
#include "converter/workdb/tests/test_support.h"
#include "product_files.h"
#include "recording_window.h"

#include "converter/productdata/Kokm.h"
#include "converter/pipeline/master_records.h"
#include "converter/pipeline/result_filter.h"
#include "platform/btrcall.h"
#include "platform/status_text.h"
#include "platform/record_backup.h"

#include <gtest/gtest.h>

#include <set>
#include <sqlite3.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>


namespace mirvel::pipeline_test {

using test::ProductRecord;
using Lines = std::vector<std::string>;

// A row as "code|name|old1|old2|old3|new1|new2|new3|date|picture|alternatives…"
// (picture 0: alternatives, 1: to check, -1: none).
inline std::string RowText(const AddressChange &r)
{
    std::string line = std::to_string(r.custCode) + "|" + Cp932ToUtf8Lossy(r.name);
    for (const auto &s : r.oldLines)
        line += "|" + Cp932ToUtf8Lossy(s);
    for (const auto &s : r.newLines)
        line += "|" + Cp932ToUtf8Lossy(s);
    line += "|" + r.date + "|" + std::to_string(r.hasAlternatives() ? 0 : r.toCheck() ? 1 : -1);
    for (const auto &a : r.alternatives)
        line += "|" + Cp932ToUtf8Lossy(CommaText(a));
    return line;
}

// One converter's work on real record files and a fresh copy of the work database.
class ConverterWorkTest : public testing::Test
{
protected:
    ConverterWorkTest()
    {
        m_database.Configure(m_copy.directory(), DeploymentSettings{});
        m_database.setDatabaseFile(m_copy.file());
        m_database.setServer("");
        m_database.setDatabasePassword("masterkey");
        m_settings.FirstDate = std::chrono::year{2003} / 4 / 1;
        m_settings.LastDate = std::chrono::year{2026} / 12 / 1;
    }

    ConverterWork &work(const std::string &conversionDataUtf8)
    {
        m_work = std::make_unique<ConverterWork>(m_window, m_settings, m_database, m_files.registry(),
                                                 ConversionDataSource{m_files.conversionData(conversionDataUtf8), 0xA5});
        return *m_work;
    }

    ResultList &results() { return m_work->results(); }

    // The rows of the list, each as RowText() writes it.
    Lines rows() const
    {
        Lines out;
        const ResultList &list = m_work->results();
        for (std::size_t i = 0; i < list.size(); ++i)
            out.push_back(RowText(list.at(i)));
        return out;
    }

    // Runs statements on the work database in one transaction, committed.
    void runOnWorkDatabase(std::initializer_list<const char *> statements)
    {
        m_database.Connect();
        m_database.StartTransaction();
        for (const char *sql : statements) {
            m_database.statement().clearLines();
            m_database.statement().addLine(sql);
            m_database.statement().prepare();
            m_database.statement().execute();
        }
        m_database.Commit();
        m_database.Disconnect();
    }

    // Every row of CUSTOMERS, in CUSTCODE order, as
    // "custcode|code|city|town|address|o_city|o_town|o_address".
    Lines storedRows()
    {
        m_database.Connect();
        m_database.StartTransaction();
        SqlStatement &query = m_database.statement();
        query.clearLines();
        query.addLine("SELECT CUSTCODE, CODE, CITY, TOWN, ADDRESS, O_CITY, O_TOWN, O_ADDRESS FROM CUSTOMERS");
        query.addLine("ORDER BY CUSTCODE");
        query.prepare();
        query.execute();
        Lines out;
        while (query.next()) {
            std::string line = std::to_string(query.integer(0));
            for (int c = 1; c < 8; ++c)
                line += "|" + Cp932ToUtf8Lossy(query.text(c));
            out.push_back(line);
        }
        query.close();
        m_database.Commit();
        m_database.Disconnect();
        return out;
    }

    // CITY, TOWN and ADDRESS of every row of CUSTOMERS, in CUSTCODE order.
    Lines storedAddresses()
    {
        m_database.Connect();
        Lines out;
        for (const CandidateRow &r : m_database.SearchCandidates("", "", ""))
            out.push_back(Cp932ToUtf8Lossy(r.city + "|" + r.town + "|" + r.address));
        m_database.Disconnect();
        return out;
    }

    // Presses Abort at the first chance inside the write-back's row loop.
    void abortInsideTheWriteBack(ConverterWork &w)
    {
        m_window.onMessages = [this, &w, runs = 0]() mutable {
            if (!m_window.log.empty() && m_window.logText().back() == "□データの更新処理中..." && ++runs == 2)
                w.requestAbort();
        };
    }

    test::ProductFiles m_files;
    test::DatabaseCopy m_copy;
    WorkDatabase m_database;
    ConversionSettings m_settings = ConversionSettings::withDefaults(Today());
    test::RecordingWindow m_window;
    std::unique_ptr<ConverterWork> m_work;
};

inline const char *kWorkedExample = "CV,2025.1\n"
                                    "某県,甲郡,乙町,丙市,乙町,2005/04/01,#B\n"
                                    "#D,戊,己\n"
                                    "END,END,END\n";

inline const char *kTwoBlocks = "h,1\n"
                                "某県,甲郡,乙町,丙市,乙町,2005/04/01\n"
                                "某県,丁郡,辰村,丙市,辰町,2005/04/01\n"
                                "END,END,END\n";

inline std::vector<ProductRecord> twoCustomers()
{
    return {{"C1", "山田", {"某県甲郡乙町１", "", ""}}, {"C2", "佐藤", {"某県丁郡辰村２", "", ""}}};
}

// Another program working on the product file: `work` runs in a child
// process, which then keeps what it holds (its record locks, its open file)
// until the test lets it go. Destroying it lets it go.
class OtherProgram
{
public:
    explicit OtherProgram(const std::function<bool()> &work)
    {
        if (::pipe(m_toChild) != 0 || ::pipe(m_fromChild) != 0)
            throw std::runtime_error("pipe");
        m_child = ::fork();
        if (m_child == 0) {
            const char done = work() ? 'Y' : 'N';
            (void)!::write(m_fromChild[1], &done, 1);
            char go;
            (void)!::read(m_toChild[0], &go, 1);
            ::_exit(0);
        }
        char done = 0;
        m_ok = ::read(m_fromChild[0], &done, 1) == 1 && done == 'Y';
    }
    ~OtherProgram() { letGo(); }
    bool ok() const { return m_ok; }
    void letGo()
    {
        if (m_child <= 0)
            return;
        (void)!::write(m_toChild[1], "g", 1);
        int status = 0;
        ::waitpid(m_child, &status, 0);
        m_child = 0;
        for (int fd : {m_toChild[0], m_toChild[1], m_fromChild[0], m_fromChild[1]})
            ::close(fd);
    }

private:
    int m_toChild[2] = {-1, -1};
    int m_fromChild[2] = {-1, -1};
    pid_t m_child = 0;
    bool m_ok = false;
};

// In another process: locks the record `code` of the customer master.
inline std::unique_ptr<OtherProgram> lockRecord(const ConversionSettings &settings, const Registry &registry,
                                                const std::string &code)
{
    return std::make_unique<OtherProgram>([&] {
        static test::KeptMessages messages;
        static TKokm *kokm = new TKokm(settings, registry, messages); // kept until the child ends
        kokm->SetCode(code);
        kokm->PrepareKey(0);
        kokm->SetLockMode(1);
        return kokm->GetRecord(TBtrieve::GetEqual) == 0;
    });
}

// Another program's exclusive lock on the product file, as any SQLite client
// takes it: held in a child process until let go.
inline std::unique_ptr<OtherProgram> lockWholeFile(const std::filesystem::path &file)
{
    return std::make_unique<OtherProgram>([file] {
        static sqlite3 *db = nullptr;
        return sqlite3_open(file.c_str(), &db) == SQLITE_OK
               && sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    });
}

} // namespace mirvel::pipeline_test
