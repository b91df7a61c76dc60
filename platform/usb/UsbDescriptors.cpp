/*
 * Walks the descriptors by each one's own length byte and fills the layout from the first
 * interface descriptor and the endpoints that follow it.
 */
#include "platform/usb/UsbDescriptors.h"

namespace platform::usb {

namespace {

constexpr std::uint8_t kInterfaceDescriptor = 4;
constexpr std::uint8_t kEndpointDescriptor = 5;
constexpr std::uint8_t kBulk = 2;
constexpr std::uint8_t kInterrupt = 3;

void TakeEndpoint(const std::uint8_t* d, InterfaceLayout& layout)
{
    const std::uint8_t address = d[2];
    const std::uint8_t type = d[3] & 0x03;
    const bool in = (address & 0x80) != 0;
    // A slot still at 0 is free, so the first endpoint of each kind is kept and later ones are
    // ignored.
    if (type == kBulk && in && layout.bulkIn == 0)
        layout.bulkIn = address;
    else if (type == kBulk && !in && layout.bulkOut == 0)
        layout.bulkOut = address;
    else if (type == kInterrupt && in && layout.interruptIn == 0) {
        layout.interruptIn = address;
        layout.interruptSize = static_cast<std::uint16_t>(d[4] | (d[5] << 8));
    }
}

}  // namespace

bool ParseFirstInterface(const std::uint8_t* data, std::size_t length, InterfaceLayout& layout)
{
    bool found = false;
    std::size_t pos = 0;
    while (pos + 2 <= length) {
        const std::uint8_t size = data[pos];
        // A size of 0 would leave pos where it is and loop for ever.
        if (size < 2 || pos + size > length)
            break;
        const std::uint8_t* d = data + pos;
        if (d[1] == kInterfaceDescriptor && size >= 9) {
            // An alternate setting has an interface descriptor of its own, so it ends the walk
            // too.
            if (found)
                break;  // only the first interface
            found = true;
            layout.number = d[2];
            layout.stringIndex = d[8];
        } else if (d[1] == kEndpointDescriptor && size >= 7 && found) {
            TakeEndpoint(d, layout);
        }
        pos += size;
    }
    return found;
}

}  // namespace platform::usb
