#pragma once
// What the command line asked for, as the parser leaves it.
#include <string>

enum class Command { Window, List, Update, ImageInfo, History };

struct Options
{
    Command command = Command::Window;
    bool json = false;     // machine-readable output on stdout
    bool yes = false;      // update without asking
    bool verbose = false;  // the log on stderr
    std::string serial;    // empty: the only instrument attached
    std::string image;     // empty: the embedded image
};
