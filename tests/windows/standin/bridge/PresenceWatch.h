#pragma once
// Watches the instruments of the process's USB driver (the virtual bus) in the device registry and tells
// the stand-in driver which unit has one: a scan every few milliseconds on a thread of its own. The
// registry also lists the system's interfaces, the stand-in's own units among them; only the process's own
// instruments, which have a location, are taken.
#include <windows.h>

#include <cstdint>
#include <thread>

#include "tests/windows/standin/bridge/DriverChannel.h"
#include "tests/windows/standin/bridge/UnitTable.h"

namespace standin {

class CPresenceWatch
{
public:
    static constexpr DWORD kScanIntervalMs = 20;

    CPresenceWatch(CDriverChannel& channel, CUnitTable& units) : m_channel(channel), m_units(units) {}
    ~CPresenceWatch() { Join(); }
    CPresenceWatch(const CPresenceWatch&) = delete;
    CPresenceWatch& operator=(const CPresenceWatch&) = delete;

    // Looks once and tells what changed.
    void Scan();
    // Scans until `stop` is signalled.
    void Start(HANDLE stop);
    void Join();
    // Tells the driver that every instrument present has left (the bridge stops).
    void WithdrawAll();

private:
    void Tell(const PresenceChange& change);

    CDriverChannel& m_channel;
    CUnitTable& m_units;
    std::thread m_thread;
};

// The 16 bytes of a GUID in its memory layout from its text "{CB3ED981-6125-4047-BC2A-292E370CC89A}";
// false when the text is not one.
bool GuidBytes(const std::string& text, std::uint8_t (&bytes)[16]);

}  // namespace standin
