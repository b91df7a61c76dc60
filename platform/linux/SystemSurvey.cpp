#include "platform/SystemSurvey.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include <grp.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr const char* kRuleName = "70-velmar-varud.rules";
// Where udev reads rules from, the administrator's folder first.
constexpr const char* kRuleFolders[] = {"/etc/udev/rules.d/", "/run/udev/rules.d/", "/usr/lib/udev/rules.d/",
                                        "/lib/udev/rules.d/", "/usr/local/lib/udev/rules.d/"};

std::string OsRelease()
{
    std::ifstream file("/etc/os-release");
    for (std::string line; std::getline(file, line);)
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            std::string value = line.substr(12);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return value;
        }
    return "unknown (no /etc/os-release)";
}

std::string Groups()
{
    const int count = getgroups(0, nullptr);
    std::vector<gid_t> ids(count > 0 ? static_cast<std::size_t>(count) : 0);
    const int got = ids.empty() ? 0 : getgroups(static_cast<int>(ids.size()), ids.data());
    const group* primary = getgrgid(getgid());
    std::string text = primary ? std::string(primary->gr_name) : std::to_string(getgid());
    for (int i = 0; i < got; ++i) {
        if (ids[static_cast<std::size_t>(i)] == getgid())
            continue;
        const group* entry = getgrgid(ids[static_cast<std::size_t>(i)]);
        text += (text.empty() ? "" : " ") + (entry ? std::string(entry->gr_name) : std::to_string(ids[i]));
    }
    return text;
}

}  // namespace

std::vector<std::string> SurveySystem()
{
    std::vector<std::string> lines;
    lines.push_back("operating system: " + OsRelease());
    utsname name{};
    if (uname(&name) == 0)
        lines.push_back(std::string("kernel: ") + name.sysname + " " + name.release + " " + name.version +
                        " " + name.machine);
    std::string rule;
    for (const char* folder : kRuleFolders)
        if (access((std::string(folder) + kRuleName).c_str(), F_OK) == 0)
            rule += (rule.empty() ? "" : ", ") + std::string(folder) + kRuleName;
    lines.push_back("udev rule: " + (rule.empty() ? std::string("not installed (") + kRuleName + ")" : rule));
    lines.push_back("user: uid " + std::to_string(getuid()) + ", groups: " + Groups());
    return lines;
}

const char* SystemName()
{
    return "Linux";
}

std::tm UtcCalendar(std::time_t when)
{
    std::tm calendar{};
    gmtime_r(&when, &calendar);
    return calendar;
}

std::tm LocalCalendar(std::time_t when)
{
    std::tm calendar{};
    localtime_r(&when, &calendar);
    return calendar;
}

}  // namespace platform
