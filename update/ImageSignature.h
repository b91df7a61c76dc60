#pragma once
// Whether an image file is signed by a key the tool trusts: its detached signature FILE.minisig checked
// against the bytes already read (the snapshot that is sent), with libsodium. The trusted keys are those
// built into the program and those the user adds (--trusted-key).
#include <cstdint>
#include <string>
#include <vector>

#include "update/MinisignFile.h"

enum class SignatureState {
    Signed,         // by a trusted key, over these bytes, with its trusted comment
    Unsigned,       // no FILE.minisig beside the file
    Untrusted,      // signed by a key the tool does not trust (the signature cannot be checked)
    Mismatch,       // by a trusted key, but not over these bytes: the file was changed
    CommentEdited,  // the file's signature holds, but the trusted comment was changed
    Unreadable,     // FILE.minisig is there but is not a signature
};

struct SignatureCheck
{
    SignatureState state = SignatureState::Unsigned;
    std::string keyId;           // of the signature; empty without one
    std::string trustedComment;  // as the signature file has it
    std::string text;            // what the user is told when the file is not installed as it is
    std::string signaturePath;   // FILE.minisig
};

// The word of the JSON: "signed", "unsigned", "untrusted", "mismatch", "comment-edited", "unreadable".
const char* SignatureStateName(SignatureState state);

// The keys trusted: the built-in ones, then those added.
class CTrustedKeys
{
public:
    // False, with why in `error`, when `text` is not a public key.
    bool Add(const std::string& text, std::string& error);
    const MinisignPublicKey* Find(const MinisignKeyId& id) const;
    std::size_t Count() const { return m_keys.size(); }

private:
    std::vector<MinisignPublicKey> m_keys;
};

// Reads `imagePath`.minisig and checks it over the image's bytes.
SignatureCheck CheckImageSignature(const std::string& imagePath, const uint8_t* data, std::size_t size,
                                   const CTrustedKeys& keys);
// The same on the signature file's text (tests, fuzzing).
SignatureCheck CheckSignatureText(const std::string& signatureText, const uint8_t* data, std::size_t size,
                                  const CTrustedKeys& keys);
