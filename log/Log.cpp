#include "log/Log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "log/RunFiles.h"
#include "log/StateFolder.h"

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
};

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

// Opens this run's file in the folder and deletes old runs; the sink, or null with the reason in `error`.
spdlog::sink_ptr OpenRunFile(const std::filesystem::path& folder, std::string_view program,
                             std::filesystem::path& file, std::string& error)
{
    error = MakeFolder(folder);
    if (folder.empty())
        error = "no state folder (" + ChooseStateFolder().note + ")";
    if (!error.empty())
        return nullptr;
    file = folder / RunFileName(program, std::time(nullptr), static_cast<long>(getpid()));
    try {
        // The name in the system's own form: UTF-16 on Windows, whatever the user's name.
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_st>(file.native(), false);
        DeleteOldRuns(folder, program, kRunsKept, file);
        return sink;
    } catch (const std::exception& e) {
        error = e.what();
        file.clear();
        return nullptr;
    }
}

std::shared_ptr<spdlog::logger> MakeLogger(std::string_view program,
                                           const std::vector<spdlog::sink_ptr>& sinks)
{
    auto logger = std::make_shared<spdlog::logger>(FileNamePart(program), sinks.begin(), sinks.end());
    logger->set_pattern(kPattern);
    logger->flush_on(spdlog::level::trace);  // a run that ends abruptly keeps every line written
    return logger;
}

}  // namespace

std::filesystem::path Folder()
{
    return ChooseStateFolder().folder;
}

bool Start(std::string_view program, bool verbose)
{
    return StartIn(Folder(), program, verbose);
}

bool StartIn(const std::filesystem::path& folder, std::string_view program, bool verbose)
{
    Stop();
    const Level level = verbose ? Level::Trace : Level::Debug;
    std::vector<spdlog::sink_ptr> sinks;
    std::filesystem::path file;
    std::string error;
    if (spdlog::sink_ptr sink = OpenRunFile(folder, program, file, error))
        sinks.push_back(sink);
    if (verbose)
        sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_st>());
    if (!sinks.empty()) {
        auto logger = MakeLogger(program, sinks);
        logger->set_level(ToSpdlog(level));
        LogState& state = State();
        std::lock_guard lock(state.mutex);
        state.logger = std::move(logger);
        state.file = file;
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
    if (state.logger)
        state.logger->log(ToSpdlog(level), text);
}

}  // namespace vlog
