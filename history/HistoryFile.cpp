#include "history/HistoryFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log/StateFolder.h"

#include <nlohmann/json.hpp>

// The log's folder, by the same rule.
std::string DefaultHistoryPath()
{
    const std::filesystem::path folder = vlog::ChooseStateFolder().folder;
    return folder.empty() ? std::string() : (folder / "history.jsonl").string();
}

namespace {

// Opens the history without following a symbolic link and without blocking on a FIFO; only a regular file
// is taken. -1 with the reason in `error` otherwise.
int OpenRegular(const std::string& path, int flags, std::string& error)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0644);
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

// A last line torn by a full disk or a crash ends without a newline: the next record starts a line of its
// own instead of being glued to it.
bool EndsTorn(int fd)
{
    char last = '\n';
    const off_t size = ::lseek(fd, 0, SEEK_END);
    return size > 0 && ::pread(fd, &last, 1, size - 1) == 1 && last != '\n';
}

}  // namespace

bool AppendHistory(const std::string& path, const HistoryRecord& record, std::string& error)
{
    if (path.empty()) {
        error = "no state folder (" + vlog::ChooseStateFolder().note + ")";
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (ec) {
        error = path + ": " + ec.message();
        return false;
    }
    std::string line = ToJson(record).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    int fd = OpenRegular(path, O_RDWR | O_APPEND | O_CREAT, error);
    if (fd < 0 && error.find(std::strerror(EACCES)) != std::string::npos)
        fd = OpenRegular(path, O_WRONLY | O_APPEND, error);  // written, never read: no torn line to see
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

HistoryContents ReadHistory(const std::string& path)
{
    HistoryContents contents;
    if (path.empty()) {
        contents.error = "no state folder (" + vlog::ChooseStateFolder().note + ")";
        return contents;
    }
    struct stat entry
    {};
    if (::lstat(path.c_str(), &entry) != 0 && errno == ENOENT)
        return contents;  // nothing recorded yet
    const int fd = OpenRegular(path, O_RDONLY, contents.error);
    if (fd < 0)
        return contents;
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            contents.error = path + ": " + std::strerror(errno);
            ::close(fd);
            return contents;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    std::istringstream file(text);
    std::string line;
    for (unsigned number = 1; std::getline(file, line); ++number) {
        if (line.empty())
            continue;
        const nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
        std::optional<HistoryRecord> record;
        if (!value.is_discarded())
            record = HistoryRecordFromJson(value);
        if (record)
            contents.records.push_back(std::move(*record));
        else
            contents.warnings.push_back(path + ":" + std::to_string(number) +
                                        ": not an update record; skipped");
    }
    return contents;
}
