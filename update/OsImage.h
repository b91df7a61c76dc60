#pragma once
// One OS image, checked once: the one embedded in the program, the window's resource (borrowed, never
// copied), or a file read into memory in one go before anything is sent, so that the bytes sent and the
// SHA-256 recorded stay those of that snapshot whatever happens to the file meanwhile. Every engine that
// sends it takes the check's result from here instead of checking again.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "update/ValidateOsImage.h"

class IProgress;

class COsImage
{
public:
    COsImage() = default;
    COsImage(const COsImage&) = delete;
    COsImage& operator=(const COsImage&) = delete;

    // `path` empty: the embedded image; otherwise a snapshot of the file. False, with the window's text in
    // Error(), when the image is not sound: a file that cannot be read, whose size is not the one its region
    // table says, or that fails a container check.
    bool Load(const std::string& path);
    // An image that the caller keeps for longer than this object (the window's resource), named `source`.
    bool Borrow(const uint8_t* data, uint32_t size, const std::string& source);

    bool IsValid() const { return m_valid; }
    const uint8_t* Data() const { return m_data; }
    uint32_t Size() const { return m_size; }
    uint16_t Version() const { return m_version.version; }
    uint16_t Build() const { return m_version.build; }
    // "embedded", or the file's path.
    const std::string& Source() const { return m_source; }
    const std::string& Error() const { return m_error; }
    // Computed once, on first use.
    const std::string& Sha256() const;
    // What the history says of the file's signature: the id of the key that signed it, or "unsigned";
    // empty for the embedded image. Set by whoever checked the signature.
    const std::string& KeyIdForHistory() const { return m_keyIdForHistory; }
    void SetKeyIdForHistory(std::string keyId) { m_keyIdForHistory = std::move(keyId); }

    // Tells `progress` what the check found, as the window shows it: the version on the OS line, or the
    // error on the status line (and as a message).
    void Report(IProgress* progress) const;

private:
    // What the check told, in order.
    struct Said
    {
        enum class Line { Status, Message, OsInfo } line;
        std::string text;
    };

    bool ReadFile(const std::string& path);
    std::optional<uint64_t> SizeFromHead(std::string_view head, uint64_t size);
    bool Check();

    std::vector<uint8_t> m_snapshot;
    const uint8_t* m_data = nullptr;
    uint32_t m_size = 0;
    bool m_valid = false;
    ImageVersion m_version;
    std::string m_source;
    std::string m_error;
    std::vector<Said> m_said;
    mutable std::string m_sha256;
    std::string m_keyIdForHistory;
};

// The size the region table says the image has: the end of its last region in use; none without a
// readable table.
std::optional<uint32_t> DeclaredImageSize(const uint8_t* data, uint32_t size);
