/*
 * Builds one history record in two steps: Begin notes the start time, the instrument and the
 * image, then End adds the outcome and appends the record to the file. m_recording pairs the two
 * calls. A second Begin without an End drops the first record unwritten.
 */
#include "app/UpdateRecorder.h"

#include <cstdio>

#include "history/HistoryFile.h"
#include "history/Sha256.h"

namespace {

int64_t EpochSeconds(std::chrono::system_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

CUpdateRecorder::CUpdateRecorder(std::string path) : m_path(std::move(path)) {}

void CUpdateRecorder::Begin(const Start& start)
{
    m_start = std::chrono::system_clock::now();
    m_record = {};
    m_record.start = UtcTimestamp(EpochSeconds(m_start));
    m_record.serial = start.serial;
    m_record.location = start.location;
    m_record.versionBefore = start.versionBefore;
    m_record.imageVersion = start.imageVersion;
    m_record.imageBuild = start.imageBuild;
    m_record.imageSource = "embedded";
    m_record.imageSha256 = start.imageData ? Sha256Hex(start.imageData, start.imageSize) : std::string();
    m_recording = true;
}

void CUpdateRecorder::End(const std::string& result, const std::string& text)
{
    if (!m_recording)
        return;
    m_recording = false;
    const auto end = std::chrono::system_clock::now();
    m_record.end = UtcTimestamp(EpochSeconds(end));
    m_record.result = result;
    m_record.text = text;
    m_record.versionAfter = result == "done" ? m_record.imageVersion : std::string();
    // Keeps the fraction that both timestamps lose: from 10.9 s to 12.1 s gives 1.2, not 2.
    m_record.durationSeconds = std::chrono::duration<double>(end - m_start).count();
    std::string error;
    if (!AppendHistory(m_path, m_record, error) && !m_warned) {
        // Begin does not reset this, so one recorder warns once however many updates it records.
        m_warned = true;
        std::fprintf(stderr, "velmar-update: the update history cannot be written: %s\n", error.c_str());
    }
}
