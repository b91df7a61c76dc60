#include "platform/RegularFile.h"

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
    text.reserve(static_cast<std::size_t>(entry.st_size));
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = path + ": " + std::strerror(errno);
            ::close(fd);
            return ReadResult::Failed;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return ReadResult::Read;
}

}  // namespace platform
