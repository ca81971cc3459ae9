#pragma once
// TKokm: The customer master "Kokm.Btr": 31 fields in 512 bytes, keys 0 (code), 1 (field 1,
// code), 2 (field 3, field 1, code) and 3 (field 17, field 1, code).
// The constructor finds the product's data directory and opens the file; the
// destructor closes it. Their messages go to RecordMessages; the object exists
// in every case, and a file that did not open fails its first Get.

#include "Btrieve_torvi2.h"
#include "record_messages.h"

namespace mirvel {

class TKokm : public TBtrieve_torvi2
{
public:
    // Raises Error when a registry value has the wrong type (nothing is open then).
    TKokm(const ConversionSettings &settings, const Registry &registry, RecordMessages &messages);
    ~TKokm() override;

    void PrepareKey(int keyNumber) override;

    // Getters return the field without trailing spaces; setters pad with
    // spaces to the field's length (a longer text is cut by SetField).
    std::string GetCode() const;
    void SetCode(std::string_view code);
    std::string GetName() const;
    std::string GetCity() const;
    void SetCity(std::string_view city);
    std::string GetTown() const;
    void SetTown(std::string_view town);
    std::string GetAddress() const;
    void SetAddress(std::string_view address);

private:
    RecordMessages &m_messages;
};

} // namespace mirvel
