/*
 * Prints the recorded updates, as one JSON array or as a line of text per record. Problems go to
 * stderr, so stdout holds only the records or the note that there are none.
 */
#include "cli/HistoryCommand.h"

#include <cstdio>

#include "cli/ExitCode.h"
#include "cli/JsonLine.h"
#include "cli/Printable.h"
#include "history/HistoryFile.h"

int RunHistory(const Options& options)
{
    const HistoryContents history = ReadHistory(DefaultHistoryPath());
    // A history that cannot be read ends the command with exit code 1, before anything reaches
    // stdout.
    if (!history.error.empty()) {
        std::fprintf(stderr, "velmar-update: the history cannot be read: %s\n", history.error.c_str());
        return ToInt(ExitCode::UpdateFailed);
    }
    // Warnings do not stop the listing or change the exit code.
    for (const std::string& warning : history.warnings)
        std::fprintf(stderr, "velmar-update: warning: %s\n", warning.c_str());
    if (options.json) {
        // An empty history still prints an array, [], so a script can parse the output in either
        // case.
        nlohmann::json array = nlohmann::json::array();
        for (const HistoryRecord& record : history.records)
            array.push_back(ToJson(record));
        PrintJsonLine(array);
        return ToInt(ExitCode::Done);
    }
    if (history.records.empty())
        std::printf("No update recorded.\n");
    // Every field comes from a file anybody may have written to.
    for (const HistoryRecord& record : history.records) {
        // The dash keeps the number of fields the same when no version after the update was
        // recorded.
        const std::string after = record.versionAfter.empty() ? "-" : record.versionAfter;
        std::printf("%s  %s  %s  %s -> %s  image %s (%s)  %s  %.0f s  %s\n", Printable(record.start).c_str(),
                    Printable(record.serial).c_str(), Printable(record.location).c_str(),
                    Printable(record.versionBefore).c_str(), Printable(after).c_str(),
                    Printable(record.imageVersion).c_str(), Printable(record.imageSource).c_str(),
                    Printable(record.result).c_str(), record.durationSeconds, Printable(record.text).c_str());
    }
    return ToInt(ExitCode::Done);
}
