#pragma once
// The files of the runs of a program in the log folder: their names, the folder itself and the deletion of
// old runs.
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace vlog {

// The program's name as a file-name part: letters, digits, '.', '_' and '-' kept, anything else '_';
// "velmar-update" when empty.
std::string FileNamePart(std::string_view program);

// "<program>-YYYYmmdd-HHMMSS-<pid>.log" with the time in UTC.
std::string RunFileName(std::string_view program, std::time_t start, long pid);

// Whether name has the form RunFileName gives for this program.
bool IsRunFileName(std::string_view program, std::string_view name);

// Makes the folder and every missing folder above it with mode 0700. Empty on success, else what failed.
std::string MakeFolder(const std::filesystem::path& folder);

// Deletes the oldest of the program's run files in the folder (oldest by name) until `keep` are left,
// counting `current` as the newest and never deleting it; each run's recording (.vvrec) goes with its log.
// Files that cannot be deleted are left.
void DeleteOldRuns(const std::filesystem::path& folder, std::string_view program, std::size_t keep,
                   const std::filesystem::path& current);

}  // namespace vlog
