#pragma once
// The log of one run of a program: a file per run and, on request, stderr. Every layer writes to it with
// one line per event:
//
//     vlog::Debug("frame out {}, {} bytes: {}", name, length, result);
//
// Levels, lowest first: Trace (the bytes of every frame), Debug (every frame by name, the state changes of
// the protocol clients), Info (USB devices coming, going, opened and closed; the state changes of the update
// engine; what the window shows), Warn (failures of the USB layer and of the port, with the system's
// message), Error (a state machine meeting an event it has no step for).
//
// Until Start is called the log writes nothing and costs one relaxed atomic read per call: libraries and
// unit tests that never start it stay silent.
#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>

#include "log/RunLogFile.h"

namespace vlog {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Off = 5 };

// Where the files of a run go: the user's state folder as the platform names it (platform/StateFolder.h:
// RunLogFolder), empty when no folder can be named (`note` says why), and how a file there is opened.
struct RunFolder
{
    std::filesystem::path folder;
    std::string note;
    CRunLogFile::OpenFile open = nullptr;
};

// Starts the log of this run. Call it once near the top of main (or the application's OnInit), before any
// other thread starts, from any program:
//
//     const bool toFile = vlog::Start(platform::RunLogFolder(), "velmar-update", verbose);
//
// It opens a new file named <program>-YYYYmmdd-HHMMSS-<pid>.log (the start time in UTC, so the names sort by
// start) in the folder given (on Linux $XDG_STATE_HOME/velmar-update/, or ~/.local/state/velmar-update/ when
// XDG_STATE_HOME is unset or not an absolute path); missing folders are made with mode 0700. Of that
// program's files the ten newest are kept and older ones deleted. The file takes Debug and above; with
// verbose, Trace and above go to the file and to stderr. The file is bounded (log/RunLogFile.h): it stops
// with a note at its cap, when its disk is almost full and when a write fails; a file-size limit (SIGXFSZ) no
// longer ends the process. Returns false when no file could be opened: the reason goes to stderr once, and
// the log goes on without a file (to stderr when verbose), so the program runs on. Calling it again starts
// afresh.
bool Start(const RunFolder& where, std::string_view program, bool verbose);

// Start with the files in `folder`, opened by their narrow names (tests).
bool StartIn(const std::filesystem::path& folder, std::string_view program, bool verbose);

// Flushes and closes the log; nothing is written afterwards until the next Start. Programs need not call
// it (every line is flushed as it is written); tests do, to read the file and start again.
void Stop();

// Why this run's file stopped (a write that failed, a disk almost full), once: the front end shows it as a
// warning of its own at a moment it chooses. Empty when nothing new went wrong.
std::string TakeWriteProblem();

// The cap and the free-space reserve of the files started afterwards (tests).
void SetRunFileLimits(const RunFileLimits& limits);

// The recording of this run's conversations with instruments (docs/recording.md), beside its log with the
// extension .vvrec; kept and deleted with the log. Record appends one line (ending with a newline); the file
// is made by the first line and bounded like the log. Nothing is recorded when the run has no log file.
void Record(std::string_view line);
// Whether lines recorded now reach the recording's file.
bool Recording();
std::filesystem::path RecordingPath(const std::filesystem::path& logFile);

// The file of this run; empty before Start and when no file could be opened.
std::filesystem::path File();

namespace detail {
extern std::atomic<int> threshold;  // the lowest level any destination takes; Off when none
}

inline bool Enabled(Level level)
{
    return static_cast<int>(level) >= detail::threshold.load(std::memory_order_relaxed);
}

// Writes one line at the level (time, level and thread are added).
void Write(Level level, std::string_view text);

template <class... Args>
void Log(Level level, fmt::format_string<Args...> format, Args&&... args)
{
    if (Enabled(level))
        Write(level, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void Trace(fmt::format_string<Args...> format, Args&&... args)
{
    Log(Level::Trace, format, std::forward<Args>(args)...);
}

template <class... Args>
void Debug(fmt::format_string<Args...> format, Args&&... args)
{
    Log(Level::Debug, format, std::forward<Args>(args)...);
}

template <class... Args>
void Info(fmt::format_string<Args...> format, Args&&... args)
{
    Log(Level::Info, format, std::forward<Args>(args)...);
}

template <class... Args>
void Warn(fmt::format_string<Args...> format, Args&&... args)
{
    Log(Level::Warn, format, std::forward<Args>(args)...);
}

template <class... Args>
void Error(fmt::format_string<Args...> format, Args&&... args)
{
    Log(Level::Error, format, std::forward<Args>(args)...);
}

}  // namespace vlog
