#pragma once
// The window's line in the update history: taken when Update is pressed, written when the update ends
// (verified, failed, or the window closed while it ran). A history that cannot be written is reported once
// on stderr and never stops an update.
#include <chrono>
#include <cstdint>
#include <string>

#include "history/HistoryRecord.h"

class CUpdateRecorder
{
public:
    struct Start
    {
        std::string serial;
        std::string location;
        std::string versionBefore;
        std::string imageVersion;
        uint16_t imageBuild = 0;
        const uint8_t* imageData = nullptr;
        uint32_t imageSize = 0;
    };

    // `path`: the history file; DefaultHistoryPath() in the program.
    explicit CUpdateRecorder(std::string path);

    void Begin(const Start& start);
    // Writes the line once per Begin; "done" fills in the image's version as the version after.
    void End(const std::string& result, const std::string& text);
    bool IsRecording() const { return m_recording; }

private:
    std::string m_path;
    HistoryRecord m_record;
    std::chrono::system_clock::time_point m_start;
    bool m_recording = false;
    bool m_warned = false;
};
