/*
 * Opens a record file by its full path, with fields and keys taken from a layout table. Creating
 * and opening both pass the path in the key argument, and the object holds the layout by
 * reference, so the layout must outlive it.
 */
#include "layout_file.h"

#include "product_record.h"

#include "platform/btrcall.h"

#include <cstring>

namespace mirvel {

LayoutFile::LayoutFile(const RecordLayout &layout)
    : m_layout(layout)
{
    detail::defineFields(*this, layout);
}

LayoutFile::~LayoutFile()
{
    if (m_open)
        CloseFile();
}

int32_t LayoutFile::create(const std::string &cp932Path, const RecordLayout &layout)
{
    // 254 bytes and a closing NUL make up the 255 given below as the key length.
    if (cp932Path.size() > 254)
        return btr::StatusInvalidFileName;
    std::string description = layout.fileDescription().encode();
    char key[256] = {};
    std::memcpy(key, cp932Path.data(), cp932Path.size());
    char block[btr::kPositionBlockSize] = {};
    uint32_t length = static_cast<uint32_t>(description.size());
    return BTRCALL(btr::OpCreate, block, description.data(), &length, key, 255, 0);
}

int32_t LayoutFile::openPath(const std::string &cp932Path, int mode)
{
    if (cp932Path.size() > 254) {
        Status = btr::StatusInvalidFileName;
        return Status;
    }
    std::memset(KeyBuffer, 0, sizeof KeyBuffer);
    std::memcpy(KeyBuffer, cp932Path.data(), cp932Path.size());
    RecordBuffer[0] = 0;
    DataLength = 1;
    KeyNumber = mode;
    // Set only by a successful open, so the destructor does not close a file that never opened.
    m_open = Execute(Open) == 0;
    KeyNumber = 0;
    return Status;
}

int LayoutFile::recordLength()
{
    // Stat reads DataLength as the room available and leaves there the length returned, which
    // bounds the decode.
    DataLength = static_cast<uint16_t>(sizeof RecordBuffer);
    if (Execute(Stat) != 0)
        return -1;
    const auto d = btr::FileDescription::decode(std::string_view(RecordBuffer, DataLength));
    return d ? d->recordLength : -1;
}

void LayoutFile::PrepareKey(int keyNumber)
{
    detail::prepareKey(*this, m_layout, keyNumber);
}

} // namespace mirvel
