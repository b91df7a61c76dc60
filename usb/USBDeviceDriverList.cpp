/*
 * Keeps the listed devices in a vector searched from the front, so of two entries with the same
 * path the first one answers. Removing an entry moves the later ones down, so an index holds only
 * until the next removal.
 */
#include "usb/USBDeviceDriverList.h"

#include <algorithm>

namespace Ondel::USB {

void CUSBDeviceDriverList::Add(const std::string& path)
{
    entries_.push_back(std::make_unique<DriverListEntry>(DriverListEntry{path, {}}));
}

void CUSBDeviceDriverList::SetInterfaceClass(std::uint16_t index, const std::string& interfaceClass)
{
    // An index past the end is ignored.
    if (index < entries_.size())
        entries_[index]->interfaceClass = interfaceClass;
}

std::uint16_t CUSBDeviceDriverList::IndexOf(const std::string& path) const
{
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i]->path == path)
            return static_cast<std::uint16_t>(i);
    // 0 is also the first entry's index; Contains tells the two cases apart.
    return 0;
}

bool CUSBDeviceDriverList::Contains(const std::string& path) const
{
    return std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) { return e->path == path; });
}

void CUSBDeviceDriverList::Remove(const std::string& path)
{
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e->path == path; });
    if (it != entries_.end())
        entries_.erase(it);
}

}  // namespace Ondel::USB
