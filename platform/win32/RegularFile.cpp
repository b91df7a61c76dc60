#include "platform/RegularFile.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace platform {

namespace {

// Refuses what is there but not a regular file (a link, a folder, a device); a missing file is fine.
bool CheckRegular(const std::filesystem::path& file, const std::string& path, bool& missing,
                  std::string& error, bool followLinks = false)
{
    std::error_code ec;
    const std::filesystem::file_status status =
        followLinks ? std::filesystem::status(file, ec) : std::filesystem::symlink_status(file, ec);
    missing = !std::filesystem::exists(status);
    // Only the link's own status can say symlink. With followLinks the status is the target's, so
    // this test passes, and a link whose target is gone counts as missing.
    if (std::filesystem::is_symlink(status)) {
        error = path + ": a symbolic link, not followed";
        return false;
    }
    if (!missing && !std::filesystem::is_regular_file(status)) {
        error = path + ": not a regular file";
        return false;
    }
    return true;
}

// Appends up to `limit` bytes more of the stream to `text`; false when a read fails.
bool ReadInto(std::ifstream& in, std::string& text, std::uint64_t limit)
{
    char buffer[65536];
    while (limit > 0 && in) {
        in.read(buffer, static_cast<std::streamsize>(std::min<std::uint64_t>(sizeof buffer, limit)));
        const std::streamsize n = in.gcount();
        text.append(buffer, static_cast<size_t>(n));
        limit -= static_cast<std::uint64_t>(n);
    }
    return !in.bad();
}

// Tells whether the last byte is something other than a newline, as after a write that was cut
// short. An empty or unreadable file counts as whole.
bool EndsTorn(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in || in.tellg() <= 0)
        return false;
    in.seekg(-1, std::ios::end);
    return in.get() != '\n';
}

}  // namespace

bool AppendLineToRegularFile(const std::string& path, std::string line, std::string& error)
{
    const std::filesystem::path file = std::filesystem::u8path(path);
    bool missing = false;
    if (!CheckRegular(file, path, missing, error))
        return false;
    // Keeps the new line from joining a torn one: a file ending in "ab" given "cd\n" becomes
    // "ab\ncd\n". The caller's line must bring its own ending newline, as none is added.
    if (!missing && EndsTorn(file))
        line.insert(line.begin(), '\n');
    // Opened for appending: each line lands at the end, also beside another process writing its own.
    std::ofstream out(file, std::ios::binary | std::ios::app);
    if (!out) {
        error = path + ": cannot be opened for writing";
        return false;
    }
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    // Closing flushes the buffer, so a write error such as a full disk may show only here; the
    // stream is therefore tested after it.
    out.close();
    if (!out) {
        error = path + ": the line could not be written whole";
        return false;
    }
    return true;
}

ReadResult ReadRegularFile(const std::string& path, std::string& text, std::string& error, ReadLimits limits)
{
    const std::filesystem::path file = std::filesystem::u8path(path);
    bool missing = false;
    if (!CheckRegular(file, path, missing, error, limits.followLinks))
        return ReadResult::Failed;
    if (missing) {
        error = path + ": No such file or directory";
        return ReadResult::Missing;
    }
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(file, ec);
    if (!ec && size > limits.maxSize)
        return ReadResult::TooLarge;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = path + ": cannot be opened for reading";
        return ReadResult::Failed;
    }
    std::uint64_t limit = limits.maxSize;
    text.clear();
    if (limits.checkHead) {
        if (!ReadInto(in, text, limits.headSize)) {
            error = path + ": cannot be read";
            return ReadResult::Failed;
        }
        const std::optional<std::uint64_t> allowed = limits.checkHead(text, ec ? text.size() : size);
        if (!allowed)
            return ReadResult::Refused;
        limit = std::min(limit, *allowed);
        if (!ec && size > limit)
            return ReadResult::TooLarge;
    }
    // One byte past the limit tells a file that grew beyond it while it was read.
    const std::uint64_t rest = text.size() > limit ? 0 : limit - text.size();
    if (!ReadInto(in, text, rest == UINT64_MAX ? rest : rest + 1)) {
        error = path + ": cannot be read";
        return ReadResult::Failed;
    }
    return text.size() > limit ? ReadResult::TooLarge : ReadResult::Read;
}

}  // namespace platform
