#pragma once
// A file mapped read-only into memory, never copied; unmapped when the object goes (mmap on Linux, a
// file mapping on Windows).
#include <cstdint>
#include <string>

namespace platform {

class CMappedFile
{
public:
    CMappedFile() = default;
    ~CMappedFile();
    CMappedFile(const CMappedFile&) = delete;
    CMappedFile& operator=(const CMappedFile&) = delete;

    // Maps the file. False, with the reason in Error(), when it cannot be opened, is not a regular file,
    // is empty or larger than 4 GiB.
    bool Open(const std::string& path);

    const uint8_t* Data() const { return m_data; }
    uint32_t Size() const { return m_size; }
    const std::string& Error() const { return m_error; }

private:
    const uint8_t* m_data = nullptr;
    uint32_t m_size = 0;
    std::string m_error;
};

}  // namespace platform
