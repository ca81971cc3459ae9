/*
 * Carries out, from a layout, the steps the record classes share. A missing directory or a failed
 * open is reported and not thrown, so the caller keeps an object without an open file; errors from
 * the directory lookup itself pass through.
 */
#include "product_record.h"

#include "Delspc.h"

#include "common/sjis.h"

#include <cstring>

namespace mirvel::detail {

void defineFields(TBtrieve &file, const RecordLayout &layout)
{
    // Must come first: DefineField ignores a number that is not below FieldCount.
    file.FieldCount = static_cast<int32_t>(layout.fields.size());
    for (std::size_t f = 0; f < layout.fields.size(); ++f)
        file.DefineField(static_cast<int>(f), layout.fields[f].offset, layout.fields[f].length);
}

void openProductFile(TBtrieve_torvi2 &file, const RecordLayout &layout, RecordMessages &messages)
{
    const std::string directory = file.GetDataDirectory();
    if (!file.SetDirectory(directory)) {
        messages.showConfirmation(ToCp932("Ｂｔｒｉｅｖｅデータのあるディレクトリが見つかりません"));
        return;
    }
    if (file.OpenFile(layout.fileName) != 0)
        messages.showConfirmation(ToCp932("ファイルのオープンに失敗しました: ") + std::string(layout.fileName));
}

void closeProductFile(TBtrieve &file, const RecordLayout &layout, RecordMessages &messages) noexcept
{
    // The function is noexcept, so an exception leaving it, even from building the text, would end
    // the program.
    try {
        if (file.CloseFile() != 0)
            messages.showConfirmation(ToCp932("ファイルクローズ時にエラーが発生しました: ") + std::string(layout.fileName));
    } catch (...) {
        // a destructor reports and goes on
    }
}

void prepareKey(TBtrieve &file, const RecordLayout &layout, int keyNumber)
{
    if (keyNumber < 0 || keyNumber >= static_cast<int>(layout.keys.size()))
        return;
    std::string key;
    for (int f : layout.keys[static_cast<std::size_t>(keyNumber)])
        key += PadRightSpaces(file.GetField(f), static_cast<std::size_t>(file.FieldLength(f)));
    // Clearing first and copying at most one byte less than the buffer keeps a NUL behind the key.
    // Key 1 of "kokm" takes 12 + 8 = 20 bytes, so byte 20 is NUL.
    std::memset(file.KeyBuffer, 0, sizeof file.KeyBuffer);
    std::memcpy(file.KeyBuffer, key.data(), std::min(key.size(), sizeof file.KeyBuffer - 1));
    file.KeyNumber = keyNumber;
    file.CurrentKey = keyNumber;
    file.DataLength = static_cast<uint16_t>(layout.recordLength);
}

} // namespace mirvel::detail
