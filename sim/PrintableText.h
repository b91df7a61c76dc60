#pragma once
// Text that came from a client (a bus id, a display text) made safe for a terminal or a log file: printable
// ASCII stays, a backslash is doubled, every other byte becomes \xNN, so no escape sequence reaches the
// reader and the bytes can still be told apart.
#include <string>
#include <string_view>

namespace sim {

std::string PrintableText(std::string_view text);

}  // namespace sim
