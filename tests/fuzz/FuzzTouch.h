#pragma once
// What the fuzz targets do with what a parser hands back: read every byte of it, so that a reader that let
// garbage through shows up under the address and undefined-behaviour sanitizers.
#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

inline volatile std::uint32_t g_sink;

inline void Touch(std::uint32_t value)
{
    g_sink = g_sink + value;
}

inline void Touch(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < size; ++i)
        sum += data[i];
    Touch(sum);
}

inline void Touch(const std::string& text)
{
    Touch(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace fuzz
