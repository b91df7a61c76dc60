#pragma once
// What became of one instrument of a fleet update: the line of the table, of the JSON and of the history.
#include <cstdint>
#include <string>

struct FleetResult
{
    static constexpr uint16_t kUnknown = 0xFFFF;

    std::string serial;    // as the instrument reports it; may be "(unknown)"
    std::string location;  // where it is plugged in (CDeviceDescription::GetLocation)
    // The OS it ran when the update started; kUnknown when it was in its update firmware or did not say.
    uint16_t fromVersion = kUnknown;
    uint16_t fromBuild = kUnknown;
    uint16_t toVersion = 0;  // the image's
    uint16_t toBuild = 0;
    bool updated = false;
    bool interrupted = false;  // stopped by the user (CFleetUpdate::Stop) before it ended
    bool skipped = false;      // left alone: it already runs the image (a success)
    bool refused = false;      // nothing sent: the image is older than the OS it runs
    std::string text;    // the most specific text of its course: "Update completed successfully." or why not
    std::string reason;  // the stable reason of UpdateOutcome.h
    double seconds = 0;  // from its start to its end
    std::string historyError;  // why its history line could not be written; empty when it was
};
