#pragma once
// UTF-16, the system's text, to UTF-8, the program's text. An unpaired surrogate becomes U+FFFD.
#include <string>
#include <string_view>

namespace platform::win32 {

std::string ToUtf8(std::wstring_view text);

}  // namespace platform::win32
