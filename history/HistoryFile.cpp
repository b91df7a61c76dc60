#include "history/HistoryFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

std::string DefaultHistoryPath()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    std::filesystem::path base;
    // XDG base directory rule: a relative XDG_STATE_HOME is ignored, as if it were unset.
    if (state && state[0] == '/') {
        base = state;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home)
            return {};
        base = std::filesystem::path(home) / ".local" / "state";
    }
    return (base / "velmar-update" / "history.jsonl").string();
}

bool AppendHistory(const std::string& path, const HistoryRecord& record, std::string& error)
{
    if (path.empty()) {
        error = "neither XDG_STATE_HOME nor HOME is set";
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (ec) {
        error = path + ": " + ec.message();
        return false;
    }
    const std::string line =
        ToJson(record).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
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
    std::ifstream file(path);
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
