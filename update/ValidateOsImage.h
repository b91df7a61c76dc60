#pragma once
// The check of the OS image resource that the window runs once at start-up: the region table, then the
// CAB-file container in region 0. It tells the user through IProgress and hands back the version and
// build that the image installs.
#include <cstdint>
#include <optional>

class IProgress;

struct ImageVersion
{
    uint16_t version = 0;
    uint16_t build = 0;
};

// On success shows the image's version on the OS line; on failure shows the error on the status line.
// Nothing outside [data, data + size) is read.
std::optional<ImageVersion> ValidateOsImage(const uint8_t* data, uint32_t size, IProgress* progress);
