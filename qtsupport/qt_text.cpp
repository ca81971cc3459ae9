/*
 * Converts between CP932 bytes and QString by way of UTF-8, and folds Latin case for comparison
 * keys.
 */
#include "qtsupport/qt_text.h"

#include "common/sjis.h"

namespace mirvel {

QString fromCp932(std::string_view cp932)
{
    return QString::fromStdString(Cp932ToUtf8Lossy(cp932));
}

std::string toCp932(const QString &text)
{
    // The whole text is tried at once; a single character that fails sends all of it through the
    // loop below.
    try {
        return Utf8ToCp932(text.toStdString());
    } catch (const EncodingError &) {
    }
    // Character by character, so that only what CP932 lacks is replaced.
    std::string out;
    for (qsizetype i = 0; i < text.size();) {
        // A surrogate pair is taken as two units, so it yields one "?" rather than two.
        const qsizetype width = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        try {
            out += Utf8ToCp932(text.mid(i, width).toStdString());
        } catch (const EncodingError &) {
            out += '?';
        }
        i += width;
    }
    return out;
}

QString foldLatinCase(const QString &text)
{
    QString folded = text;
    for (QChar &c : folded) {
        const char16_t u = c.unicode();
        if (u >= u'A' && u <= u'Z')
            c = QChar(u + (u'a' - u'A'));
        else if (u >= u'Ａ' && u <= u'Ｚ')
            c = QChar(u + (u'ａ' - u'Ａ'));
    }
    return folded;
}

} // namespace mirvel
