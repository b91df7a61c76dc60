#pragma once
// Parses the program's arguments. Without any it asks for the window; --help and --version print and end
// the program, as does a usage error (message on stderr, exit code 2).
#include <optional>

#include "cli/Options.h"

struct ParseResult
{
    Options options;
    std::optional<int> exitNow;  // set when the program ends without running a command
};

ParseResult ParseCommandLine(int argc, const char* const* argv);
// main's own arguments: the console switched to UTF-8 output and the options taken in UTF-8 (any path, any
// user name), then parsed. The toolkit still gets argv as the C runtime gave it.
ParseResult ParseProgramCommandLine(int argc, char** argv);
