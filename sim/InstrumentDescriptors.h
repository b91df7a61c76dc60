#pragma once
// The standard USB descriptors of the instrument.
#include "platform/usb/SetupPacket.h"
#include "sim/TimingProfile.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace sim {

// The same setup packet as the tool's: one definition of its byte form for both sides.
using SetupPacket = platform::usb::SetupPacket;

std::vector<std::uint8_t> DeviceDescriptor();
// Configuration, interface and the three endpoint descriptors; packet sizes follow the speed.
std::vector<std::uint8_t> ConfigurationDescriptor(UsbSpeed speed);
// Index 0 is the language table (0x0409); nullopt for an index without a string.
std::optional<std::vector<std::uint8_t>> StringDescriptor(std::uint8_t index, std::string_view serial);
// A string descriptor of `text` in UTF-16LE (8-bit characters widened).
std::vector<std::uint8_t> MakeStringDescriptor(std::string_view text);

}  // namespace sim
