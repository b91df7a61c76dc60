#pragma once
// The two text files of a detached Ed25519 signature as minisign writes them, read from outside bytes:
//
//   public key (KEY.pub):  untrusted comment: ...          signature (FILE.minisig):  untrusted comment: ...
//                          base64("Ed" key-id[8] key[32])                             base64("ED" key-id[8]
//                          sig[64])
//                                                                                     trusted comment: TEXT
//                                                                                     base64(global-sig[64])
//
// "ED" signs the BLAKE2b-512 hash of the file (the form minisign makes by default); the global signature
// signs the 64 signature bytes followed by TEXT, so the trusted comment cannot be changed either. Lines end
// with LF or CR LF. Reading checks the form only; MinisignVerify checks the signatures.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using MinisignKeyId = std::array<uint8_t, 8>;

struct MinisignPublicKey
{
    MinisignKeyId keyId{};
    std::array<uint8_t, 32> key{};
};

struct MinisignSignature
{
    MinisignKeyId keyId{};
    std::array<uint8_t, 64> signature{};  // over the file's BLAKE2b-512 hash
    std::string trustedComment;           // the text after "trusted comment: "
    std::array<uint8_t, 64> globalSignature{};
};

// The largest file either may be: a trusted comment is one line.
inline constexpr std::size_t kMinisignMaxFileSize = 64 * 1024;

// None, with why in `error`, when the text is not one of the two.
std::optional<MinisignPublicKey> ReadMinisignPublicKey(std::string_view text, std::string& error);
std::optional<MinisignSignature> ReadMinisignSignature(std::string_view text, std::string& error);

// The key id as minisign names it: the id read as a little-endian number, in upper-case hex digits without
// leading zeros.
std::string KeyIdText(const MinisignKeyId& id);
