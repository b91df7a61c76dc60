// libFuzzer target: a signature file beside an image (FILE.minisig) and a public key file, as the tool reads
// them from outside bytes. The input is read as both; a signature that reads is then checked over a few
// bytes with a trusted key of its own key id, so that the check's paths (hash, file signature, trusted
// comment's signature) see every form the reader lets through.
#include "tests/fuzz/FuzzTouch.h"
#include "update/ImageSignature.h"
#include "update/MinisignFile.h"

#include <string>

#include <sodium.h>

namespace {

// A public key file for `id` with a fixed key, in the form the reader takes.
std::string KeyFileFor(const MinisignKeyId& id)
{
    unsigned char raw[2 + 8 + 32] = {'E', 'd'};
    for (std::size_t i = 0; i < id.size(); ++i)
        raw[2 + i] = id[i];
    for (std::size_t i = 0; i < 32; ++i)
        raw[10 + i] = static_cast<unsigned char>(i * 7 + 1);
    char line[sodium_base64_ENCODED_LEN(sizeof raw, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(line, sizeof line, raw, sizeof raw, sodium_base64_VARIANT_ORIGINAL);
    return std::string("untrusted comment: fuzz\n") + line + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    if (const auto key = ReadMinisignPublicKey(text, error))
        fuzz::Touch(key->key.data(), key->key.size());
    fuzz::Touch(std::uint32_t(error.size()));

    error.clear();
    const auto signature = ReadMinisignSignature(text, error);
    fuzz::Touch(std::uint32_t(error.size()));
    if (!signature)
        return 0;
    fuzz::Touch(reinterpret_cast<const std::uint8_t*>(signature->trustedComment.data()),
                signature->trustedComment.size());
    CTrustedKeys keys;
    if (!keys.Add(KeyFileFor(signature->keyId), error))
        __builtin_trap();  // a key file of our own making must read
    const SignatureCheck check = CheckSignatureText(text, data, size, keys);
    fuzz::Touch(std::uint32_t(check.state) + std::uint32_t(check.keyId.size() + check.text.size()));
    return 0;
}
