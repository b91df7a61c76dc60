#pragma once
// One JSON value on one line of stdout, flushed at once so that a reader sees each as it comes.
#include <cstdio>

#include <nlohmann/json.hpp>

inline void PrintJsonLine(const nlohmann::json& value)
{
    const std::string line = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}
