#pragma once
// Whether an image file may be installed: signed (FILE.minisig beside it) by a key the tool trusts, the
// built-in ones or those given with --trusted-key. --allow-unsigned installs an unsigned file or one
// signed by an unknown key anyway, never one whose signature does not match it. The embedded image is part
// of the program and needs no signature.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/Options.h"
#include "update/ImageSignature.h"

class COsImage;

struct ImageTrust
{
    bool embedded = true;
    SignatureCheck check;
    // Refused: the exit code, the text and the reason of the JSON's result; none when it may be installed.
    std::optional<int> refusal;
    std::string text;
    std::string reason;
};

// The keys built in and those of --trusted-key; false, with why in `error`, when a file is not a key.
bool LoadTrustedKeys(const Options& options, CTrustedKeys& keys, std::string& error);

// Checks the loaded image's signature for an update and notes in the image what the history records.
ImageTrust CheckImageTrust(const Options& options, COsImage& image);

// "embedded", "FILE, signed by key ID", "FILE, UNSIGNED (--allow-unsigned)", ...: the plan's image.
std::string ImageLabel(const COsImage& image, const ImageTrust& trust);
// The `signature`, `key_id` and `trusted_comment` fields of the JSON's start object.
void AddSignatureJson(nlohmann::json& object, const ImageTrust& trust);
