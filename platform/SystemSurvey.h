#pragma once
// What a report says about the system the tool runs on: the operating system and its version, and the
// ways to the instrument the system offers (on Linux the udev rule, the user's groups and the device nodes
// of attached instruments; on Windows the maker's driver's interfaces). Each entry is a "name: value" line.
// Only the files and calls named here are read: no folder is listed, no variable beyond the tool's own.
#include <ctime>
#include <string>
#include <vector>

namespace platform {

std::vector<std::string> SurveySystem();
// The system the tool was built for: "Linux" or "Windows".
const char* SystemName();
// A moment as the calendar reads it in UTC and in the user's time zone (a report's name, its members' times).
std::tm UtcCalendar(std::time_t when);
std::tm LocalCalendar(std::time_t when);

// libusb's version and, for each device of the maker's vendor id that libusb lists (real instruments on
// Linux, those with WinUSB on Windows), its bus and port path, speed and, on Linux, its device node and
// whether this user may open it.
std::vector<std::string> SurveyLibUsb();

}  // namespace platform
