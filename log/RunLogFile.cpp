#include "log/RunLogFile.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/core.h>

namespace vlog {

namespace {

std::uint64_t SystemFreeSpace(const std::filesystem::path& path)
{
    std::error_code error;
    const std::filesystem::space_info space = std::filesystem::space(path.parent_path(), error);
    return error ? UINT64_MAX : space.available;  // unknown: never a reason to stop
}

std::string Size(std::uint64_t bytes)
{
    if (bytes >= (1u << 20))
        return fmt::format("{} MiB", bytes >> 20);
    return bytes >= 1024 ? fmt::format("{} KiB", bytes >> 10) : fmt::format("{} bytes", bytes);
}

}  // namespace

std::string WriteErrorText(int error)
{
    if (error == EFBIG)
        return std::string(std::strerror(EFBIG)) + " (the file-size limit of this process)";
    return std::strerror(error);
}

CRunLogFile::CRunLogFile(std::filesystem::path path, RunFileLimits limits, FreeSpace freeSpace)
    : m_path(std::move(path)),
      m_limits(limits),
      m_freeSpace(freeSpace ? std::move(freeSpace) : FreeSpace(&SystemFreeSpace))
{
}

CRunLogFile::~CRunLogFile()
{
    if (m_file != nullptr)
        std::fclose(m_file);
}

bool CRunLogFile::Open(std::string& error)
{
    errno = 0;
    m_file = m_open != nullptr ? m_open(m_path) : std::fopen(m_path.string().c_str(), "ab");
    if (m_file == nullptr) {
        error = m_path.string() + ": " + std::strerror(errno != 0 ? errno : EIO);
        m_stopped = true;
        return false;
    }
    return true;
}

void CRunLogFile::Write(std::string_view line)
{
    if (m_stopped || m_file == nullptr)
        return;
    if (m_written >= m_nextCheck) {
        m_nextCheck = m_written + m_limits.checkEvery;
        if (m_freeSpace(m_path) < m_limits.reserve) {
            StopWithNote(
                fmt::format("the log stops here: less than {} is free on its disk, kept for the "
                            "history of updates",
                            Size(m_limits.reserve)));
            m_problem = fmt::format("the log {} stopped: less than {} is free on its disk", m_path.string(),
                                    Size(m_limits.reserve));
            return;
        }
    }
    if (m_written + line.size() > m_limits.cap) {
        StopWithNote(
            fmt::format("the log stops here: this run's log has reached its cap of {}", Size(m_limits.cap)));
        return;
    }
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), m_file) != line.size() || std::fflush(m_file) != 0) {
        Fail(errno != 0 ? errno : EIO);
        return;
    }
    m_written += line.size();
}

void CRunLogFile::Flush()
{
    if (!m_stopped && m_file != nullptr && std::fflush(m_file) != 0)
        Fail(errno != 0 ? errno : EIO);
}

std::string CRunLogFile::TakeProblem()
{
    return std::exchange(m_problem, std::string());
}

void CRunLogFile::StopWithNote(const std::string& note)
{
    const std::string line = "--- " + note + " ---\n";
    if (std::fwrite(line.data(), 1, line.size(), m_file) == line.size())
        std::fflush(m_file);
    m_stopped = true;
}

// A full disk and a file-size limit alike end the file; whatever part of a line reached it stays.
void CRunLogFile::Fail(int error)
{
    m_stopped = true;
    m_problem = "the " + m_name + " " + m_path.string() + " stopped: " + WriteErrorText(error);
}

}  // namespace vlog
