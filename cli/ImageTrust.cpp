#include "cli/ImageTrust.h"

#include "cli/ExitCode.h"
#include "log/Log.h"
#include "platform/RegularFile.h"
#include "resources/TrustedKeys.h"
#include "update/OsImage.h"

bool LoadTrustedKeys(const Options& options, CTrustedKeys& keys, std::string& error)
{
    for (std::string_view text : resources::TrustedKeys())
        if (!keys.Add(std::string(text), error)) {
            error = "velmar-update: a built-in key is not a public key: " + error;
            return false;
        }
    for (const std::string& path : options.trustedKeys) {
        std::string text;
        std::string why;
        const platform::ReadResult read =
            platform::ReadRegularFile(path, text, why, platform::NamedFileLimits(kMinisignMaxFileSize));
        if (read != platform::ReadResult::Read) {
            error = "velmar-update: --trusted-key " + path + ": " +
                    (read == platform::ReadResult::TooLarge ? "too large for a public key" : why);
            return false;
        }
        if (!keys.Add(text, why)) {
            error = "velmar-update: --trusted-key " + path + " is not a minisign public key: " + why;
            return false;
        }
    }
    return true;
}

ImageTrust CheckImageTrust(const Options& options, COsImage& image)
{
    ImageTrust trust;
    if (options.image.empty())
        return trust;
    trust.embedded = false;
    CTrustedKeys keys;
    std::string error;
    if (!LoadTrustedKeys(options, keys, error)) {
        trust.refusal = ToInt(ExitCode::Usage);
        trust.text = error;
        return trust;
    }
    trust.check = CheckImageSignature(options.image, image.Data(), image.Size(), keys);
    vlog::Info("image {}: signature {}{}{}", options.image, SignatureStateName(trust.check.state),
               trust.check.keyId.empty() ? "" : ", key " + trust.check.keyId,
               options.allowUnsigned ? " (--allow-unsigned)" : "");
    if (!trust.check.text.empty())
        vlog::Warn("image {}: {}", options.image, trust.check.text);
    switch (trust.check.state) {
    case SignatureState::Signed: image.SetKeyIdForHistory(trust.check.keyId); return trust;
    case SignatureState::Unsigned:
    case SignatureState::Untrusted:
        if (options.allowUnsigned) {
            image.SetKeyIdForHistory("unsigned");
            return trust;
        }
        trust.reason = trust.check.state == SignatureState::Unsigned ? "unsigned" : "untrusted-key";
        trust.text = trust.check.text + " Nothing was changed (--allow-unsigned installs it anyway).";
        break;
    case SignatureState::Mismatch:
    case SignatureState::CommentEdited:
    case SignatureState::Unreadable:
        trust.reason = "bad-signature";
        trust.text = trust.check.text + " Nothing was changed.";
        break;
    }
    trust.refusal = ToInt(ExitCode::BadImage);
    return trust;
}

std::string ImageLabel(const COsImage& image, const ImageTrust& trust)
{
    if (trust.embedded)
        return image.Source();
    switch (trust.check.state) {
    case SignatureState::Signed: return image.Source() + ", signed by the key " + trust.check.keyId;
    case SignatureState::Untrusted:
        return image.Source() + ", signed by the untrusted key " + trust.check.keyId +
               ", with --allow-unsigned";
    default: return image.Source() + ", UNSIGNED, with --allow-unsigned";
    }
}

void AddSignatureJson(nlohmann::json& object, const ImageTrust& trust)
{
    object["signature"] = trust.embedded ? "embedded" : SignatureStateName(trust.check.state);
    object["key_id"] =
        trust.check.keyId.empty() ? nlohmann::json(nullptr) : nlohmann::json(trust.check.keyId);
    object["trusted_comment"] =
        trust.check.keyId.empty() ? nlohmann::json(nullptr) : nlohmann::json(trust.check.trustedComment);
    object["unsigned_allowed"] = !trust.embedded && trust.check.state != SignatureState::Signed;
}
