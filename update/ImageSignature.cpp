#include "update/ImageSignature.h"

#include <algorithm>

#include <sodium.h>

#include "platform/RegularFile.h"

namespace {

bool SodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

SignatureCheck Fail(SignatureCheck check, SignatureState state, std::string text)
{
    check.state = state;
    check.text = std::move(text);
    return check;
}

}  // namespace

const char* SignatureStateName(SignatureState state)
{
    switch (state) {
    case SignatureState::Signed: return "signed";
    case SignatureState::Unsigned: return "unsigned";
    case SignatureState::Untrusted: return "untrusted";
    case SignatureState::Mismatch: return "mismatch";
    case SignatureState::CommentEdited: return "comment-edited";
    case SignatureState::Unreadable: return "unreadable";
    }
    return "unreadable";
}

bool CTrustedKeys::Add(const std::string& text, std::string& error)
{
    const std::optional<MinisignPublicKey> key = ReadMinisignPublicKey(text, error);
    if (!key)
        return false;
    m_keys.push_back(*key);
    return true;
}

const MinisignPublicKey* CTrustedKeys::Find(const MinisignKeyId& id) const
{
    auto it =
        std::find_if(m_keys.begin(), m_keys.end(), [&](const MinisignPublicKey& k) { return k.keyId == id; });
    return it == m_keys.end() ? nullptr : &*it;
}

SignatureCheck CheckImageSignature(const std::string& imagePath, const uint8_t* data, std::size_t size,
                                   const CTrustedKeys& keys)
{
    const std::string path = imagePath + ".minisig";
    std::string text;
    std::string error;
    SignatureCheck check;
    switch (platform::ReadRegularFile(path, text, error, platform::NamedFileLimits(kMinisignMaxFileSize))) {
    case platform::ReadResult::Read: break;
    case platform::ReadResult::Missing:
        check.signaturePath = path;
        return Fail(check, SignatureState::Unsigned,
                    "ERROR: " + imagePath + " is not signed: there is no " + path + ".");
    case platform::ReadResult::TooLarge: error = path + ": too large for a signature"; [[fallthrough]];
    case platform::ReadResult::Refused:
    case platform::ReadResult::Failed:
        check.signaturePath = path;
        return Fail(check, SignatureState::Unreadable, "ERROR: The signature cannot be read: " + error);
    }
    check = CheckSignatureText(text, data, size, keys);
    check.signaturePath = path;
    if (check.state == SignatureState::Unreadable)
        check.text = "ERROR: " + path + " is not a signature: " + check.text;
    else if (check.state == SignatureState::Mismatch)
        check.text = "ERROR: The signature " + path + " does not match " + imagePath +
                     ": the file was changed after it was signed.";
    else if (check.state == SignatureState::CommentEdited)
        check.text = "ERROR: The trusted comment of " + path + " was changed after it was signed.";
    else if (check.state == SignatureState::Untrusted)
        check.text = "ERROR: " + imagePath + " is signed by the key " + check.keyId +
                     ", which this tool does not trust (add its public key with --trusted-key).";
    return check;
}

SignatureCheck CheckSignatureText(const std::string& signatureText, const uint8_t* data, std::size_t size,
                                  const CTrustedKeys& keys)
{
    SignatureCheck check;
    std::string error;
    const std::optional<MinisignSignature> signature = ReadMinisignSignature(signatureText, error);
    if (!signature)
        return Fail(check, SignatureState::Unreadable, error);
    check.keyId = KeyIdText(signature->keyId);
    check.trustedComment = signature->trustedComment;
    const MinisignPublicKey* key = keys.Find(signature->keyId);
    if (!key)
        return Fail(check, SignatureState::Untrusted, "signed by a key that is not trusted");
    if (!SodiumReady())
        return Fail(check, SignatureState::Unreadable, "the signature library did not start");

    std::array<uint8_t, crypto_generichash_BYTES_MAX> hash{};
    static_assert(crypto_generichash_BYTES_MAX == 64);
    crypto_generichash(hash.data(), hash.size(), data, size, nullptr, 0);
    if (crypto_sign_verify_detached(signature->signature.data(), hash.data(), hash.size(), key->key.data()) !=
        0)
        return Fail(check, SignatureState::Mismatch, "the signature does not match the file");

    std::vector<uint8_t> global(signature->signature.begin(), signature->signature.end());
    global.insert(global.end(), signature->trustedComment.begin(), signature->trustedComment.end());
    if (crypto_sign_verify_detached(signature->globalSignature.data(), global.data(), global.size(),
                                    key->key.data()) != 0)
        return Fail(check, SignatureState::CommentEdited, "the trusted comment was changed");
    check.state = SignatureState::Signed;
    return check;
}
