#pragma once
// Product data for tests: a data directory with a customer or address master
// written through the record classes, the registry file that points at it,
// and a scrambled conversion data file. Texts are given in UTF-8.

#include "converter/productdata/record_messages.h"
#include "converter/settings/share.h"
#include "platform/registry.h"

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace mirvel::test {

struct ProductRecord
{
    std::string code;
    std::string name;
    std::array<std::string, 3> lines; // an address master has lines 1 and 2 only
};

class ProductFiles
{
public:
    // A new temporary tree: root/data (product A's data directory), root/registry.reg.
    ProductFiles();
    ~ProductFiles();

    const std::filesystem::path &root() const { return m_root; }
    const std::filesystem::path &dataDirectory() const { return m_data; }
    // A registry file whose product data directory is `dataDirectory`.
    static std::string RegistryText(const std::filesystem::path &dataDirectory);
    const Registry &registry() const { return m_registry; }

    // Creates Kokm.Btr (or Adrm.Btr) in the data directory with these records.
    void writeCustomers(const std::vector<ProductRecord> &records, const std::string &fileName = "Kokm.Btr");
    void writeAddresses(const std::vector<ProductRecord> &records, const std::string &fileName = "Adrm.Btr");
    // Every record in key-0 order, trailing spaces removed (CP932 → UTF-8).
    std::vector<ProductRecord> readCustomers() const;
    std::vector<ProductRecord> readAddresses() const;
    // The bytes of a file of the data directory.
    std::string bytes(const std::string &fileName) const;

    // A conversion data file from UTF-8 text, scrambled with `key`.
    std::filesystem::path conversionData(const std::string &utf8Text, std::uint8_t key = 0xA5) const;

private:
    std::filesystem::path m_root;
    std::filesystem::path m_data;
    RegFileRegistry m_registry;
};

// Record messages kept as UTF-8 lines.
class KeptMessages : public RecordMessages
{
public:
    void showConfirmation(const std::string &cp932Text) override;
    std::vector<std::string> texts;
};

} // namespace mirvel::test
