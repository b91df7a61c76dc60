#include "log/RunFiles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace vlog {

namespace {

bool AllDigits(std::string_view text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

std::string FileNamePart(std::string_view program)
{
    if (program.empty())
        return "velmar-update";
    std::string part(program);
    // The cast to unsigned char matters because isalnum is undefined for negative char values
    // other than EOF.
    for (char& c : part)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
            c = '_';
    return part;
}

std::string RunFileName(std::string_view program, std::time_t start, long pid)
{
    std::tm utc{};
    gmtime_r(&start, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    return FileNamePart(program) + "-" + stamp + "-" + std::to_string(pid) + ".log";
}

bool IsRunFileName(std::string_view program, std::string_view name)
{
    const std::string prefix = FileNamePart(program) + "-";
    constexpr std::string_view suffix = ".log";
    if (!name.starts_with(prefix) || !name.ends_with(suffix))
        return false;
    // YYYYmmdd-HHMMSS-<pid>
    const std::string_view rest = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // More than 16 characters means there is something after the second '-', and the size is
    // tested before the indexing. A longer program name fails here: for "a", the file
    // "a-b-20260101-000000-7.log" leaves a rest that starts with "b", not a digit.
    return rest.size() > 16 && AllDigits(rest.substr(0, 8)) && rest[8] == '-' &&
           AllDigits(rest.substr(9, 6)) && rest[15] == '-' && AllDigits(rest.substr(16));
}

std::string MakeFolder(const std::filesystem::path& folder)
{
    if (folder.empty() || !folder.is_absolute())
        return "no absolute folder for the log";
    std::filesystem::path made = folder.root_path();  // "/", or "C:\" on Windows: there already
    for (const auto& part : folder.relative_path()) {
        made /= part;
        std::error_code error;
        if (std::filesystem::create_directory(made, error)) {
            // Only its owner reads the log.
            std::filesystem::permissions(made, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, error);
        } else if (std::error_code unreachable; error && !std::filesystem::exists(made, unreachable)) {
            // A folder on the way that this user may not enter is a reason, not an exception.
            return made.string() + ": " + error.message();
        }
    }
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        return folder.string() + ": not a folder";
    return {};
}

void DeleteOldRuns(const std::filesystem::path& folder, std::string_view program, std::size_t keep,
                   const std::filesystem::path& current)
{
    std::error_code error;
    std::vector<std::filesystem::path> others;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().filename() != current.filename() && IsRunFileName(program, name) &&
            entry.is_regular_file(error))
            others.push_back(entry.path());
    }
    if (keep == 0 || others.size() < keep)
        return;
    std::sort(others.begin(), others.end());
    const std::size_t excess = others.size() - (keep - 1);  // the current run is one of those kept
    for (std::size_t i = 0; i < excess; ++i) {
        std::filesystem::remove(others[i], error);
        std::filesystem::remove(std::filesystem::path(others[i]).replace_extension(".vvrec"), error);
    }
}

}  // namespace vlog
