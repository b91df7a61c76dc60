#include "history/HistoryFile.h"

#include <filesystem>
#include <sstream>

#include "platform/RegularFile.h"
#include "platform/StateFolder.h"

#include <nlohmann/json.hpp>

// In the log's folder, by the same rule.
std::string DefaultHistoryPath()
{
    const std::filesystem::path folder = platform::ChooseStateFolder().folder;
    return folder.empty() ? std::string() : (folder / "history.jsonl").string();
}

bool AppendHistory(const std::string& path, const HistoryRecord& record, std::string& error)
{
    if (path.empty()) {
        error = "no state folder (" + platform::ChooseStateFolder().note + ")";
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::u8path(path).parent_path(), ec);
    if (ec) {
        error = path + ": " + ec.message();
        return false;
    }
    std::string line = ToJson(record).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    return platform::AppendLineToRegularFile(path, std::move(line), error);
}

HistoryContents ReadHistory(const std::string& path)
{
    HistoryContents contents;
    if (path.empty()) {
        contents.error = "no state folder (" + platform::ChooseStateFolder().note + ")";
        return contents;
    }
    std::string text;
    switch (platform::ReadRegularFile(path, text, contents.error)) {
    case platform::ReadResult::Missing: contents.error.clear(); return contents;  // nothing recorded yet
    case platform::ReadResult::TooLarge:
    case platform::ReadResult::Refused:
    case platform::ReadResult::Failed: return contents;
    case platform::ReadResult::Read: break;
    }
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
