#pragma once
// The devices the manager has listed and not yet removed, in the order of listing.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Ondel::USB {

struct DriverListEntry
{
    std::string path;            // compared byte for byte
    std::string interfaceClass;  // the class it was found under
};

class CUSBDeviceDriverList
{
public:
    virtual ~CUSBDeviceDriverList() = default;

    void Add(const std::string& path);
    void SetInterfaceClass(std::uint16_t index, const std::string& interfaceClass);
    // Index of the first entry with the path; 0 when there is none.
    std::uint16_t IndexOf(const std::string& path) const;
    bool Contains(const std::string& path) const;
    // Removes the first entry with the path.
    void Remove(const std::string& path);
    std::uint16_t Count() const { return static_cast<std::uint16_t>(m_entries.size()); }
    const DriverListEntry& At(std::uint16_t index) const { return *m_entries.at(index); }

private:
    std::vector<std::unique_ptr<DriverListEntry>> m_entries;
};

}  // namespace Ondel::USB
