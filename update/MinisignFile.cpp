#include "update/MinisignFile.h"

#include <cstring>
#include <vector>

#include <sodium.h>

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Splits off the next line (without its LF or CR LF); false at the end of the text.
bool NextLine(std::string_view& text, std::string_view& line)
{
    if (text.empty())
        return false;
    const std::size_t end = text.find('\n');
    line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return true;
}

// Exactly `size` bytes in standard base64 with padding; nothing else on the line.
bool Decode(std::string_view line, uint8_t* out, std::size_t size)
{
    if (line.size() != sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL) - 1)
        return false;
    std::size_t written = 0;
    const char* end = nullptr;
    return sodium_base642bin(out, size, line.data(), line.size(), nullptr, &written, &end,
                             sodium_base64_VARIANT_ORIGINAL) == 0 &&
           written == size && end == line.data() + line.size();
}

bool StartsWith(std::string_view line, std::string_view prefix)
{
    return line.substr(0, prefix.size()) == prefix;
}

// The head that key and signature files share: within the size limit, an untrusted comment, then a line of
// exactly `size` bytes in base64 into `raw`. False with the error otherwise (`tooLarge`, `notDecoded`: the
// texts for the kind of file); `text` then holds what follows.
bool ReadHead(std::string_view& text, uint8_t* raw, std::size_t size, const char* tooLarge,
              const char* notDecoded, std::string& error)
{
    std::string_view line;
    if (text.size() > kMinisignMaxFileSize) {
        error = tooLarge;
        return false;
    }
    if (!NextLine(text, line) || !StartsWith(line, kUntrusted)) {
        error = "no \"untrusted comment:\" line";
        return false;
    }
    if (!NextLine(text, line) || !Decode(line, raw, size)) {
        error = notDecoded;
        return false;
    }
    return true;
}

}  // namespace

std::optional<MinisignPublicKey> ReadMinisignPublicKey(std::string_view text, std::string& error)
{
    uint8_t raw[2 + 8 + 32];
    if (!ReadHead(text, raw, sizeof raw, "too large for a public key", "the key line is not a key", error))
        return std::nullopt;
    if (raw[0] != 'E' || raw[1] != 'd') {
        error = "not an Ed25519 key";
        return std::nullopt;
    }
    MinisignPublicKey key;
    std::memcpy(key.keyId.data(), raw + 2, 8);
    std::memcpy(key.key.data(), raw + 10, 32);
    return key;
}

std::optional<MinisignSignature> ReadMinisignSignature(std::string_view text, std::string& error)
{
    uint8_t raw[2 + 8 + 64];
    if (!ReadHead(text, raw, sizeof raw, "too large for a signature", "the signature line is not a signature",
                  error))
        return std::nullopt;
    if (raw[0] != 'E' || raw[1] != 'D') {
        error = raw[0] == 'E' && raw[1] == 'd' ? "a signature of the whole file, not of its hash (sign with "
                                                 "minisign's default, prehashed form)"
                                               : "not an Ed25519 signature";
        return std::nullopt;
    }
    MinisignSignature signature;
    std::string_view line;
    std::memcpy(signature.keyId.data(), raw + 2, 8);
    std::memcpy(signature.signature.data(), raw + 10, 64);
    if (!NextLine(text, line) || !StartsWith(line, kTrusted)) {
        error = "no \"trusted comment:\" line";
        return std::nullopt;
    }
    signature.trustedComment = std::string(line.substr(kTrusted.size()));
    if (!NextLine(text, line) || !Decode(line, signature.globalSignature.data(), 64)) {
        error = "the trusted comment's signature line is not a signature";
        return std::nullopt;
    }
    while (NextLine(text, line))
        if (!line.empty()) {
            error = "more lines than a signature has";
            return std::nullopt;
        }
    return signature;
}

std::string KeyIdText(const MinisignKeyId& id)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = id.size(); i-- > 0;) {
        text += kHex[id[i] >> 4];
        text += kHex[id[i] & 0xF];
    }
    const std::size_t first = text.find_first_not_of('0');
    return first == std::string::npos ? "0" : text.substr(first);
}
