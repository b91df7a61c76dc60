#pragma once
// The fleet's duplicate check, held through the update: after each device arrival it looks for an instrument
// with the serial number of one it follows that is not that one (listed somewhere the followed one is not
// plugged in; where that place is unknown, a second one listed beside it), and reports the clash once per
// serial number, on the GUI thread, after the arrival has gone its way along the factory's chain.
#include <functional>
#include <map>
#include <set>
#include <string>

#include <wx/event.h>

namespace Ondel::USB {
class CFactory;
}

class CSerialClashWatch : public wxEvtHandler
{
public:
    using Clash = std::function<void(const std::string& serial)>;

    // Joins the factory's chain, which must outlive the watch.
    CSerialClashWatch(Ondel::USB::CFactory& factory, Clash clash);
    ~CSerialClashWatch() override;
    CSerialClashWatch(const CSerialClashWatch&) = delete;
    CSerialClashWatch& operator=(const CSerialClashWatch&) = delete;

    // Follows the instrument with this serial number plugged in at `location` (empty when unknown).
    void Follow(const std::string& serial, const std::string& location);
    // Looks at the device list now (each arrival has it done).
    void Check();

private:
    void OnDeviceArrived(wxEvent& event);
    bool Clashes(const std::string& serial, const std::string& location) const;

    Ondel::USB::CFactory& m_factory;
    Clash m_clash;
    std::map<std::string, std::string> m_followed;  // serial number -> location
    std::set<std::string> m_reported;
};
