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
    explicit CDeviceDescription(std::uint8_t slotIndex);

    // The description a port without stream gives: slot 255, all numbers 0, all texts empty.
    static const CDeviceDescription& Empty();

    // Names of interfaceKind, imageKind and buildType.
    std::array<std::string, 3> Describe() const;

    std::int32_t GetInterfaceKind() const { return interfaceKind_; }
    void SetInterfaceKind(std::int32_t v) { interfaceKind_ = v; }
    std::uint16_t GetInterfaceNumber() const { return interfaceNumber_; }
    void SetInterfaceNumber(std::uint16_t v) { interfaceNumber_ = v; }
    std::uint16_t GetValue0() const { return value0_; }
    void SetValue0(std::uint16_t v) { value0_ = v; }
    std::uint16_t GetValue1() const { return value1_; }
    void SetValue1(std::uint16_t v) { value1_ = v; }
    std::uint16_t GetImageKind() const { return imageKind_; }
    void SetImageKind(std::uint16_t v) { imageKind_ = v; }
    std::uint16_t GetBuildType() const { return buildType_; }
    void SetBuildType(std::uint16_t v) { buildType_ = v; }
    const std::string& GetInterfaceText() const { return interfaceText_; }
    void SetInterfaceText(const std::string& v) { interfaceText_ = v; }
    std::uint16_t GetVendorId() const { return vendorId_; }
    void SetVendorId(std::uint16_t v) { vendorId_ = v; }
    std::int32_t GetProductType() const { return productType_; }
    void SetProductType(std::int32_t v) { productType_ = v; }
    std::uint16_t GetVersion() const { return version_; }
    void SetVersion(std::uint16_t v) { version_ = v; }
    std::uint16_t GetBuild() const { return build_; }
    void SetBuild(std::uint16_t v) { build_ = v; }
    std::uint32_t GetMaxFrameSize() const { return maxFrameSize_; }
    void SetMaxFrameSize(std::uint32_t v) { maxFrameSize_ = v; }
    bool GetEventNotify() const { return eventNotify_; }
    void SetEventNotify(bool v) { eventNotify_ = v; }
    const std::string& GetInterfaceName() const { return interfaceName_; }
    void SetInterfaceName(const std::string& v) { interfaceName_ = v; }
    const std::string& GetManufacturer() const { return manufacturer_; }
    void SetManufacturer(const std::string& v) { manufacturer_ = v; }
    const std::string& GetProduct() const { return product_; }
    void SetProduct(const std::string& v) { product_ = v; }
    // Empty when the device did not tell one (SerialText shows that as "(unknown)"); the empty text until
    // the device is asked.
    const std::optional<std::string>& GetSerialNumber() const { return serialNumber_; }
    void SetSerialNumber(const std::optional<std::string>& v) { serialNumber_ = v; }
    // Where the device is plugged in, the same across its reboots: the bus and port chain of a real
    // device, the bus id on the virtual bus. Empty when unknown.
    const std::string& GetLocation() const { return location_; }
    void SetLocation(const std::string& v) { location_ = v; }
    std::uint8_t GetSlotIndex() const { return slotIndex_; }
    void SetSlotIndex(std::uint8_t v) { slotIndex_ = v; }
    bool GetExcluded() const { return excluded_; }
    void SetExcluded(bool v) { excluded_ = v; }

private:
    std::int32_t interfaceKind_ = -1;
    std::uint16_t interfaceNumber_ = 0;
    std::uint16_t value0_ = 0;
    std::uint16_t value1_ = 0;
    std::uint16_t imageKind_ = 0;
    std::uint16_t buildType_ = 0;
    std::string interfaceText_;
    std::uint16_t vendorId_ = 0;
    std::int32_t productType_ = -1;
    std::uint16_t version_ = 0;
    std::uint16_t build_ = 0;
    std::uint32_t maxFrameSize_ = 0;
    bool eventNotify_ = false;
    std::string interfaceName_;
    std::string manufacturer_;
    std::string product_;
    std::optional<std::string> serialNumber_ = std::string();
    std::string location_;
    std::uint8_t slotIndex_;
    bool excluded_ = false;
};

}  // namespace Ondel::USB
