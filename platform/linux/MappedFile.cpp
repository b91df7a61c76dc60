/*
 * Maps a whole file read-only and keeps the mapping until the object is destroyed. Open checks the
 * opened descriptor, not the path, so the file it examined is the one it maps. Data and size are
 * set only once the mapping has succeeded.
 */
#include "platform/MappedFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Closes the descriptor on every way out of Open; the mapping stays valid without it.
struct Descriptor
{
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

}  // namespace

CMappedFile::~CMappedFile()
{
    // m_size doubles as the length of the mapping, which munmap needs.
    if (m_data)
        ::munmap(const_cast<uint8_t*>(m_data), m_size);
}

bool CMappedFile::Open(const std::string& path)
{
    // O_NONBLOCK: a FIFO given by mistake must not block the open.
    Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (file.fd < 0) {
        m_error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat info
    {};
    if (::fstat(file.fd, &info) != 0) {
        m_error = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        m_error = path + ": not a regular file";
        return false;
    }
    // mmap refuses a length of 0 with EINVAL, so an empty file gets a clearer reason here.
    if (info.st_size == 0) {
        m_error = path + ": the file is empty";
        return false;
    }
    // Keeps the cast to the 32-bit m_size lossless: 4294967295 bytes are accepted, 4294967296 are
    // not.
    if (static_cast<unsigned long long>(info.st_size) > UINT32_MAX) {
        m_error = path + ": the file is too large for an OS image";
        return false;
    }
    void* map = ::mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, file.fd, 0);
    if (map == MAP_FAILED) {
        m_error = path + ": " + std::strerror(errno);
        return false;
    }
    m_data = static_cast<const uint8_t*>(map);
    m_size = static_cast<uint32_t>(info.st_size);
    return true;
}

}  // namespace platform
