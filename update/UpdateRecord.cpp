#include "update/UpdateRecord.h"

#include "update/FormatVersion.h"
#include "update/OsImage.h"

namespace {

int64_t EpochSeconds(std::chrono::system_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

std::string VersionBeforeText(const UpdateOutcome& outcome)
{
    // Only when both are unknown is the text empty: a known version with build 0xFFFF is still
    // formatted.
    if (outcome.fromVersion == UpdateOutcome::kUnknown && outcome.fromBuild == UpdateOutcome::kUnknown)
        return "";
    const std::string version = FormatVersion(outcome.fromVersion, outcome.fromBuild).utf8_string();
    return outcome.fromUpdateFirmware ? "update firmware " + version : version;
}

HistoryRecord MakeHistoryRecord(const UpdateOutcome& outcome, const COsImage& image)
{
    HistoryRecord record;
    record.start = UtcTimestamp(EpochSeconds(outcome.start));
    record.end = UtcTimestamp(EpochSeconds(outcome.end));
    record.serial = outcome.SerialText();
    record.location = outcome.location;
    record.versionBefore = VersionBeforeText(outcome);
    const std::string imageVersion = FormatVersion(image.Version(), image.Build()).utf8_string();
    record.versionAfter = outcome.result == UpdateResult::Done ? imageVersion : "";
    record.imageVersion = imageVersion;
    record.imageBuild = image.Build();
    record.imageSource = image.Source();
    record.imageSha256 = image.Sha256();
    record.result = ResultName(outcome.result);
    record.text = outcome.text;
    record.durationSeconds = outcome.Seconds();
    record.reason = ReasonName(outcome.reason);
    record.imageKeyId = image.KeyIdForHistory();
    return record;
}
