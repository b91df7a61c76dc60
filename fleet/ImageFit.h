#pragma once
// Whether an image is for an instrument, before anything is sent to it: an instrument that already runs the
// image's version and build is left alone, and an image older than the OS it runs is refused, unless the
// user asked for either (--reinstall, --allow-older). An instrument in its update firmware always takes
// the image: what its OS was is not known, and it needs one.
#include <cstdint>
#include <string>

enum class ImageFit { Update, Current, Older };

struct InstallPolicy
{
    bool reinstall = false;   // send the image to an instrument that already runs it
    bool allowOlder = false;  // install an image older than the OS an instrument runs
};

struct FitQuestion
{
    uint16_t version = 0;  // of the firmware the instrument runs
    uint16_t build = 0;
    bool inUpdateFirmware = false;
    uint16_t imageVersion = 0;
    uint16_t imageBuild = 0;
};

ImageFit FitOf(const FitQuestion& question, const InstallPolicy& policy);

// "OS v1.50 (build 720)": a version with its build, as the plan and the texts of the refusals name it.
std::string OsWithBuild(uint16_t version, uint16_t build);
// The plan's line for an instrument left alone: "already runs OS v1.50 (build 720)".
std::string CurrentPlanText(const FitQuestion& question);
// The result's text for an instrument left alone, and for one refused an older image.
std::string CurrentText(const std::string& name, const FitQuestion& question);
std::string OlderText(const std::string& name, const FitQuestion& question);
