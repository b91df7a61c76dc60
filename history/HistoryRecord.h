#pragma once
// One update attempt as the history keeps it: one JSON object on one line.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

struct HistoryRecord
{
    std::string start;  // UTC, ISO 8601: 2026-12-15T15:04:05Z
    std::string end;
    std::string serial;
    std::string location;       // where the instrument was found
    std::string versionBefore;  // as the window shows it: "v1.40"
    std::string versionAfter;   // empty when the update did not verify one
    std::string imageVersion;
    uint16_t imageBuild = 0;
    std::string imageSource;  // "embedded" or the file's path
    std::string imageSha256;
    std::string result;  // "done", "failed", "interrupted", "skipped" or "refused"
    std::string text;    // the last text of the course
    double durationSeconds = 0;
    std::string reason;  // the outcome's stable reason; empty in lines written before it was kept
    // For an image file: the id of the key whose signature was checked, or "unsigned" when it was
    // installed without one; empty for the embedded image (and in older lines).
    std::string imageKeyId;
};

nlohmann::json ToJson(const HistoryRecord& record);
// None when the line is not a record of ours.
std::optional<HistoryRecord> HistoryRecordFromJson(const nlohmann::json& value);

// The time as the history writes it.
std::string UtcTimestamp(std::int64_t secondsSinceEpoch);
