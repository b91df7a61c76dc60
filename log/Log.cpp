#include "log/Log.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "log/RunFiles.h"
#include "log/RunLogFile.h"

namespace vlog {

namespace detail {
std::atomic<int> threshold{static_cast<int>(Level::Off)};
}

namespace {

constexpr std::size_t kRunsKept = 10;
constexpr const char* kPattern = "%Y-%m-%d %H:%M:%S.%f %-5l [%t] %v";

// The log of the process. It is never destroyed: threads and static destructors may log up to the end.
struct LogState
{
    std::mutex mutex;
    std::shared_ptr<spdlog::logger> logger;
    std::filesystem::path file;
    std::shared_ptr<CRunLogFile> runFile;
    RunFileLimits limits;
    CRunLogFile::OpenFile open = nullptr;    // how this run's files are opened
    std::unique_ptr<CRunLogFile> recording;  // opened by the first line recorded
    bool recordingTried = false;
    bool problemTold = false;
};

constexpr std::uint64_t kRecordingCap = 16u << 20;  // many updates of a window's long run

LogState& State()
{
    static LogState* state = new LogState;
    return *state;
}

spdlog::level::level_enum ToSpdlog(Level level)
{
    switch (level) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
    case Level::Off: break;
    }
    return spdlog::level::off;
}

// The run's file as a sink: spdlog formats, the file writes and never throws.
class CRunFileSink : public spdlog::sinks::base_sink<spdlog::details::null_mutex>
{
public:
    explicit CRunFileSink(std::shared_ptr<CRunLogFile> file) : m_file(std::move(file)) {}

protected:
    void sink_it_(const spdlog::details::log_msg& message) override
    {
        spdlog::memory_buf_t line;
        formatter_->format(message, line);
        m_file->Write(std::string_view(line.data(), line.size()));
    }
    void flush_() override { m_file->Flush(); }

private:
    std::shared_ptr<CRunLogFile> m_file;
};

// Opens this run's file in the folder and deletes old runs; null with the reason in `error`.
std::shared_ptr<CRunLogFile> OpenRunFile(const RunFolder& where, std::string_view program,
                                         const RunFileLimits& limits, std::filesystem::path& file,
                                         std::string& error)
{
    const std::filesystem::path& folder = where.folder;
    error = MakeFolder(folder);
    if (folder.empty())
        error = "no state folder (" + where.note + ")";
    if (!error.empty())
        return nullptr;
    file = folder / RunFileName(program, std::time(nullptr), static_cast<long>(getpid()));
    auto runFile = std::make_shared<CRunLogFile>(file, limits);
    runFile->SetOpener(where.open);
    if (!runFile->Open(error)) {
        file.clear();
        return nullptr;
    }
    DeleteOldRuns(folder, program, kRunsKept, file);
    return runFile;
}

// A file-size limit must not end the program halfway through an update: the write fails with EFBIG
// instead, and the file that met it stops as on a full disk.
void IgnoreFileSizeLimit()
{
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

std::shared_ptr<spdlog::logger> MakeLogger(std::string_view program,
                                           const std::vector<spdlog::sink_ptr>& sinks)
{
    auto logger = std::make_shared<spdlog::logger>(FileNamePart(program), sinks.begin(), sinks.end());
    logger->set_pattern(kPattern);
    logger->flush_on(spdlog::level::trace);  // a run that ends abruptly keeps every line written
    logger->set_error_handler([](const std::string&) {});  // nothing of the log's own reaches the terminal
    return logger;
}

}  // namespace

bool StartIn(const std::filesystem::path& folder, std::string_view program, bool verbose)
{
    return Start(RunFolder{folder, {}, nullptr}, program, verbose);
}

bool Start(const RunFolder& where, std::string_view program, bool verbose)
{
    Stop();
    IgnoreFileSizeLimit();
    const Level level = verbose ? Level::Trace : Level::Debug;
    std::vector<spdlog::sink_ptr> sinks;
    std::filesystem::path file;
    std::string error;
    RunFileLimits limits;
    {
        std::lock_guard lock(State().mutex);
        limits = State().limits;
    }
    std::shared_ptr<CRunLogFile> runFile = OpenRunFile(where, program, limits, file, error);
    if (runFile)
        sinks.push_back(std::make_shared<CRunFileSink>(runFile));
    if (verbose)
        sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_st>());
    if (!sinks.empty()) {
        auto logger = MakeLogger(program, sinks);
        logger->set_level(ToSpdlog(level));
        LogState& state = State();
        std::lock_guard lock(state.mutex);
        state.logger = std::move(logger);
        state.file = file;
        state.runFile = runFile;
        state.open = where.open;
        detail::threshold = static_cast<int>(level);
    }
    Info("{} started, process {}, log {}", FileNamePart(program), getpid(),
         file.empty() ? std::string("on stderr") : file.string());
    if (file.empty() && verbose)
        Warn("no log file: {}", error);
    else if (file.empty())
        std::fprintf(stderr, "%s: no log file: %s\n", FileNamePart(program).c_str(), error.c_str());
    return !file.empty();
}

void Stop()
{
    LogState& state = State();
    std::lock_guard lock(state.mutex);
    detail::threshold = static_cast<int>(Level::Off);
    if (state.logger)
        state.logger->flush();
    state.logger.reset();
    state.file.clear();
    state.runFile.reset();
    state.recording.reset();
    state.recordingTried = false;
    state.problemTold = false;
}

std::filesystem::path RecordingPath(const std::filesystem::path& logFile)
{
    if (logFile.empty())
        return {};
    std::filesystem::path path = logFile;
    return path.replace_extension(".vvrec");
}

void Record(std::string_view line)
{
    LogState& state = State();
    std::lock_guard lock(state.mutex);
    if (!state.recording && !state.recordingTried) {
        state.recordingTried = true;
        if (state.file.empty())
            return;  // no log, no recording beside it
        RunFileLimits limits = state.limits;
        limits.cap = std::max<std::uint64_t>(limits.cap, kRecordingCap);
        auto file = std::make_unique<CRunLogFile>(RecordingPath(state.file), limits);
        file->SetName("recording");
        file->SetOpener(state.open);
        std::string error;
        if (file->Open(error))
            state.recording = std::move(file);
        else if (state.logger)
            state.logger->log(spdlog::level::warn, "no recording of the conversation: " + error);
    }
    if (state.recording)
        state.recording->Write(line);
}

bool Recording()
{
    LogState& state = State();
    std::lock_guard lock(state.mutex);
    return state.recording && !state.recording->Stopped();
}

void SetRunFileLimits(const RunFileLimits& limits)
{
    LogState& state = State();
    std::lock_guard lock(state.mutex);
    state.limits = limits;
}

std::string TakeWriteProblem()
{
    LogState& state = State();
    std::lock_guard lock(state.mutex);
    // One warning for the run: the recording beside the log mostly fails with it, for the same reason.
    std::string problem = state.runFile ? state.runFile->TakeProblem() : std::string();
    const std::string recording = state.recording ? state.recording->TakeProblem() : std::string();
    if (problem.empty())
        problem = recording;
    if (problem.empty() || state.problemTold)
        return {};
    state.problemTold = true;
    return problem;
}

std::filesystem::path File()
{
    LogState& state = State();
    std::lock_guard lock(state.mutex);
    return state.file;
}

void Write(Level level, std::string_view text)
{
    LogState& state = State();
    std::lock_guard lock(state.mutex);
    // A thread may pass Enabled just before Stop and arrive here after it, when the logger is
    // gone; its line is dropped.
    if (state.logger)
        state.logger->log(ToSpdlog(level), text);
}

}  // namespace vlog
