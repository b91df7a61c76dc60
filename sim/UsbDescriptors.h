#pragma once
// The standard USB descriptors of the instrument and the setup packet of a control transfer.
#include "sim/TimingProfile.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace sim {

struct SetupPacket {
  std::uint8_t requestType = 0;
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
  std::uint16_t length = 0;

  // The eight bytes as they travel (16-bit fields little-endian).
  static SetupPacket FromBytes(const std::uint8_t* bytes);
  std::array<std::uint8_t, 8> ToBytes() const;
  bool IsIn() const { return (requestType & 0x80) != 0; }
};

std::vector<std::uint8_t> DeviceDescriptor();
// Configuration, interface and the three endpoint descriptors; packet sizes follow the speed.
std::vector<std::uint8_t> ConfigurationDescriptor(UsbSpeed speed);
// Index 0 is the language table (0x0409); nullopt for an index without a string.
std::optional<std::vector<std::uint8_t>> StringDescriptor(std::uint8_t index, std::string_view serial);
// A string descriptor of `text` in UTF-16LE (8-bit characters widened).
std::vector<std::uint8_t> MakeStringDescriptor(std::string_view text);

}  // namespace sim
