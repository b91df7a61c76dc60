#include "usb/USBDeviceDriverList.h"

#include <algorithm>

namespace Ondel::USB {

void CUSBDeviceDriverList::Add(const std::string& path)
{
    m_entries.push_back(std::make_unique<DriverListEntry>(DriverListEntry{path, {}}));
}

void CUSBDeviceDriverList::SetInterfaceClass(std::uint16_t index, const std::string& interfaceClass)
{
    if (index < m_entries.size())
        m_entries[index]->interfaceClass = interfaceClass;
}

std::uint16_t CUSBDeviceDriverList::IndexOf(const std::string& path) const
{
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i]->path == path)
            return static_cast<std::uint16_t>(i);
    return 0;
}

bool CUSBDeviceDriverList::Contains(const std::string& path) const
{
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e->path == path; });
}

void CUSBDeviceDriverList::Remove(const std::string& path)
{
    auto it =
        std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e->path == path; });
    if (it != m_entries.end())
        m_entries.erase(it);
}

}  // namespace Ondel::USB
