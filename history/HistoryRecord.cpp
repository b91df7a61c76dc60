#include "history/HistoryRecord.h"

#include <ctime>

#include <nlohmann/json.hpp>

nlohmann::json ToJson(const HistoryRecord& record)
{
    nlohmann::json value = {
        {"start", record.start},
        {"end", record.end},
        {"serial", record.serial},
        {"location", record.location},
        {"version_before", record.versionBefore},
        {"version_after", record.versionAfter},
        {"image_version", record.imageVersion},
        {"image_build", record.imageBuild},
        {"image_source", record.imageSource},
        {"image_sha256", record.imageSha256},
        {"result", record.result},
        {"text", record.text},
        {"duration_s", record.durationSeconds},
        {"reason", record.reason},
    };
    if (!record.imageKeyId.empty())
        value["image_key_id"] = record.imageKeyId;
    return value;
}

std::optional<HistoryRecord> HistoryRecordFromJson(const nlohmann::json& value)
{
    if (!value.is_object())
        return std::nullopt;
    try {
        HistoryRecord record;
        record.start = value.at("start").get<std::string>();
        record.end = value.at("end").get<std::string>();
        record.serial = value.at("serial").get<std::string>();
        record.location = value.at("location").get<std::string>();
        record.versionBefore = value.at("version_before").get<std::string>();
        record.versionAfter = value.at("version_after").get<std::string>();
        record.imageVersion = value.at("image_version").get<std::string>();
        record.imageBuild = value.at("image_build").get<uint16_t>();
        record.imageSource = value.at("image_source").get<std::string>();
        record.imageSha256 = value.at("image_sha256").get<std::string>();
        record.result = value.at("result").get<std::string>();
        record.text = value.at("text").get<std::string>();
        record.durationSeconds = value.at("duration_s").get<double>();
        // Fields that older lines do not have.
        record.reason = value.value("reason", std::string());
        record.imageKeyId = value.value("image_key_id", std::string());
        return record;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::string UtcTimestamp(std::int64_t secondsSinceEpoch)
{
    const std::time_t time = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm utc{};
    gmtime_r(&time, &utc);
    // The result takes 20 characters and the closing null, so 32 is enough; 0 seconds gives
    // 1970-01-01T00:00:00Z.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}
