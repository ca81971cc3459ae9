#pragma once
// The signature of an update description, and the publisher's public keys.
//
// A publisher signs each description X with the stock minisign tool:
//   minisign -S -s KEY -m X -t 'seq=N [expires=YYYY-MM-DD]'
// and serves the signature beside it as X.minisig. kelpo checks it against
// the keys of kelpo.ini's UpdatePublicKey before it reads a line of X.
//
// Public key (the second line of minisign's .pub file; base64, 56 characters
// beginning with "RW"), decoded to 42 bytes:
//   0   2   "Ed"
//   2   8   key id
//   10  32  Ed25519 public key
//
// Signature file (.minisig), text lines ended by LF (a CR before it is
// dropped), no more than kMaxSignatureFileSize bytes:
//   1  "untrusted comment: " + anything    not covered by any signature
//   2  base64 of 74 bytes:
//        0   2   "Ed": Ed25519 over the description itself
//                "ED": Ed25519 over its BLAKE2b-512 (prehashed; minisign's
//                      default since 0.10)
//        2   8   key id of the signing key
//        10  64  the signature
//   3  "trusted comment: " + COMMENT
//   4  base64 of 64 bytes: Ed25519 over the 64-byte signature of line 2
//      followed by COMMENT's bytes (so the comment cannot be changed)
//   only empty lines may follow.
//
// COMMENT is UTF-8 text, words separated by blanks; kelpo reads two of them,
// their names without letter case (SEQ= is seq=), and names every other word
// in the log as one it does not use:
//   seq=N                 required: the publisher raises N (0 to 10^18 - 1)
//                         with each description; kelpo refuses a lower one
//                         than it installed, and installs nothing for the same
//   expires=YYYY-MM-DD    optional: the description is refused after that
//                         day (UTC)

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirvel::updater {

// A signature file is four short lines; anything larger is not one.
constexpr std::size_t kMaxSignatureFileSize = 16 * 1024;

struct PublicKey
{
    std::array<unsigned char, 8> id;
    std::array<unsigned char, 32> key;
};

// One key in minisign's base64 form, or nothing when it is not one.
std::optional<PublicKey> ParsePublicKey(std::string_view base64);

struct PublicKeyList
{
    std::vector<PublicKey> keys;
    std::optional<std::string> problem; // the first word that is no key, for the user (CP932)
};

// The keys of the UpdatePublicKey setting: words separated by blanks (several
// while a publisher changes keys). An empty setting gives no keys.
PublicKeyList ParsePublicKeys(std::string_view setting);

// A key id as minisign prints it: 16 upper-case hex digits, the last byte first.
std::string KeyIdText(const std::array<unsigned char, 8> &id);

enum class SignatureFailure {
    None,
    Malformed,      // not a signature file: lines, prefixes, base64, algorithm, sizes
    UnknownKey,     // made by a key that is not in the setting
    Mismatch,       // the description is not the one that was signed
    CommentChanged, // the trusted comment is not the one that was signed
    CommentContent, // signed, but without seq=N, or with an unreadable seq or expires
};

struct SignatureCheck
{
    SignatureFailure failure = SignatureFailure::None;
    std::string problem;        // why, for the log (CP932); empty when the signature holds
    std::string trustedComment; // as signed, once the signature holds
    long long seq = 0;
    std::string expires;        // "YYYY-MM-DD", or empty when the comment sets none
    std::vector<std::string> unknownWords; // the comment's other words, as ShownCommentText shows them
};

// Whether `signatureFile` is a valid signature of `description` (its bytes as
// received) by one of `keys`, and what its trusted comment says.
SignatureCheck VerifyDescription(std::string_view description, std::string_view signatureFile,
                                 const std::vector<PublicKey> &keys);

// A text of a trusted comment (UTF-8, as the tool writes it) as the log shows
// it, in CP932: a character CP932 lacks, a byte that is no UTF-8 and a control
// byte as \xNN; at most 64 characters, then "…".
std::string ShownCommentText(std::string_view comment);

// Today's date in UTC as "YYYY-MM-DD": dates of that form compare as text.
std::string TodayUtc();

// The URL of the signature of the description at `descriptionUrl`: ".minisig"
// appended to its path, before any query ("?") or fragment ("#").
std::string SignatureUrlOf(std::string_view descriptionUrl);

} // namespace mirvel::updater
