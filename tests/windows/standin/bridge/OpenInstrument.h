#pragma once
// One open of a stand-in unit, served by the bridge: the instrument's device file of the process's USB
// driver, opened for the program that opened the unit, with an event of the bridge registered with it
// whose interrupt records a thread of its own forwards to the driver (IOCTL_STANDIN_INTERRUPT).
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/DeviceFile.h"
#include "platform/WaitEvent.h"
#include "tests/windows/standin/bridge/DriverChannel.h"

namespace standin {

class COpenInstrument
{
public:
    COpenInstrument(std::uint32_t unit, std::unique_ptr<platform::CDeviceFile> file, CDriverChannel& channel);
    // Stops forwarding, withdraws the event, then closes the device file, which waits for its operations.
    ~COpenInstrument();
    COpenInstrument(const COpenInstrument&) = delete;
    COpenInstrument& operator=(const COpenInstrument&) = delete;

    // Registers the event with the device file and starts forwarding its records: 0 or errno.
    int StartForwarding();

    platform::CDeviceFile& File() { return *m_file; }
    std::uint32_t Unit() const { return m_unit; }

    // What the open served, for the log line of its close.
    unsigned reads = 0, writes = 0, controls = 0;
    unsigned Forwarded() const { return m_forwarded; }

private:
    void Forward();
    void Drain();
    int EventRequest(std::uint32_t code);

    const std::uint32_t m_unit;
    std::unique_ptr<platform::CDeviceFile> m_file;
    CDriverChannel& m_channel;
    platform::CWaitEvent m_records{false, false};  // the device file signals it
    platform::CWaitEvent m_stop{true, false};
    bool m_registered = false;
    std::atomic<unsigned> m_forwarded{0};
    std::thread m_forwarder;
};

}  // namespace standin
