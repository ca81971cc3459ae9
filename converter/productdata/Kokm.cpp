/*
 * Binds a record object to the layout that KokmLayout() returns, from defining the fields and
 * opening the file to building keys and closing.
 */
#include "Kokm.h"

#include "layouts.h"
#include "product_record.h"

namespace mirvel {

TKokm::TKokm(const ConversionSettings &settings, const Registry &registry, RecordMessages &messages)
    : TBtrieve_torvi2(settings, registry)
    , m_messages(messages)
{
    detail::defineFields(*this, KokmLayout());
    detail::openProductFile(*this, KokmLayout(), m_messages);
}

TKokm::~TKokm()
{
    // The base destructors close nothing, so the file's closing depends on this call.
    detail::closeProductFile(*this, KokmLayout(), m_messages);
}

void TKokm::PrepareKey(int keyNumber)
{
    detail::prepareKey(*this, KokmLayout(), keyNumber);
}

// These numbers are positions in the layout and must change together with it.
std::string TKokm::GetCode() const { return getText(0); }
void TKokm::SetCode(std::string_view code) { setText(0, code); }
std::string TKokm::GetName() const { return getText(2); }
std::string TKokm::GetCity() const { return getText(5); }
void TKokm::SetCity(std::string_view city) { setText(5, city); }
std::string TKokm::GetTown() const { return getText(6); }
void TKokm::SetTown(std::string_view town) { setText(6, town); }
std::string TKokm::GetAddress() const { return getText(7); }
void TKokm::SetAddress(std::string_view address) { setText(7, address); }

} // namespace mirvel
