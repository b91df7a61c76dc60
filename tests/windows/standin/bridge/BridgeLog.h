#pragma once
// The bridge's own log: one line per event on stderr, with the time; the lines of every transfer only
// with --verbose.
#include <string>
#include <utility>

#include <fmt/core.h>

namespace standin {

void SetVerbose(bool verbose);
bool IsVerbose();
void WriteLine(const std::string& text);

// A request kind, an arrival or a departure, a failure.
template <class... Args>
void Say(fmt::format_string<Args...> format, Args&&... args)
{
    WriteLine(fmt::format(format, std::forward<Args>(args)...));
}

// Every transfer (--verbose).
template <class... Args>
void Detail(fmt::format_string<Args...> format, Args&&... args)
{
    if (IsVerbose())
        WriteLine(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace standin
