// libFuzzer target: what a device says about itself before it is used. The input is cut into answers:
//   - the first answer is a configuration descriptor for the interface walk;
//   - the others answer, in turn, every device request of the identification (driver name, string indexes,
//     interface number, device descriptor, string descriptors, vendor numbers and texts) through a device
//     file that returns them.
// An answer is a length byte and that many bytes; a length byte of 0xFF fails the request with EIO. An
// answer longer than the request's buffer is cut to it, as the driver does.
#include "platform/DeviceFile.h"
#include "platform/usb/DriverRequestCodes.h"
#include "platform/usb/UsbDescriptors.h"
#include "tests/fuzz/FuzzTouch.h"
#include "usb/DriverRequests.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Hands out the input one answer at a time; empty answers once it is used up.
class CAnswers
{
public:
    CAnswers(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    // Next answer into a buffer of exactly its size; false when the request is to fail.
    bool Next(std::vector<std::uint8_t>& answer)
    {
        answer.clear();
        if (m_pos >= m_size)
            return true;
        const std::uint8_t length = m_data[m_pos++];
        if (length == 0xFF)
            return false;
        const std::size_t n = std::min<std::size_t>(length, m_size - m_pos);
        answer.assign(m_data + m_pos, m_data + m_pos + n);
        m_pos += n;
        return true;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

class CAnsweringDevice : public platform::CDeviceFile
{
public:
    explicit CAnsweringDevice(CAnswers& answers) : m_answers(answers) {}

    int Read(std::uint8_t*, std::size_t, platform::CIoRecord&) override { return EIO; }
    int Write(const std::uint8_t*, std::size_t, platform::CIoRecord&) override { return EIO; }
    void CancelIo() override {}

    int Control(std::uint32_t, const void*, std::size_t, void* output, std::size_t outputLength,
                std::size_t& returned) override
    {
        returned = 0;
        std::vector<std::uint8_t> answer;
        if (!m_answers.Next(answer))
            return EIO;
        returned = std::min(answer.size(), outputLength);
        if (returned > 0)
            std::memcpy(output, answer.data(), returned);
        return 0;
    }

private:
    CAnswers& m_answers;
};

void WalkConfiguration(CAnswers& answers)
{
    std::vector<std::uint8_t> descriptor;
    answers.Next(descriptor);
    platform::usb::InterfaceLayout layout;
    if (platform::usb::ParseFirstInterface(descriptor.data(), descriptor.size(), layout))
        fuzz::Touch(layout.number + layout.stringIndex + layout.bulkIn + layout.bulkOut + layout.interruptIn +
                    layout.interruptSize);
}

void Identify(CAnswers& answers)
{
    namespace usb = Ondel::USB;
    using namespace platform::usb;
    CAnsweringDevice device(answers);
    std::string text;
    std::uint8_t index = 0;
    std::uint16_t a = 0, b = 0;
    std::uint32_t wide = 0;
    std::uint8_t record[16];
    std::uint32_t returned = 0;
    if (usb::GetDriverName(device, text) == 0)
        fuzz::Touch(text);
    for (std::uint32_t code : {IOCTL_GET_MANUFACTURER_INDEX, IOCTL_GET_PRODUCT_INDEX,
                               IOCTL_GET_SERIAL_NUMBER_INDEX, IOCTL_GET_INTERFACE_INDEX})
        if (usb::GetStringIndex(device, code, index) == 0) {
            fuzz::Touch(index);
            if (usb::GetStringDescriptor(device, index, text) == 0)
                fuzz::Touch(text);
        }
    if (usb::GetInterfaceNumber(device, a) == 0)
        fuzz::Touch(a);
    if (usb::GetDeviceIds(device, a, b) == 0)
        fuzz::Touch(a + b);
    if (usb::VendorDevice16(device, 1, a) == 0)
        fuzz::Touch(a);
    if (usb::VendorDevice32(device, 2, wide) == 0)
        fuzz::Touch(wide);
    if (usb::VendorInterface16(device, 3, 0, a) == 0)
        fuzz::Touch(a);
    if (usb::VendorInterfaceText(device, 4, 0, text) == 0)
        fuzz::Touch(text);
    if (usb::ReadInterruptRecord(device, record, returned) == 0)
        fuzz::Touch(record, std::min<std::uint32_t>(returned, sizeof record));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CAnswers answers(data, size);
    WalkConfiguration(answers);
    Identify(answers);
    return 0;
}
