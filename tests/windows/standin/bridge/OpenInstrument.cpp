#include "tests/windows/standin/bridge/OpenInstrument.h"

#include "platform/SystemError.h"
#include "platform/usb/DriverRequestCodes.h"
#include "tests/windows/standin/bridge/BridgeLog.h"

namespace standin {

using platform::usb::IOCTL_READ_INTERRUPT;
using platform::usb::IOCTL_REGISTER_EVENT;
using platform::usb::IOCTL_UNREGISTER_EVENT;
using platform::usb::kInterruptRecordSize;

COpenInstrument::COpenInstrument(std::uint32_t unit, std::unique_ptr<platform::CDeviceFile> file,
                                 CDriverChannel& channel)
    : m_unit(unit), m_file(std::move(file)), m_channel(channel)
{
}

COpenInstrument::~COpenInstrument()
{
    m_stop.Set();
    if (m_forwarder.joinable())
        m_forwarder.join();
    if (m_registered)
        (void)EventRequest(IOCTL_UNREGISTER_EVENT);
    m_file.reset();
}

int COpenInstrument::EventRequest(std::uint32_t code)
{
    // The event's handle as 8 little-endian bytes, zero-extended, as the program itself sends it.
    std::uint8_t record[8] = {};
    const auto value = static_cast<std::uint64_t>(static_cast<std::uint32_t>(m_records.Handle()));
    for (int i = 0; i < 8; ++i)
        record[i] = static_cast<std::uint8_t>(value >> (8 * i));
    std::size_t returned = 0;
    return m_file->Control(code, record, sizeof record, nullptr, 0, returned);
}

int COpenInstrument::StartForwarding()
{
    if (!m_records.IsValid() || !m_stop.IsValid())
        return EIO;
    if (const int error = EventRequest(IOCTL_REGISTER_EVENT); error != 0)
        return error;
    m_registered = true;
    m_forwarder = std::thread([this] { Forward(); });
    return 0;
}

void COpenInstrument::Forward()
{
    platform::CWaitEvent* const events[] = {&m_stop, &m_records};
    while (platform::WaitForAnyEvent(events, -1) == 1)
        Drain();
}

void COpenInstrument::Drain()
{
    for (;;) {
        std::uint8_t record[kInterruptRecordSize] = {};
        std::size_t returned = 0;
        const int error = m_file->Control(IOCTL_READ_INTERRUPT, nullptr, 0, record, sizeof record, returned);
        if (error != 0) {
            Say("unit {}: reading an interrupt record: {}", m_unit,
                platform::SystemErrorText(static_cast<unsigned>(error)));
            return;
        }
        if (returned != sizeof record)
            return;
        ++m_forwarded;
        Detail("unit {}: interrupt record forwarded", m_unit);
        m_channel.Interrupt(m_unit, record);
    }
}

}  // namespace standin
