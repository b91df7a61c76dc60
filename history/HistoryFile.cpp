#include "history/HistoryFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/StateFolder.h"

std::string DefaultHistoryPath()
{
    const std::filesystem::path folder = platform::StateFolder();
    return folder.empty() ? std::string() : (folder / "history.jsonl").string();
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
    // Opened for appending: each line lands at the end, also beside another process writing its own.
    std::ofstream file(std::filesystem::u8path(path), std::ios::binary | std::ios::app);
    if (!file) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    file.write(line.data(), static_cast<std::streamsize>(line.size()));
    file.close();
    if (!file) {
        error = path + ": the line could not be written whole";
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
