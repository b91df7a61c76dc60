#include "app/LayoutResources.h"

#include <memory>
#include <span>

#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/xrc/xmlres.h>

#include "app/XrcPanel.h"
#include "resources/Embedded.h"

namespace {

// The layout refers to the logo by its file name, relative to its own memory location.
const char* const kLogoFile = "XRC_resource/logo.bmp";
const char* const kLayoutFile = "XRC_resource/gui.xrc";
const char* const kProbeFile = "XRC_resource/probe.txt";

bool MemoryFileOpens(const wxString& name)
{
    wxFileSystem fs;
    return std::unique_ptr<wxFSFile>(fs.OpenFile("memory:" + name)) != nullptr;
}

// A handler may exist already (another part of the program, or an earlier window): add it only if a
// memory file cannot be opened yet.
void EnsureMemoryHandler()
{
    static const char probe[] = "probe";
    wxMemoryFSHandler::AddFile(kProbeFile, probe, sizeof probe - 1);
    const bool reachable = MemoryFileOpens(kProbeFile);
    wxMemoryFSHandler::RemoveFile(kProbeFile);
    if (!reachable)
        wxFileSystem::AddHandler(new wxMemoryFSHandler);
}

}  // namespace

void RegisterLayoutResources()
{
    // The layout names this class, but no code does: without a real reference the linker leaves its
    // object file out of the static library and XRC reports "subclass not found". The volatile store
    // cannot be optimised away.
    const wxClassInfo* volatile panelClass = wxCLASSINFO(myXRCPanel);
    static_cast<void>(panelClass);

    EnsureMemoryHandler();
    // Adding a name twice logs an error, which a GUI program shows as a box: the files go in once.
    if (MemoryFileOpens(kLayoutFile))
        return;
    const std::span<const unsigned char> logo = resources::Logo();
    const std::span<const unsigned char> layout = resources::Layout();
    wxMemoryFSHandler::AddFileWithMimeType(kLogoFile, logo.data(), logo.size(), "image/bmp");
    wxMemoryFSHandler::AddFile(kLayoutFile, layout.data(), layout.size());
    wxXmlResource::Get()->Load(wxString("memory:") + kLayoutFile);
}
