#pragma once
// What the system knows of one listed device; one per occupied device slot.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace Ondel::USB {

// A serial number as it is shown, logged and written: the device's own, or "(unknown)" when it has none.
std::string SerialText(const std::optional<std::string>& serial);

class CDeviceDescription
{
public:
    // Explicit, so a bare number is never taken for a description by accident.
    explicit CDeviceDescription(std::uint8_t slotIndex);

    // The description a port without stream gives: slot 255, all numbers 0, all texts empty.
    static const CDeviceDescription& Empty();

    // Names of interfaceKind, imageKind and buildType.
    std::array<std::string, 3> Describe() const;

    std::int32_t GetInterfaceKind() const { return m_interfaceKind; }
    void SetInterfaceKind(std::int32_t v) { m_interfaceKind = v; }
    std::uint16_t GetInterfaceNumber() const { return m_interfaceNumber; }
    void SetInterfaceNumber(std::uint16_t v) { m_interfaceNumber = v; }
    std::uint16_t GetValue0() const { return m_value0; }
    void SetValue0(std::uint16_t v) { m_value0 = v; }
    std::uint16_t GetValue1() const { return m_value1; }
    void SetValue1(std::uint16_t v) { m_value1 = v; }
    std::uint16_t GetImageKind() const { return m_imageKind; }
    void SetImageKind(std::uint16_t v) { m_imageKind = v; }
    std::uint16_t GetBuildType() const { return m_buildType; }
    void SetBuildType(std::uint16_t v) { m_buildType = v; }
    const std::string& GetInterfaceText() const { return m_interfaceText; }
    void SetInterfaceText(const std::string& v) { m_interfaceText = v; }
    std::uint16_t GetVendorId() const { return m_vendorId; }
    void SetVendorId(std::uint16_t v) { m_vendorId = v; }
    std::int32_t GetProductType() const { return m_productType; }
    void SetProductType(std::int32_t v) { m_productType = v; }
    std::uint16_t GetVersion() const { return m_version; }
    void SetVersion(std::uint16_t v) { m_version = v; }
    std::uint16_t GetBuild() const { return m_build; }
    void SetBuild(std::uint16_t v) { m_build = v; }
    std::uint32_t GetMaxFrameSize() const { return m_maxFrameSize; }
    void SetMaxFrameSize(std::uint32_t v) { m_maxFrameSize = v; }
    bool GetEventNotify() const { return m_eventNotify; }
    void SetEventNotify(bool v) { m_eventNotify = v; }
    const std::string& GetInterfaceName() const { return m_interfaceName; }
    void SetInterfaceName(const std::string& v) { m_interfaceName = v; }
    const std::string& GetManufacturer() const { return m_manufacturer; }
    void SetManufacturer(const std::string& v) { m_manufacturer = v; }
    const std::string& GetProduct() const { return m_product; }
    void SetProduct(const std::string& v) { m_product = v; }
    // Empty when the device did not tell one (SerialText shows that as "(unknown)"); the empty text until
    // the device is asked.
    const std::optional<std::string>& GetSerialNumber() const { return m_serialNumber; }
    void SetSerialNumber(const std::optional<std::string>& v) { m_serialNumber = v; }
    // Where the device is plugged in, the same across its reboots: the bus and port chain of a real
    // device, the bus id on the virtual bus. Empty when unknown.
    const std::string& GetLocation() const { return m_location; }
    void SetLocation(const std::string& v) { m_location = v; }
    std::uint8_t GetSlotIndex() const { return m_slotIndex; }
    void SetSlotIndex(std::uint8_t v) { m_slotIndex = v; }
    bool GetExcluded() const { return m_excluded; }
    void SetExcluded(bool v) { m_excluded = v; }

private:
    std::int32_t m_interfaceKind = -1;
    std::uint16_t m_interfaceNumber = 0;
    std::uint16_t m_value0 = 0;
    std::uint16_t m_value1 = 0;
    std::uint16_t m_imageKind = 0;
    std::uint16_t m_buildType = 0;
    std::string m_interfaceText;
    std::uint16_t m_vendorId = 0;
    std::int32_t m_productType = -1;
    std::uint16_t m_version = 0;
    std::uint16_t m_build = 0;
    std::uint32_t m_maxFrameSize = 0;
    bool m_eventNotify = false;
    std::string m_interfaceName;
    std::string m_manufacturer;
    std::string m_product;
    std::optional<std::string> m_serialNumber = std::string();
    std::string m_location;
    std::uint8_t m_slotIndex;
    bool m_excluded = false;
};

}  // namespace Ondel::USB
