#include "usb/DeviceQuery.h"

#include <cerrno>

#include "platform/usb/DriverRequestCodes.h"
#include "usb/DeviceDescription.h"
#include "usb/DeviceIdentifier.h"
#include "usb/DriverRequests.h"
#include "usb/PortSlot.h"

namespace Ondel::USB {

namespace {

constexpr const char* kOldDriverPrefix = "ORVANUSB";
// The smallest frame on the link: a 16-byte header and the 2-byte CRC.
constexpr std::uint32_t kSmallestFrame = 18;

// The largest frame the device reports, as the tool can use it: never beyond the slot's transfer buffers,
// and 0 (no frame can be sent) when the device claims less than the smallest frame.
std::uint32_t UsableFrameSize(std::uint32_t reported)
{
    if (reported < kSmallestFrame)
        return 0;
    return reported < kSlotBufferSize ? reported : kSlotBufferSize;
}

}  // namespace

void DeviceAnswers::Describe(CDeviceDescription& description) const
{
    description.SetManufacturer(manufacturer);
    description.SetProduct(product);
    description.SetInterfaceName(interfaceName);
    description.SetSerialNumber(serialNumber);
    description.SetInterfaceText(interfaceText);
    description.SetVendorId(vendorId);
    description.SetProductType(productType);
    description.SetInterfaceNumber(interfaceNumber);
    description.SetInterfaceKind(interfaceKind);
    description.SetVersion(version);
    description.SetBuild(build);
    description.SetImageKind(imageKind);
    description.SetBuildType(buildType);
    description.SetValue0(value0);
    description.SetValue1(value1);
    description.SetMaxFrameSize(UsableFrameSize(maxFrameSize));
    description.SetEventNotify(eventNotify);
}

int CDeviceQuery::Ask(DeviceAnswers& answers)
{
    std::string driverName;
    const int named = GetDriverName(m_device, driverName);
    Took(named, "the driver's name", true);
    if (named != 0 || driverName.rfind(kOldDriverPrefix, 0) == 0)
        return named;
    using namespace platform::usb;
    std::uint16_t vid = 0, pid = 0;
    if (Answered(GetDeviceIds(m_device, vid, pid), "the device descriptor", true)) {
        answers.vendorId = vid;
        answers.productType = pid;
    }
    AskString(IOCTL_GET_MANUFACTURER_INDEX, "the manufacturer string", false, answers.manufacturer);
    AskString(IOCTL_GET_PRODUCT_INDEX, "the product string", false, answers.product);
    AskString(IOCTL_GET_INTERFACE_INDEX, "the interface string", false, answers.interfaceName);
    AskInterface(answers);
    Answered(VendorDevice32(m_device, 8, answers.maxFrameSize), "vendor device request 8", true);
    Answered(VendorDevice16(m_device, 4, answers.version), "vendor device request 4", true);
    Answered(VendorDevice16(m_device, 5, answers.build), "vendor device request 5", true);
    AskString(IOCTL_GET_SERIAL_NUMBER_INDEX, "the serial-number string", true, answers.serialNumber);
    Answered(VendorDevice16(m_device, 2, answers.imageKind), "vendor device request 2", true);
    Answered(VendorDevice16(m_device, 3, answers.buildType), "vendor device request 3", false);
    Answered(VendorDevice16(m_device, 1, answers.value1), "vendor device request 1", false);
    Answered(VendorDevice16(m_device, 0, answers.value0), "vendor device request 0", false);
    return named;
}

void CDeviceQuery::AskInterface(DeviceAnswers& answers)
{
    std::uint16_t number = 0;
    if (!Answered(GetInterfaceNumber(m_device, number), "the interface number", true))
        return;
    answers.interfaceNumber = number;
    Answered(VendorInterface16(m_device, 9, number, answers.interfaceKind), "vendor interface request 9",
             true);
    std::string text;
    if (Answered(VendorInterfaceText(m_device, 6, number, text), "vendor interface request 6", false))
        answers.interfaceText = text;
}

bool CDeviceQuery::Took(int error, const char* what, bool essential)
{
    if (error == 0)
        return true;
    if (m_tried.failed++ == 0) {
        m_tried.firstFailed = what;
        m_tried.firstError = error;
    }
    const bool unanswered = error == ETIMEDOUT;
    m_tried.unanswered += unanswered ? 1 : 0;
    m_tried.essentialMissing = m_tried.essentialMissing || essential;
    m_essentialUnanswered = m_essentialUnanswered || (essential && unanswered);
    return false;
}

bool CDeviceQuery::Answered(int error, const char* what, bool essential)
{
    const bool ok = Took(error, what, essential);
    m_tried.answered = m_tried.answered || ok;
    return ok;
}

template <class Text>
void CDeviceQuery::AskString(std::uint32_t code, const char* what, bool essential, Text& into)
{
    std::uint8_t index = 0;
    std::string text;
    int error = GetStringIndex(m_device, code, index);
    if (error == 0)
        error = GetStringDescriptor(m_device, index, text);
    if (Answered(error, what, essential))
        into = text;
}

}  // namespace Ondel::USB
