#include "update/ValidateOsImage.h"

#include "update/CabFile.h"
#include "update/FormatVersion.h"
#include "update/IProgress.h"
#include "update/ImageRegionTable.h"

namespace {

void ShowError(IProgress* progress, const wxString& status, const wxString& message)
{
    if (!progress)
        return;
    progress->ShowStatus(status);
    progress->ShowMessage(message);
}

}  // namespace

std::optional<ImageVersion> ValidateOsImage(const uint8_t* data, uint32_t size, IProgress* progress)
{
    ImageRegionTable regions;
    regions.Parse(data, size);
    if (!regions.IsValid()) {
        // Both texts are the tool's own, word for word. The second one, the message the user sees last, says
        // "does note validate": the slip is kept on purpose, so the text stays the one users, their
        // support and tests search for.
        ShowError(progress, "ERROR: Resource CAB-file does not validate.",
                  "ERROR: Resource CAB-file does note validate.");
        return std::nullopt;
    }
    // Region 0 must hold the container: an unused entry points nowhere.
    if (regions.GetStart(0) == 0 || !regions.IsInUse(0)) {
        ShowError(progress, "ERROR: Resource CAB-file parse error.", "ERROR: Resource CAB-file parse error.");
        return std::nullopt;
    }
    CCabFile cab;
    cab.Parse(data + regions.GetStart(0), regions.GetLength(0));
    if (!cab.IsValid()) {
        ShowError(progress, "ERROR: OS BinFile seems broken. Checksum does not match.",
                  "ERROR: OS BinFile seems broken. Checksum does not match.");
        return std::nullopt;
    }
    if (progress)
        progress->ShowOsInfo(FormatVersion(cab.GetVersion(), cab.GetBuild()));
    return ImageVersion{cab.GetVersion(), cab.GetBuild()};
}
