#include "fleet/ImageFit.h"

#include "update/FormatVersion.h"
#include "update/InstrumentName.h"

ImageFit FitOf(const FitQuestion& q, const InstallPolicy& policy)
{
    if (q.inUpdateFirmware)
        return ImageFit::Update;
    if (q.version == q.imageVersion && q.build == q.imageBuild)
        return policy.reinstall ? ImageFit::Update : ImageFit::Current;
    const bool older = q.imageVersion != q.version ? q.imageVersion < q.version : q.imageBuild < q.build;
    return older && !policy.allowOlder ? ImageFit::Older : ImageFit::Update;
}

std::string OsWithBuild(uint16_t version, uint16_t build)
{
    return "OS " + FormatVersion(version, build).utf8_string() + " (build " + std::to_string(build) + ")";
}

std::string CurrentPlanText(const FitQuestion& q)
{
    return "already runs " + OsWithBuild(q.version, q.build);
}

std::string CurrentText(const std::string& name, const FitQuestion& q)
{
    return std::string("The ") + kInstrumentName + " " + name + " " + CurrentPlanText(q) +
           ": nothing was sent (--reinstall sends the image anyway).";
}

std::string OlderText(const std::string& name, const FitQuestion& q)
{
    return std::string("ERROR: The image holds ") + OsWithBuild(q.imageVersion, q.imageBuild) +
           ", older than the " + OsWithBuild(q.version, q.build) + " that the " + kInstrumentName + " " +
           name + " runs: nothing was sent (--allow-older installs it anyway).";
}
