// One program, two faces: without arguments the window (the toolkit's application), with a command the
// console (wxBase's application, which needs no display). The application object is chosen here, before
// the toolkit starts.
#include <wx/app.h>
#include <wx/init.h>

#include "app/ImageTransferApp.h"
#include "cli/CommandLine.h"
#include "cli/ConsoleApp.h"

wxIMPLEMENT_APP_NO_MAIN(CImageTransferApp);

int main(int argc, char** argv)
{
    const ParseResult parsed = ParseProgramCommandLine(argc, argv);
    if (parsed.exitNow)
        return *parsed.exitNow;
    if (parsed.options.command != Command::Window)
        wxApp::SetInstance(new CConsoleApp(parsed.options));
    // Without an instance set, wxEntry makes the window's application.
    return wxEntry(argc, argv);
}
