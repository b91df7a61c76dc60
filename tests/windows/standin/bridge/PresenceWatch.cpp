#include "tests/windows/standin/bridge/PresenceWatch.h"

#include <cstdio>
#include <vector>

#include "platform/DeviceRegistry.h"
#include "platform/usb/InterfaceClasses.h"
#include "tests/windows/standin/bridge/BridgeLog.h"

namespace standin {

namespace {

const char* const kClasses[] = {platform::usb::kClassGeneric, platform::usb::kClassGenericTrace,
                                platform::usb::kClassBeta, platform::usb::kClassAlpha};

std::vector<Instrument> PresentInstruments()
{
    platform::CDeviceRegistry& registry = platform::CDeviceRegistry::Instance();
    std::vector<Instrument> present;
    for (const char* interfaceClass : kClasses)
        for (const std::string& path : registry.List(interfaceClass)) {
            const std::string location = registry.LocationOf(path);
            if (!location.empty())
                present.push_back({path, interfaceClass, location});
        }
    return present;
}

void PutLittleEndian(std::uint8_t* at, unsigned long value, int size)
{
    for (int i = 0; i < size; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

bool GuidBytes(const std::string& text, std::uint8_t (&bytes)[16])
{
    unsigned long data1 = 0;
    unsigned data2 = 0, data3 = 0, data4[8] = {};
    char end = 0;
    const int n = std::sscanf(text.c_str(), "{%8lx-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%c", &data1, &data2,
                              &data3, &data4[0], &data4[1], &data4[2], &data4[3], &data4[4], &data4[5],
                              &data4[6], &data4[7], &end);
    // Eleven hex fields and the closing brace make 12 conversions; a text cut short fails here,
    // before bytes is touched.
    if (n != 12 || end != '}')
        return false;
    // The first three fields are stored low byte first, the last eight bytes in text order:
    // {CB3ED981-6125-4047-BC2A-... becomes 81 D9 3E CB, 25 61, 47 40, BC 2A and so on.
    PutLittleEndian(bytes, data1, 4);
    PutLittleEndian(bytes + 4, data2, 2);
    PutLittleEndian(bytes + 6, data3, 2);
    for (int i = 0; i < 8; ++i)
        bytes[8 + i] = static_cast<std::uint8_t>(data4[i]);
    return true;
}

void CPresenceWatch::Tell(const PresenceChange& change)
{
    const Instrument& instrument = change.instrument;
    std::uint8_t guid[16] = {};
    if (change.present && !GuidBytes(instrument.interfaceClass, guid)) {
        Say("unit {}: {} has no interface class the driver can take ({})", change.unit, instrument.path,
            instrument.interfaceClass);
        return;
    }
    Say("unit {}: presence {}: {} ({}, {})", change.unit, change.present ? 1 : 0, instrument.path,
        instrument.location, instrument.interfaceClass);
    m_channel.Presence(change.unit, change.present, guid);
}

void CPresenceWatch::Scan()
{
    for (const PresenceChange& change : m_units.Update(PresentInstruments()))
        Tell(change);
}

void CPresenceWatch::Start(HANDLE stop)
{
    m_thread = std::thread([this, stop] {
        while (WaitForSingleObject(stop, kScanIntervalMs) == WAIT_TIMEOUT)
            Scan();
    });
}

void CPresenceWatch::Join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void CPresenceWatch::WithdrawAll()
{
    for (const PresenceChange& change : m_units.Update({}))
        Tell(change);
}

}  // namespace standin
