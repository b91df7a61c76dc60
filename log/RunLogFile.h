#pragma once
// The file of a run's log, written so that it never costs the run anything: a write that fails (a full
// disk, a file-size limit, a folder that went read-only) stops the file and is kept as one problem for the
// front end to show; the file stops with a note of its own at its cap and when its disk's free space falls
// to the reserve that the history needs.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace vlog {

struct RunFileLimits
{
    std::uint64_t cap = 8u << 20;          // bytes of one run's log
    std::uint64_t reserve = 512u << 10;    // free bytes left on the disk for the history
    std::uint64_t checkEvery = 64u << 10;  // bytes written between looks at the free space
};

class CRunLogFile
{
public:
    // The free bytes on the disk holding the file (a seam for the tests); std::filesystem::space by default.
    using FreeSpace = std::function<std::uint64_t(const std::filesystem::path&)>;
    // Opens a file for appending by its name in the system's own form (the platform's,
    // platform/StateFolder.h); null with errno set when it cannot. The file's name in the narrow form by
    // default.
    using OpenFile = std::FILE* (*)(const std::filesystem::path&);

    CRunLogFile(std::filesystem::path path, RunFileLimits limits, FreeSpace freeSpace = {});
    ~CRunLogFile();
    CRunLogFile(const CRunLogFile&) = delete;
    CRunLogFile& operator=(const CRunLogFile&) = delete;

    // What the file is called in its problems: "log" by default.
    void SetName(std::string name) { m_name = std::move(name); }

    // How the file is opened; the default opener when null.
    void SetOpener(OpenFile open) { m_open = open; }

    // Opens (appends to) the file; false with the system's reason in `error`.
    bool Open(std::string& error);

    // Writes one line (which ends with a newline) unless the file has stopped.
    void Write(std::string_view line);
    void Flush();

    bool Stopped() const { return m_stopped; }
    std::uint64_t Written() const { return m_written; }

    // Why the file stopped when that is worth the user's attention (a failed write, a disk almost full),
    // once; empty otherwise and afterwards.
    std::string TakeProblem();

private:
    void StopWithNote(const std::string& note);
    void Fail(int error);

    std::filesystem::path m_path;
    RunFileLimits m_limits;
    FreeSpace m_freeSpace;
    OpenFile m_open = nullptr;
    std::FILE* m_file = nullptr;
    std::uint64_t m_written = 0;
    std::uint64_t m_nextCheck = 0;
    bool m_stopped = false;
    std::string m_problem;
    std::string m_name = "log";
};

// The system's text for a failed write, EFBIG (a file-size limit) named as such.
std::string WriteErrorText(int error);

}  // namespace vlog
