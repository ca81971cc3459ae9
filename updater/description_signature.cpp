/*
 * Checks a signature file in minisign's format against an update description and reads the
 * sequence number and expiry date from its signed comment. ParsePublicKeys turns the setting into
 * keys; VerifyDescription takes the signature file apart, picks keys by id, and checks first the
 * description and then the comment. Only a comment whose signature holds reaches readComment. Bad
 * input comes back as a failure kind with a CP932 message, while a libsodium that cannot start
 * throws. Expiry is only extracted here; comparing it with TodayUtc is left to the caller.
 */
#include "updater/description_signature.h"

#include "common/sjis.h"
#include "common/text_lines.h"

#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace mirvel::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Two bytes for the method, eight for the key id, then the key: 2 + 8 + 32 = 42 bytes, which is 56
// characters in base64. The signature line has the same layout with 64 signature bytes at the end.
constexpr std::size_t kPublicKeyBytes = 2 + 8 + crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t kSignatureLineBytes = 2 + 8 + crypto_sign_BYTES;

void initSodium()
{
    // Thread-safe and idempotent; fails only when no random source exists,
    // which verification does not need but the library insists on.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
}

// The bytes of a base64 text (standard alphabet, padded), or nothing when
// the text is not exactly `size` bytes in base64.
std::optional<std::vector<unsigned char>> decodeBase64(std::string_view text, std::size_t size)
{
    // Far longer than any expected size: not worth decoding.
    if (text.empty() || text.size() > 4 * size + 8)
        return std::nullopt;
    // A little spare room: a text that decodes to more than `size` bytes is refused either by the
    // decoder, when it overflows the buffer, or by the length test.
    std::vector<unsigned char> bytes(size + 3);
    std::size_t length = 0;
    const char *end = nullptr;
    // Given an end pointer, the decoder stops at the first character it does not know and still
    // reports success, so `end` must be compared with the end of the text to refuse trailing
    // characters.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != text.data() + text.size() || length != size)
        return std::nullopt;
    bytes.resize(size);
    return bytes;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Splits at blanks and tabs. The words are views into `text`, which must outlive them.
std::vector<std::string_view> wordsOf(std::string_view text)
{
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i]))
            ++i;
        const std::size_t start = i;
        while (i < text.size() && !isBlank(text[i]))
            ++i;
        // Blanks at the end of the text lead to one more round with nothing in it; no empty word
        // is stored for that.
        if (i > start)
            words.push_back(text.substr(start, i - start));
    }
    return words;
}

// A word of the setting as the log shows it: not too long.
std::string shownWord(std::string_view word)
{
    constexpr std::size_t kLongest = 64;
    // The limit counts bytes of CP932 here, whereas ShownCommentText counts characters.
    std::string text(word.substr(0, CutOnBoundary(word, kLongest)));
    if (word.size() > kLongest)
        text += ToCp932("…");
    return text;
}

// The letters A to Z of `text` in lower case.
std::string folded(std::string_view text)
{
    std::string out(text);
    for (char &c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Takes exactly YYYY-MM-DD and only days that exist: 2024-02-29 passes, 2023-02-29 does not. With
// the fixed width, two such dates compare as text in calendar order.
bool isDate(std::string_view text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    auto number = [&](std::size_t at, std::size_t digits) {
        int n = 0;
        for (std::size_t i = at; i < at + digits; ++i)
            n = n * 10 + (text[i] - '0');
        return n;
    };
    using namespace std::chrono;
    return year_month_day(year(number(0, 4)), month(static_cast<unsigned>(number(5, 2))),
                          day(static_cast<unsigned>(number(8, 2))))
        .ok();
}

// Starts from a fresh SignatureCheck, so a failure carries no sequence number, date or comment
// from an earlier step.
SignatureCheck failed(SignatureFailure failure, std::string problem)
{
    SignatureCheck check;
    check.failure = failure;
    check.problem = std::move(problem);
    return check;
}

// seq and expires of a trusted comment that holds, into `check`. The names
// are read without letter case, as the settings' names are: "EXPIRES=" is
// an expiry date, never a word passed over.
void readComment(SignatureCheck &check)
{
    bool haveSeq = false;
    bool haveExpires = false;
    for (const std::string_view word : wordsOf(check.trustedComment)) {
        // The name includes its "=": "seq=12" gives "seq=". Without a "=", find returns npos, npos
        // + 1 wraps to 0 and the name is empty, so the word lands among the unknown ones.
        const std::string name = folded(word.substr(0, word.find('=') + 1));
        if (name == "seq=") {
            const std::string_view digits = word.substr(4);
            // Eighteen digits reach 999999999999999999, below the long long limit of about 9.2e18,
            // so stoll cannot overflow. The digit test also refuses a sign.
            if (haveSeq || digits.empty() || digits.size() > 18
                || digits.find_first_not_of("0123456789") != std::string_view::npos) {
                // `word` points into check.trustedComment, which this assignment replaces. The
                // message is built before that, and the function must return at once instead of
                // going on to the next word.
                check = failed(SignatureFailure::CommentContent,
                               ToCp932("署名の信頼済みコメントの ") + ShownCommentText(word)
                                   + ToCp932(" が読めません (seq=番号 をひとつだけ、18桁までの半角数字で書きます)"));
                return;
            }
            check.seq = std::stoll(std::string(digits));
            haveSeq = true;
        } else if (name == "expires=") {
            const std::string_view date = word.substr(8);
            if (haveExpires || !isDate(date)) {
                check = failed(SignatureFailure::CommentContent,
                               ToCp932("署名の信頼済みコメントの ") + ShownCommentText(word)
                                   + ToCp932(" が読めません (expires=YYYY-MM-DD をひとつだけ書きます)"));
                return;
            }
            check.expires = std::string(date);
            haveExpires = true;
        } else {
            // Unknown words do not fail the check; they are kept in printable form for the caller.
            check.unknownWords.push_back(ShownCommentText(word));
        }
    }
    // The number is required, while a comment without an expiry date is accepted.
    if (!haveSeq) {
        check = failed(SignatureFailure::CommentContent, ToCp932("署名の信頼済みコメント「")
                                                             + ShownCommentText(check.trustedComment)
                                                             + ToCp932("」に seq=番号 がありません"));
    }
}

} // namespace

// Decodes one key, or returns nothing when the length or the method bytes "Ed" do not fit. Bytes 2
// to 9 are the id, the rest is the key.
std::optional<PublicKey> ParsePublicKey(std::string_view base64)
{
    initSodium();
    const std::optional<std::vector<unsigned char>> bytes = decodeBase64(base64, kPublicKeyBytes);
    if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return std::nullopt;
    PublicKey key;
    std::copy(bytes->begin() + 2, bytes->begin() + 10, key.id.begin());
    std::copy(bytes->begin() + 10, bytes->end(), key.key.begin());
    return key;
}

// Stops at the first bad word. Keys read before it stay in the list, so look at `problem` before
// using them. An empty setting gives no keys and no problem.
PublicKeyList ParsePublicKeys(std::string_view setting)
{
    PublicKeyList list;
    for (const std::string_view word : wordsOf(setting)) {
        const std::optional<PublicKey> key = ParsePublicKey(word);
        if (!key) {
            list.problem = ToCp932("UpdatePublicKey の ") + shownWord(word)
                + ToCp932(" は公開鍵ではありません (minisign の公開鍵ファイルの2行目、RW で始まる56文字を書きます)");
            return list;
        }
        list.keys.push_back(*key);
    }
    return list;
}

// Writes the last byte first: 01 02 03 04 05 06 07 08 becomes 0807060504030201.
std::string KeyIdText(const std::array<unsigned char, 8> &id)
{
    std::string text;
    for (std::size_t i = id.size(); i-- > 0;) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", id[i]);
        text += hex;
    }
    return text;
}

// Form is checked before any cryptography, so a damaged file is Malformed whatever the keys are.
// With no keys at all, a well-formed file ends as UnknownKey.
SignatureCheck VerifyDescription(std::string_view description, std::string_view signatureFile,
                                 const std::vector<PublicKey> &keys)
{
    initSodium();
    auto malformed = [](const std::string &what) {
        return failed(SignatureFailure::Malformed, ToCp932("署名ファイルの形が正しくありません (") + what + ")");
    };
    if (signatureFile.size() > kMaxSignatureFileSize)
        return malformed(ToCp932("大きすぎます"));

    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < signatureFile.size()) {
        std::size_t end = signatureFile.find('\n', start);
        if (end == std::string_view::npos)
            end = signatureFile.size();
        std::string_view line = signatureFile.substr(start, end - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    // Empty lines at the end are forgiven; one between the others counts and breaks the total of
    // four.
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    if (lines.size() != 4)
        return malformed(ToCp932("4行ではなく ") + std::to_string(lines.size()) + ToCp932(" 行です"));
    if (!lines[0].starts_with(kUntrustedPrefix))
        return malformed(ToCp932("1行目が untrusted comment: で始まりません"));
    if (!lines[2].starts_with(kTrustedPrefix))
        return malformed(ToCp932("3行目が trusted comment: で始まりません"));
    const std::optional<std::vector<unsigned char>> signature = decodeBase64(lines[1], kSignatureLineBytes);
    if (!signature)
        return malformed(ToCp932("2行目が署名ではありません"));
    // "ED" means that the signature is over the 64-byte BLAKE2b hash of the description, "Ed" that
    // it is over the description itself. The message below is built to match.
    const bool prehashed = (*signature)[0] == 'E' && (*signature)[1] == 'D';
    if (!prehashed && !((*signature)[0] == 'E' && (*signature)[1] == 'd'))
        return malformed(ToCp932("2行目の署名の方式が Ed25519 ではありません"));
    const std::optional<std::vector<unsigned char>> global = decodeBase64(lines[3], crypto_sign_BYTES);
    if (!global)
        return malformed(ToCp932("4行目が署名ではありません"));

    std::array<unsigned char, 8> id;
    std::copy(signature->begin() + 2, signature->begin() + 10, id.begin());
    const unsigned char *signatureBytes = signature->data() + 10;

    std::vector<unsigned char> message;
    if (prehashed) {
        message.resize(crypto_generichash_BYTES_MAX);
        crypto_generichash(message.data(), message.size(), reinterpret_cast<const unsigned char *>(description.data()),
                           description.size(), nullptr, 0);
    } else {
        message.assign(description.begin(), description.end());
    }
    const std::string_view comment = lines[2].substr(kTrustedPrefix.size());
    // The second signature covers the 64 bytes of the first one followed by the comment without
    // its prefix. That ties the comment to this description: one taken from another signature file
    // does not fit.
    std::vector<unsigned char> signedComment(signatureBytes, signatureBytes + crypto_sign_BYTES);
    signedComment.insert(signedComment.end(), comment.begin(), comment.end());

    // Two keys may share an id by chance: each is tried.
    bool known = false;
    for (const PublicKey &key : keys) {
        if (key.id != id)
            continue;
        // Remembered even if the signature then fails, to tell a wrong description (Mismatch) from
        // a key that is not in the setting (UnknownKey).
        known = true;
        if (crypto_sign_verify_detached(signatureBytes, message.data(), message.size(), key.key.data()) != 0)
            continue;
        // The first signature has already settled which key signed, so a bad comment ends the
        // search instead of trying the next key.
        if (crypto_sign_verify_detached(global->data(), signedComment.data(), signedComment.size(), key.key.data())
            != 0) {
            return failed(SignatureFailure::CommentChanged,
                          ToCp932("署名の信頼済みコメントが署名と合いません。署名のあとで書き換えられています"));
        }
        SignatureCheck check;
        // Must be set before readComment, which takes its words from here and may turn `check`
        // into a failure.
        check.trustedComment = std::string(comment);
        readComment(check);
        return check;
    }
    if (!known) {
        return failed(SignatureFailure::UnknownKey,
                      ToCp932("アップデート情報は設定にない鍵 (鍵ID ") + KeyIdText(id) + ToCp932(") で署名されています"));
    }
    return failed(SignatureFailure::Mismatch,
                  ToCp932("アップデート情報が署名と合いません。署名のあとで書き換えられています"));
}

// Makes UTF-8 text printable as CP932, one character at a time, so that a bad byte spoils only
// itself. Stops after 64 characters and marks the cut.
std::string ShownCommentText(std::string_view comment)
{
    constexpr std::size_t kLongest = 64; // characters
    std::string text;
    std::size_t characters = 0;
    std::size_t i = 0;
    while (i < comment.size() && characters < kLongest) {
        const auto byte = static_cast<unsigned char>(comment[i]);
        // One UTF-8 character: its length from its first byte.
        const std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
        std::string converted;
        if (length > 0 && i + length <= comment.size()) {
            try {
                converted = Utf8ToCp932(comment.substr(i, length));
            } catch (const EncodingError &) {
                converted.clear();
            }
        }
        // Control characters are escaped, so a newline shows as \x0A and cannot break the log
        // line. `converted` is also empty for a stray or cut-off sequence and for a character the
        // conversion refuses. Only one byte is consumed then, so the remaining bytes of such a
        // character are escaped in turn, each counting towards the 64.
        if (byte < 0x20 || byte == 0x7F || converted.empty()) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            text += hex;
            ++i;
        } else {
            text += converted;
            i += length;
        }
        ++characters;
    }
    if (i < comment.size())
        text += ToCp932("…");
    return text;
}

// The system clock counts in UTC, so the local time zone has no effect. Zero padding gives the
// form isDate accepts, such as 2024-03-05.
std::string TodayUtc()
{
    using namespace std::chrono;
    const year_month_day today(floor<days>(system_clock::now()));
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(today.year()),
                  static_cast<unsigned>(today.month()), static_cast<unsigned>(today.day()));
    return text;
}

std::string SignatureUrlOf(std::string_view descriptionUrl)
{
    // The suffix belongs to the path, so it goes before a query or fragment: "a.txt?v=2" becomes
    // "a.txt.minisig?v=2". With neither, npos is cut down to the length and the suffix goes at the
    // end.
    const std::size_t cut = std::min(descriptionUrl.find_first_of("?#"), descriptionUrl.size());
    std::string url(descriptionUrl.substr(0, cut));
    url += ".minisig";
    url += descriptionUrl.substr(cut);
    return url;
}

} // namespace mirvel::updater
