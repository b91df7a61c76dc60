#include "fleet/SerialClashWatch.h"

#include "log/Log.h"
#include "usb/DeviceDescription.h"
#include "usb/Event.h"
#include "usb/Factory.h"
#include "usb/USBMan.h"

namespace {

// The instrument: product type 32 on its main interface (kind 0).
constexpr int32_t kInstrumentProductType = 32;
constexpr int32_t kMainInterface = 0;

}  // namespace

CSerialClashWatch::CSerialClashWatch(Ondel::USB::CFactory& factory, Clash clash)
    : m_factory(factory), m_clash(std::move(clash))
{
    Connect(Ondel::USB::EVT_USB_DEVICE_ARRIVED, wxEventHandler(CSerialClashWatch::OnDeviceArrived));
    m_factory.Attach(this);
}

CSerialClashWatch::~CSerialClashWatch()
{
    m_factory.Detach(this);
}

void CSerialClashWatch::Follow(const std::string& serial, const std::string& location)
{
    m_followed[serial] = location;
}

// The streams after this watch in the chain may take the device: the list is looked at once they have.
void CSerialClashWatch::OnDeviceArrived(wxEvent& event)
{
    event.Skip();
    CallAfter([this] { Check(); });
}

void CSerialClashWatch::Check()
{
    for (const auto& [serial, location] : m_followed) {
        if (m_reported.count(serial) != 0 || !Clashes(serial, location))
            continue;
        m_reported.insert(serial);
        vlog::Warn("fleet: another instrument with the serial number {} is attached", serial);
        if (m_clash)
            m_clash(serial);
    }
}

bool CSerialClashWatch::Clashes(const std::string& serial, const std::string& location) const
{
    const Ondel::USB::CUSBMan& manager = *m_factory.GetManager();
    const Ondel::USB::DeviceFilter instrument(kInstrumentProductType, kMainInterface);
    int listed = 0;
    for (int32_t i = 0; i < manager.GetSlotCount(); ++i) {
        const Ondel::USB::CDeviceDescription* d = manager.GetDescription(static_cast<uint8_t>(i));
        if (d == nullptr || !instrument.Matches(*d) || d->GetSerialNumber() != serial)
            continue;
        if (!location.empty() && d->GetLocation() != location)
            return true;
        ++listed;
    }
    return listed > 1;
}
