#pragma once
// A small text file that only a regular file may be: never a symbolic link followed into another file, never
// a FIFO waited on, never a folder or a device. The history of updates is kept in one.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Appends `line` (which ends with a newline); a last line torn by a full disk or a crash is ended first, so
// the new line stands on its own. Creates the file. False with the reason in `error` when it cannot.
bool AppendLineToRegularFile(const std::string& path, std::string line, std::string& error);

enum class ReadResult {
    Read,
    Missing,   // nothing there
    TooLarge,  // larger than the reader's limit: nothing read
    Refused,   // the head's check refused the file: nothing more read
    Failed,    // `error` says why
};

struct ReadLimits
{
    bool followLinks = false;  // a file the user names may be a link; a file of the tool's own may not
    std::uint64_t maxSize = UINT64_MAX;
    // Asked before the rest is read, with the file's first `headSize` bytes (all of a shorter file) and
    // its size: the most that may be read of it, or none to read no more of it.
    std::size_t headSize = 0;
    std::function<std::optional<std::uint64_t>(std::string_view head, std::uint64_t size)> checkHead;
};

// A file the user names, followed through links, of at most `maxSize` bytes.
inline ReadLimits NamedFileLimits(std::uint64_t maxSize)
{
    ReadLimits limits;
    limits.followLinks = true;
    limits.maxSize = maxSize;
    return limits;
}

// The whole file, read once; a file that shrinks while it is read gives what was there.
ReadResult ReadRegularFile(const std::string& path, std::string& text, std::string& error,
                           ReadLimits limits = {});

}  // namespace platform
