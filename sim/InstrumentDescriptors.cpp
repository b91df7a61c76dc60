/*
 * Assembles the instrument's USB descriptors as byte vectors in the little-endian, unpadded layout
 * that the bus expects. The device and interface descriptors refer to their texts by index, and
 * StringDescriptor answers for the same index constants, so both sides must change together.
 */
#include "sim/InstrumentDescriptors.h"

#include "sim/Identity.h"

namespace sim {

namespace {
// Low byte first: 0x0200 goes out as 00 02.
void Put16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutEndpoint(std::vector<std::uint8_t>& out, std::uint8_t address, std::uint8_t type,
                 std::uint16_t packet, std::uint8_t interval)
{
    // 7 is the descriptor's own length: these four bytes, two for the packet size and one for the
    // interval.
    out.insert(out.end(), {7, 5, address, type});
    Put16(out, packet);
    out.push_back(interval);
}
}  // namespace

std::vector<std::uint8_t> DeviceDescriptor()
{
    std::vector<std::uint8_t> d{18, 1};
    Put16(d, 0x0200);              // USB 2.0
    d.insert(d.end(), {0, 0, 0});  // class given per interface
    d.push_back(64);               // endpoint 0 packet size
    Put16(d, kVendorId);
    Put16(d, kProductId);
    Put16(d, kBcdDevice);
    d.insert(d.end(), {kStringManufacturer, kStringProduct, kStringSerial, 1});
    return d;
}

std::vector<std::uint8_t> ConfigurationDescriptor(UsbSpeed speed)
{
    const std::uint16_t bulkPacket = speed == UsbSpeed::High ? 512 : 64;
    // Interrupt interval: 10 ms at full speed; 2^(7-1) micro-frames = 8 ms at high speed.
    const std::uint8_t interval = speed == UsbSpeed::High ? 7 : 10;
    // Bytes 2 and 3 hold the total length and stay zero until everything is appended. 0x80 means
    // bus powered, and 50 counts units of 2 mA, so 100 mA.
    std::vector<std::uint8_t> d{9, 2, 0, 0, 1, 1, 0, 0x80, 50};
    // The 3 is the number of endpoints and must match the PutEndpoint calls below; 0xFF is the
    // vendor-specific class.
    d.insert(d.end(), {9, 4, 0, 0, 3, 0xFF, 0, 0, kStringInterface});
    PutEndpoint(d, kEndpointBulkIn, 2, bulkPacket, 0);
    PutEndpoint(d, kEndpointBulkOut, 2, bulkPacket, 0);
    PutEndpoint(d, kEndpointInterruptIn, 3, kInterruptRecordSize, interval);
    // The total covers all the parts: 9 + 9 + 3 * 7 = 39, giving 39 and 0 here.
    d[2] = static_cast<std::uint8_t>(d.size());
    d[3] = static_cast<std::uint8_t>(d.size() >> 8);
    return d;
}

std::vector<std::uint8_t> MakeStringDescriptor(std::string_view text)
{
    // The length must fit one byte: 126 characters give 2 + 252 = 254, while 127 would give 256
    // and wrap to 0.
    if (text.size() > 126)
        text = text.substr(0, 126);
    std::vector<std::uint8_t> d{static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
    for (char c : text) {
        d.push_back(static_cast<std::uint8_t>(c));
        d.push_back(0);
    }
    return d;
}

std::optional<std::vector<std::uint8_t>> StringDescriptor(std::uint8_t index, std::string_view serial)
{
    switch (index) {
    case 0: return std::vector<std::uint8_t>{4, 3, 0x09, 0x04};
    case kStringManufacturer: return MakeStringDescriptor(kManufacturer);
    case kStringProduct: return MakeStringDescriptor(kProduct);
    case kStringSerial: return MakeStringDescriptor(serial);
    case kStringInterface: return MakeStringDescriptor(kInterfaceName);
    default: return std::nullopt;
    }
}

}  // namespace sim
