#include "cli/ReportCommand.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>

#include "cli/ExitCode.h"
#include "cli/ListCommand.h"
#include "cli/Printable.h"
#include "history/HistoryFile.h"
#include "log/Log.h"
#include "log/RunFiles.h"
#include "platform/RegularFile.h"
#include "platform/StateFolder.h"
#include "platform/SystemSurvey.h"
#include "usb/UsbBusSetup.h"

#ifndef VELMAR_VERSION
#error "VELMAR_VERSION is set by the build"
#endif

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kLargestMember = 64u << 20;

// The run files of the tool in its state folder, oldest first: each log and its recording.
std::vector<fs::path> RunFiles(const fs::path& folder)
{
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        fs::path log = entry.path();
        if (log.extension() == ".vvrec")
            log.replace_extension(".log");
        if (vlog::IsRunFileName("velmar-update", log.filename().string()) && entry.is_regular_file(error))
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string Build()
{
    std::string text = std::string("velmar-update ") + VELMAR_VERSION + ", built " + __DATE__ + " with ";
#if defined(__clang__)
    text += "clang " __clang_version__;
#elif defined(__GNUC__)
    text += "g++ " __VERSION__;
#endif
    text += std::string(" for ") + platform::SystemName();
#ifdef NDEBUG
    text += " (optimised)";
#else
    text += " (debug)";
#endif
    return text;
}

std::string SystemText(const fs::path& folder, const nlohmann::json& instruments,
                       const std::vector<std::string>& unread)
{
    std::vector<std::string> lines = {"tool: " + Build()};
    for (const std::string& line : platform::SurveySystem())
        lines.push_back(line);
    for (const std::string& line : platform::SurveyLibUsb())
        lines.push_back(line);
    const char* setting = std::getenv("VELMAR_USBIP_PORT");
    const std::optional<std::uint16_t> port = VirtualBusPort();
    if (port)
        lines.push_back("virtual bus: USB/IP on 127.0.0.1:" + std::to_string(*port) +
                        " (VELMAR_USBIP_PORT=" + setting + ")");
    else if (setting)
        lines.push_back(std::string("virtual bus: not watched (VELMAR_USBIP_PORT=") + setting +
                        " is not a port number)");
    else
        lines.push_back("virtual bus: not watched (VELMAR_USBIP_PORT is unset)");
    const platform::StateFolderChoice state = platform::ChooseStateFolder();
    lines.push_back("state folder: " + (folder.empty() ? "none" : folder.string()) +
                    (state.note.empty() ? "" : " (" + state.note + ")"));
    for (const auto& instrument : instruments)
        lines.push_back("instrument attached: " + instrument.value("serial", "") + " at " +
                        instrument.value("location", "") + ", " + instrument.value("firmware", "") + " " +
                        instrument.value("version", ""));
    if (instruments.empty())
        lines.push_back("instruments attached: none");
    for (const std::string& line : unread)
        lines.push_back("not included: " + line);
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

bool ReadMember(const fs::path& path, const std::string& name, std::vector<ArchiveMember>& members,
                std::vector<std::string>& unread)
{
    std::string bytes, error;
    platform::ReadLimits limits;
    limits.maxSize = kLargestMember;
    switch (platform::ReadRegularFile(path.string(), bytes, error, limits)) {
    case platform::ReadResult::Read: members.push_back({name, std::move(bytes)}); return true;
    case platform::ReadResult::Missing: return false;
    case platform::ReadResult::TooLarge:
        unread.push_back(path.string() + ": larger than 64 MiB");
        return false;
    case platform::ReadResult::Refused:
    case platform::ReadResult::Failed: unread.push_back(error); return false;
    }
    return false;
}

std::string DefaultName(std::time_t now)
{
    const std::tm utc = platform::UtcCalendar(now);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    return std::string("velmar-update-report-") + stamp + ".zip";
}

}  // namespace

std::vector<ArchiveMember> GatherReport(Ondel::USB::CFactory& factory)
{
    const fs::path folder = platform::StateFolder();
    std::vector<ArchiveMember> members;
    std::vector<std::string> unread;
    const nlohmann::json instruments = ListJson(factory);
    if (!folder.empty()) {
        for (const fs::path& file : RunFiles(folder))
            ReadMember(file, "logs/" + file.filename().string(), members, unread);
        ReadMember(DefaultHistoryPath(), "history.jsonl", members, unread);
    }
    members.push_back({"list.json", instruments.dump(2) + "\n"});
    members.insert(members.begin(), {"system.txt", SystemText(folder, instruments, unread)});
    return members;
}

int RunReport(const Options& options, Ondel::USB::CFactory& factory)
{
    const std::time_t now = std::time(nullptr);
    const fs::path folder = platform::StateFolder();
    fs::path target = options.output.empty() ? (folder.empty() ? fs::path() : folder / DefaultName(now))
                                             : fs::path(options.output);
    if (target.empty()) {
        std::fprintf(stderr, "velmar-update: no state folder for the report; give --output FILE\n");
        return ToInt(ExitCode::UpdateFailed);
    }
    const std::vector<ArchiveMember> members = GatherReport(factory);
    std::size_t bytes = 0;
    for (const ArchiveMember& member : members)
        bytes += member.bytes.size();
    if (options.listOnly) {
        std::printf("A report would hold %zu files (%zu bytes before compression):\n", members.size(), bytes);
    } else {
        std::string error;
        if (!WriteZipArchive(target, members, now, error)) {
            std::fprintf(stderr, "velmar-update: the report could not be written: %s\n",
                         Printable(error).c_str());
            return ToInt(ExitCode::UpdateFailed);
        }
        std::printf("Report written to %s, holding %zu files:\n", Printable(target.string()).c_str(),
                    members.size());
    }
    for (const ArchiveMember& member : members)
        std::printf("  %-52s %10zu bytes\n", Printable(member.name).c_str(), member.bytes.size());
    if (!options.listOnly)
        std::printf("Send this file with a description of what happened.\n");
    return ToInt(ExitCode::Done);
}
