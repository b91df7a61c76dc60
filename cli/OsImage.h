#pragma once
// The OS image the command line installs or describes: the one embedded in the program, or a file mapped
// read-only. Load checks it as the window checks its own, before anything is sent.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/MappedFile.h"
#include "update/ValidateOsImage.h"

class COsImage
{
public:
    // `path` empty: the embedded image. False, with the window's text in Error(), when the image is not
    // sound: a file that cannot be mapped, whose size is not the one its region table says, or that fails
    // a container check.
    bool Load(const std::string& path);

    const uint8_t* Data() const { return m_data; }
    uint32_t Size() const { return m_size; }
    uint16_t Version() const { return m_version.version; }
    uint16_t Build() const { return m_version.build; }
    // "embedded", or the file's path.
    const std::string& Source() const { return m_source; }
    const std::string& Error() const { return m_error; }
    // Computed once, on first use.
    const std::string& Sha256();

private:
    bool Check();

    platform::CMappedFile m_file;
    const uint8_t* m_data = nullptr;
    uint32_t m_size = 0;
    ImageVersion m_version;
    std::string m_source;
    std::string m_error;
    std::string m_sha256;
};

// The size the region table says the image has: the end of its last region in use; none without a
// readable table.
std::optional<uint32_t> DeclaredImageSize(const uint8_t* data, uint32_t size);
