#pragma once
// Texts that come from outside (an instrument's serial number, the virtual bus's device ids, the fields of
// the history file) as they may reach a terminal: control characters and bytes that are not UTF-8 become
// '?', so nothing can move the cursor, clear the screen or change the terminal's state.
#include <string>

std::string Printable(const std::string& text);
