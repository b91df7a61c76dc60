#pragma once
// What the command line asked for, as the parser leaves it.
#include <string>
#include <vector>

enum class Command { Window, List, Update, ImageInfo, History, Report };

struct Options
{
    Command command = Command::Window;
    bool json = false;                     // machine-readable output on stdout
    bool yes = false;                      // update without asking
    bool verbose = false;                  // the log on stderr
    bool all = false;                      // update: every instrument attached, at once
    std::vector<std::string> serials;      // update: the instruments named; none: the only one attached
    std::string image;                     // empty: the embedded image
    bool reinstall = false;                // update: also an instrument that already runs the image
    bool allowOlder = false;               // update: also an image older than the OS an instrument runs
    bool allowUnsigned = false;            // update: also an image file without a trusted signature
    std::vector<std::string> trustedKeys;  // public key files trusted beside the built-in keys
    std::string output;                    // report: the archive's path; empty: one in the state folder
    bool listOnly = false;                 // report --list: what would go in, nothing written
};

// Several instruments at once: --all, or --serial given more than once.
inline bool IsFleetUpdate(const Options& options)
{
    return options.all || options.serials.size() > 1;
}
