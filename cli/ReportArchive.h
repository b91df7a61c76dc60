#pragma once
// The report's .zip archive, written with minizip: the members given, deflated, under the names given.
// The archive is written under a temporary name beside the target and renamed at the end, so a report
// that fails leaves nothing half written.
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

struct ArchiveMember
{
    std::string name;  // inside the archive, '/' between folders
    std::string bytes;
};

// True when written; otherwise false with the reason in `error`.
bool WriteZipArchive(const std::filesystem::path& target, const std::vector<ArchiveMember>& members,
                     std::time_t when, std::string& error);
