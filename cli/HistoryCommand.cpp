#include "cli/HistoryCommand.h"

#include <cstdio>

#include "cli/ExitCode.h"
#include "cli/JsonLine.h"
#include "history/HistoryFile.h"

int RunHistory(const Options& options)
{
    const HistoryContents history = ReadHistory(DefaultHistoryPath());
    for (const std::string& warning : history.warnings)
        std::fprintf(stderr, "velmar-update: warning: %s\n", warning.c_str());
    if (options.json) {
        nlohmann::json array = nlohmann::json::array();
        for (const HistoryRecord& record : history.records)
            array.push_back(ToJson(record));
        PrintJsonLine(array);
        return ToInt(ExitCode::Done);
    }
    if (history.records.empty())
        std::printf("No update recorded.\n");
    for (const HistoryRecord& record : history.records) {
        const std::string after = record.versionAfter.empty() ? "-" : record.versionAfter;
        std::printf("%s  %s  %s  %s -> %s  image %s (%s)  %s  %.0f s  %s\n", record.start.c_str(),
                    record.serial.c_str(), record.location.c_str(), record.versionBefore.c_str(),
                    after.c_str(), record.imageVersion.c_str(), record.imageSource.c_str(),
                    record.result.c_str(), record.durationSeconds, record.text.c_str());
    }
    return ToInt(ExitCode::Done);
}
