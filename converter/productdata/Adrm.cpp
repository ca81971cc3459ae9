/*
 * Ties one master to the helpers that work from a layout: what AdrmLayout() returns drives the
 * field definitions, the opening and closing of the file and the building of keys.
 */
#include "Adrm.h"

#include "layouts.h"
#include "product_record.h"

namespace mirvel {

TAdrm::TAdrm(const ConversionSettings &settings, const Registry &registry, RecordMessages &messages)
    : TBtrieve_torvi2(settings, registry)
    , m_messages(messages)
{
    detail::defineFields(*this, AdrmLayout());
    detail::openProductFile(*this, AdrmLayout(), m_messages);
}

TAdrm::~TAdrm()
{
    detail::closeProductFile(*this, AdrmLayout(), m_messages);
}

void TAdrm::PrepareKey(int keyNumber)
{
    detail::prepareKey(*this, AdrmLayout(), keyNumber);
}

// The numbers index FieldTable; a number not below FieldCount reads as empty text and is ignored
// on writing.
std::string TAdrm::GetCode() const { return getText(0); }
void TAdrm::SetCode(std::string_view code) { setText(0, code); }
std::string TAdrm::GetName() const { return getText(1); }
std::string TAdrm::GetCity() const { return getText(2); }
void TAdrm::SetCity(std::string_view city) { setText(2, city); }
std::string TAdrm::GetTown() const { return getText(3); }
void TAdrm::SetTown(std::string_view town) { setText(3, town); }

} // namespace mirvel
