#include "cli/ImageInfoCommand.h"

#include <cstdio>
#include <optional>
#include <string>

#include "cli/ExitCode.h"
#include "cli/ImageTrust.h"
#include "cli/JsonLine.h"
#include "update/CabFile.h"
#include "update/FormatVersion.h"
#include "update/ImageRegionTable.h"
#include "update/OsImage.h"
#include "update/Sum16.h"

namespace {

// Bytes outside 0x20 to 0x7E become '?', so the name stays printable ASCII in both outputs: 0x41
// 0x09 0x42 gives "A?B".
std::string SectionName(const CabSection& section)
{
    std::string name;
    for (uint8_t c : section.name)
        name += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    return name;
}

nlohmann::json Describe(COsImage& image)
{
    ImageRegionTable regions;
    regions.Parse(image.Data(), image.Size());
    // Region 0 is the container, so the CAB parser gets just that region's bytes and not the whole
    // image.
    CCabFile cab;
    cab.Parse(image.Data() + regions.GetStart(0), regions.GetLength(0));

    nlohmann::json info = {
        {"source", image.Source()},
        {"version", FormatVersion(image.Version(), image.Build()).utf8_string()},
        {"version_number", image.Version()},
        {"build", image.Build()},
        {"size", image.Size()},
        {"container_size", regions.GetLength(0)},
        {"end_sum", Sum16(image.Data(), image.Size(), 0)},
        {"sha256", image.Sha256()},
    };
    nlohmann::json table = nlohmann::json::array();
    for (unsigned i = 0; i < ImageRegionTable::kRegionCount; ++i)
        table.push_back({{"index", i},
                         {"start", regions.GetStart(i)},
                         {"length", regions.GetLength(i)},
                         {"in_use", regions.IsInUse(i)}});
    info["regions"] = table;
    // The index is held below kMaxSections as well as below the count the container gives. Each
    // code section assigns "code" anew, so with several of them the last one is reported.
    for (unsigned i = 0; i < cab.GetSectionCount() && i < CabHeader::kMaxSections; ++i) {
        const CabSection& section = cab.GetSection(i);
        if (!section.IsCode())
            continue;
        info["code"] = {{"name", SectionName(section)},
                        {"offset", section.offset},
                        {"size", section.size},
                        {"packed_size", section.packedSize},
                        {"load_address", section.loadAddress}};
    }
    return info;
}

void PrintText(const nlohmann::json& info)
{
    std::printf("Image:          %s\n", info["source"].get<std::string>().c_str());
    std::printf("Version:        %s (version %u, build %u)\n", info["version"].get<std::string>().c_str(),
                info["version_number"].get<unsigned>(), info["build"].get<unsigned>());
    std::printf("Size:           %u bytes (container %u bytes)\n", info["size"].get<unsigned>(),
                info["container_size"].get<unsigned>());
    if (info.contains("code")) {
        const auto& code = info["code"];
        std::printf("CODE section:   offset 0x%08X, %u bytes (%u packed), load address 0x%08X\n",
                    code["offset"].get<unsigned>(), code["size"].get<unsigned>(),
                    code["packed_size"].get<unsigned>(), code["load_address"].get<unsigned>());
    }
    std::printf("Regions:\n");
    for (const auto& region : info["regions"])
        std::printf("  %u  start 0x%08X  length %10u%s\n", region["index"].get<unsigned>(),
                    region["start"].get<unsigned>(), region["length"].get<unsigned>(),
                    region["in_use"].get<bool>() ? "" : "  (unused)");
    std::printf("End sum:        0x%04X\n", info["end_sum"].get<unsigned>());
    std::printf("SHA-256:        %s\n", info["sha256"].get<std::string>().c_str());
    if (!info.contains("signature"))
        return;
    const auto& signature = info["signature"];
    const std::string state = signature["state"].get<std::string>();
    const std::string key = signature["key_id"].is_string() ? signature["key_id"].get<std::string>() : "";
    if (state == "signed")
        std::printf("Signature:      good, by the trusted key %s\n", key.c_str());
    else if (state == "unsigned")
        std::printf("Signature:      none (no %s)\n", signature["file"].get<std::string>().c_str());
    else if (state == "untrusted")
        std::printf("Signature:      by the key %s, which is not trusted: not checked\n", key.c_str());
    else
        std::printf("Signature:      BAD: %s\n", signature["text"].get<std::string>().c_str());
    if (signature["trusted_comment"].is_string())
        std::printf("Trusted comment: %s\n", signature["trusted_comment"].get<std::string>().c_str());
}

// The signature of an image file; none for the embedded image.
std::optional<nlohmann::json> DescribeSignature(const Options& options, const COsImage& image,
                                                std::string& error)
{
    if (options.image.empty())
        return std::nullopt;
    CTrustedKeys keys;
    if (!LoadTrustedKeys(options, keys, error))
        return std::nullopt;
    const SignatureCheck check = CheckImageSignature(options.image, image.Data(), image.Size(), keys);
    nlohmann::json signature = {
        {"state", SignatureStateName(check.state)},
        {"file", check.signaturePath},
        {"key_id", check.keyId.empty() ? nlohmann::json(nullptr) : nlohmann::json(check.keyId)},
        {"trusted_comment",
         check.keyId.empty() ? nlohmann::json(nullptr) : nlohmann::json(check.trustedComment)},
    };
    if (check.state != SignatureState::Signed)
        signature["text"] = check.text;
    return signature;
}

}  // namespace

int RunImageInfo(const Options& options)
{
    COsImage image;
    if (!image.Load(options.image)) {
        if (options.json)
            PrintJsonLine({{"source", image.Source()}, {"valid", false}, {"error", image.Error()}});
        std::fprintf(stderr, "%s\n", image.Error().c_str());
        return ToInt(ExitCode::BadImage);
    }
    nlohmann::json info = Describe(image);
    std::string error;
    if (std::optional<nlohmann::json> signature = DescribeSignature(options, image, error))
        info["signature"] = *signature;
    else if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return ToInt(ExitCode::Usage);
    }
    // A signature that does not hold says the file is not what was signed.
    const std::string state = info.contains("signature") ? info["signature"]["state"].get<std::string>() : "";
    const bool broken = state == "mismatch" || state == "comment-edited" || state == "unreadable";
    if (options.json) {
        info["valid"] = true;
        PrintJsonLine(info);
    } else {
        PrintText(info);
    }
    if (broken)
        std::fprintf(stderr, "%s\n", info["signature"]["text"].get<std::string>().c_str());
    return broken ? ToInt(ExitCode::BadImage) : ToInt(ExitCode::Done);
}
