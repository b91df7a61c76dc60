#include "platform/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Opens without following a symbolic link and without blocking on a FIFO; only a regular file is taken.
// -1 with the reason in `error` otherwise.
int OpenRegular(const std::string& path, int flags, std::string& error, bool followLinks = false)
{
    // The mode 0644 counts only when O_CREAT is among the flags, and the umask still narrows it.
    const int fd = ::open(path.c_str(),
                          flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW), 0644);
    if (fd < 0) {
        error = path + ": " +
                (errno == ELOOP ? std::string("a symbolic link, not followed") : std::strerror(errno));
        return -1;
    }
    struct stat info
    {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = path + ": not a regular file";
        ::close(fd);
        return -1;
    }
    return fd;
}

// Appends up to `limit` bytes more of the file to `text`; false with `error` set when a read fails.
bool ReadInto(int fd, std::string& text, std::uint64_t limit, const std::string& path, std::string& error)
{
    char buffer[65536];
    while (limit > 0) {
        const ssize_t n =
            ::read(fd, buffer, static_cast<size_t>(std::min<std::uint64_t>(sizeof buffer, limit)));
        if (n == 0)
            break;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
        text.append(buffer, static_cast<size_t>(n));
        limit -= static_cast<std::uint64_t>(n);
    }
    return true;
}

// Whether the file's last byte is something other than a newline. An empty file is not torn, and
// neither is one whose last byte cannot be read, as on a write-only descriptor: `last` then keeps
// its initial newline.
bool EndsTorn(int fd)
{
    char last = '\n';
    const off_t size = ::lseek(fd, 0, SEEK_END);
    return size > 0 && ::pread(fd, &last, 1, size - 1) == 1 && last != '\n';
}

}  // namespace

bool AppendLineToRegularFile(const std::string& path, std::string line, std::string& error)
{
    int fd = OpenRegular(path, O_RDWR | O_APPEND | O_CREAT, error);
    if (fd < 0 && error.find(std::strerror(EACCES)) != std::string::npos) {
        // Written, never read: no torn line to see. When that fails too, the first reason stands (a file
        // that is not there in a folder that refuses it is not "No such file or directory").
        std::string writeOnlyError;
        fd = OpenRegular(path, O_WRONLY | O_APPEND, writeOnlyError);
        if (fd < 0 && errno != ENOENT)
            error = writeOnlyError;
    }
    if (fd < 0)
        return false;
    if (EndsTorn(fd))
        line.insert(line.begin(), '\n');
    const ssize_t written = ::write(fd, line.data(), line.size());
    const int writeErrno = errno;
    ::close(fd);
    if (written != static_cast<ssize_t>(line.size())) {
        error = path + ": " + (written < 0 ? std::strerror(writeErrno) : "the line was written in part");
        return false;
    }
    return true;
}

ReadResult ReadRegularFile(const std::string& path, std::string& text, std::string& error, ReadLimits limits)
{
    struct stat entry
    {};
    if ((limits.followLinks ? ::stat(path.c_str(), &entry) : ::lstat(path.c_str(), &entry)) != 0 &&
        errno == ENOENT) {
        error = path + ": " + std::strerror(ENOENT);
        return ReadResult::Missing;
    }
    const int fd = OpenRegular(path, O_RDONLY, error, limits.followLinks);
    if (fd < 0)
        return ReadResult::Failed;
    if (::fstat(fd, &entry) == 0 && static_cast<std::uint64_t>(entry.st_size) > limits.maxSize) {
        ::close(fd);
        return ReadResult::TooLarge;
    }
    std::uint64_t limit = limits.maxSize;
    text.clear();
    if (limits.checkHead) {
        if (!ReadInto(fd, text, limits.headSize, path, error)) {
            ::close(fd);
            return ReadResult::Failed;
        }
        const std::optional<std::uint64_t> allowed =
            limits.checkHead(text, static_cast<std::uint64_t>(entry.st_size));
        if (!allowed) {
            ::close(fd);
            return ReadResult::Refused;
        }
        limit = std::min(limit, *allowed);
        if (static_cast<std::uint64_t>(entry.st_size) > limit) {
            ::close(fd);
            return ReadResult::TooLarge;
        }
    }
    text.reserve(static_cast<std::size_t>(entry.st_size));
    // One byte past the limit tells a file that grew beyond it while it was read.
    const std::uint64_t rest = text.size() > limit ? 0 : limit - text.size();
    const bool read = ReadInto(fd, text, rest == UINT64_MAX ? rest : rest + 1, path, error);
    ::close(fd);
    if (!read)
        return ReadResult::Failed;
    return text.size() > limit ? ReadResult::TooLarge : ReadResult::Read;
}

}  // namespace platform
