#pragma once
// What the command line's exit code tells a script.

enum class ExitCode : int {
    Done = 0,          // the command did its job
    UpdateFailed = 1,  // the update started and failed; the text says why
    Usage = 2,         // wrong usage: an unknown option, a missing --yes without a terminal, ...
    NoInstrument = 3,  // no instrument, the one named is not there, or several and none named
    BadImage = 4,      // the image is missing, unreadable or fails a container check
    Interrupted = 5,   // stopped by Ctrl-C twice or SIGTERM
};

inline int ToInt(ExitCode code)
{
    return static_cast<int>(code);
}
