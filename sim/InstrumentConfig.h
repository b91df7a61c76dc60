#pragma once
// Everything that makes one simulated instrument what it is; the defaults are a healthy instrument with an
// older OS than the image the tool carries.
#include "sim/Fault.h"
#include "sim/Identity.h"
#include "sim/Scheduler.h"
#include "sim/TimingProfile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// One element of the instrument's display as its UI description lists it.
struct DisplayElement
{
    std::uint8_t kind = 0;  // 0 text line, 1 bar
    std::uint8_t span = 1;
    std::uint8_t extra = 0;
};

// The flash space the update firmware offers for the image (the first entry of its IT info).
struct FlashRegion
{
    std::uint32_t address = 0x10000000;
    std::uint32_t extent = 16u * 1024 * 1024;
    std::uint32_t blockSize = 64u * 1024;
};

// A text line over two spans and a bar; built by push_back, which keeps g++ 12 quiet at -O2.
inline std::vector<DisplayElement> DefaultDisplay()
{
    std::vector<DisplayElement> elements;
    elements.push_back(DisplayElement{0, 2, 0});
    elements.push_back(DisplayElement{1, 1, 0});
    return elements;
}

struct InstrumentConfig
{
    std::uint16_t osVersion = 140;
    std::uint16_t osBuild = 700;
    std::uint16_t bootVersion = 110;
    std::uint16_t bootBuild = 42;
    std::uint16_t updateVersion = 120;
    std::uint16_t updateBuild = 15;

    bool startInUpdateFirmware = false;
    bool uiEnabled = true;
    std::vector<DisplayElement> display = DefaultDisplay();

    std::string serial = kDefaultSerial;
    std::uint32_t maxFrameSize = kDefaultMaxFrameSize;
    FlashRegion flash;

    Duration rebootDelay{1000000};
    // Above rebootDelay: each reboot takes a time drawn from rebootDelay to this (from the seed below).
    Duration rebootDelayMax{0};
    Duration interruptInterval{1000000};  // 0: no interrupt records
    TimingProfile timing = TimingProfile::Instant();
    CFaultSet faults;

    // How the server answers imports of this instrument. A refused import answers refusedStatus (2 says
    // busy, as newer servers do; 1 is the protocol document's one error status, as older servers say it).
    // refuseImportPercent: each import is refused at random this often, at most refuseImportRun times in a
    // row. busyAfterRelease: the device stays busy this long after an import of it ended.
    std::uint32_t refusedStatus = 2;
    int refuseImportPercent = 0;
    int refuseImportRun = 3;
    Duration busyAfterRelease{0};
    // Seeds what is drawn at random (refused imports, reboot times); the same seed gives the same draws.
    std::uint32_t seed = 1;
};

}  // namespace sim
