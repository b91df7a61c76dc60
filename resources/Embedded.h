#pragma once
// The files compiled into the executable: the window layout, the logo it shows, the application icon and
// the OS image the tool installs.
#include <cstdint>
#include <span>

#include "platform/ResourceTable.h"

namespace resources {

std::span<const unsigned char> Layout();   // XRC document
std::span<const unsigned char> Logo();     // Windows BMP, 353 x 61, 8 bits per pixel
std::span<const unsigned char> AppIcon();  // Windows ICO with every size of the icon
std::span<const unsigned char> OsImage();  // the OS image, 12 MiB

// Type and identifier of the two resources the window looks up.
inline constexpr const char* kImageType = "BIN";
inline constexpr int kImageId = 101;
inline constexpr const char* kIconType = "ICON";
inline constexpr const char* kIconName = "APPICON";

// Every resource of the executable: "BIN" 101 (the OS image) and "ICON" "APPICON".
const platform::CResourceTable& Table();

}  // namespace resources
