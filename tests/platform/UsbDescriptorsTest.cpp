// The driver's reading of configuration descriptors and its table of interface classes.
#include <gtest/gtest.h>

#include <vector>

#include "platform/usb/InterfaceClasses.h"
#include "platform/usb/UsbDescriptors.h"

namespace {

using namespace platform::usb;

// Feeds raw descriptor bytes to ParseFirstInterface and device identities to InterfaceClassOf, and
// compares the results with tables of expected values. This block is the well-formed input: 9 + 9
// + 3 × 7 = 39 bytes, the total given in its third byte. Each record starts with its own length
// and type, which is how a parser steps from one to the next.
const std::vector<std::uint8_t> kConfig = {
    9, 2, 39,   0, 1,  1,    0, 0x80, 50,  // configuration
    9, 4, 0,    0, 3,  0xFF, 0, 0,    4,   // interface 0, string 4
    7, 5, 0x81, 2, 0,  2,    0,            // bulk IN
    7, 5, 0x02, 2, 0,  2,    0,            // bulk OUT
    7, 5, 0x83, 3, 16, 0,    1,            // interrupt IN, 16 bytes
};

TEST(ParseFirstInterface, FindsTheInterfaceAndItsEndpoints)
{
    InterfaceLayout layout;
    ASSERT_TRUE(ParseFirstInterface(kConfig.data(), kConfig.size(), layout));
    EXPECT_EQ(layout.number, 0);
    EXPECT_EQ(layout.stringIndex, 4);
    // Bit 7 of an endpoint address marks IN, so 0x81 is IN endpoint 1 and 0x02 is OUT endpoint 2.
    EXPECT_EQ(layout.bulkIn, 0x81);
    EXPECT_EQ(layout.bulkOut, 0x02);
    EXPECT_EQ(layout.interruptIn, 0x83);
    // The packet size is little-endian: bytes 16, 0 give 16 + 0 × 256 = 16.
    EXPECT_EQ(layout.interruptSize, 16);
}

TEST(ParseFirstInterface, StopsAtMalformedLengthsWithoutReadingPastTheData)
{
    const struct
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool found;
        // Separate from `found`, because an interface can be accepted while its endpoint is not:
        // the endpoint cut short claims 7 bytes where 4 remain, giving true and 0. In the last
        // case 0x81 belongs to interface 1, so it must not be credited to interface 0.
        std::uint8_t bulkIn;
    } cases[] = {
        {"empty", {}, false, 0},
        {"zero length", {0, 2, 9, 4, 0, 0, 3, 0xFF, 0, 0, 4}, false, 0},
        {"runs past the end", {9, 2, 39, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0}, false, 0},
        {"endpoint cut short", {9, 4, 1, 0, 1, 0xFF, 0, 0, 0, 7, 5, 0x81, 2}, true, 0},
        {"endpoint before any interface", {7, 5, 0x81, 2, 0, 2, 0}, false, 0},
        {"second interface ignored",
         {9, 4, 0, 0, 0, 0xFF, 0, 0, 0, 9, 4, 1, 0, 1, 0xFF, 0, 0, 0, 7, 5, 0x81, 2, 0, 2, 0},
         true,
         0},
    };
    for (const auto& c : cases) {
        InterfaceLayout layout;
        EXPECT_EQ(ParseFirstInterface(c.bytes.data(), c.bytes.size(), layout), c.found) << c.name;
        // Checked after a failed parse too: the layout must then show no bulk IN endpoint.
        EXPECT_EQ(layout.bulkIn, c.bulkIn) << c.name;
    }
}

TEST(InterfaceClassOf, OneTableForTheFourClasses)
{
    const struct
    {
        std::uint16_t vendor;
        std::uint16_t product;
        std::vector<std::uint8_t> interfaces;
        std::string expected;
    } cases[] = {
        {kMakerVendorId, 32, {0xFF}, kClassGeneric},  // the instrument
        {kMakerVendorId, 1, {0xFF}, kClassAlpha},
        {kMakerVendorId, 2, {0xFF}, kClassBeta},
        {kMakerVendorId, 40, {0xDC}, kClassGenericTrace},  // a diagnostic interface
        {kMakerVendorId, 7, {}, kClassGeneric},
        {0x1234, 32, {0xFF}, ""},  // another maker's device is not ours
    };
    // The vendor decides first, since product 32 with class 0xFF is generic only under
    // kMakerVendorId. Products 1 and 2 have classes of their own, and an empty interface list
    // still yields the generic class.
    for (const auto& c : cases) {
        UsbDeviceInfo device;
        device.vendorId = c.vendor;
        device.productId = c.product;
        device.interfaceClasses = c.interfaces;
        EXPECT_EQ(InterfaceClassOf(device), c.expected) << c.product;
    }
}

}  // namespace
