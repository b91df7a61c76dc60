// One program, two faces: without arguments the window (the toolkit's application), with a command the
// console (wxBase's application, which needs no display). The application object is chosen here, before
// the toolkit starts.
#include <wx/app.h>
#include <wx/init.h>

#include "app/ImageTransferApp.h"
#include "cli/CommandLine.h"
#include "cli/ConsoleApp.h"
#include "platform/ProgramArguments.h"
#include "platform/TerminalOutput.h"

wxIMPLEMENT_APP_NO_MAIN(CImageTransferApp);

int main(int argc, char** argv)
{
    // The options in UTF-8 (any path, any user name); the toolkit gets argv as the C runtime gave it.
    const platform::ProgramArguments arguments(argc, argv);
    platform::UseUtf8Console();
    const ParseResult parsed = ParseCommandLine(arguments.Count(), arguments.Values());
    if (parsed.exitNow)
        return *parsed.exitNow;
    if (parsed.options.command != Command::Window)
        wxApp::SetInstance(new CConsoleApp(parsed.options));
    // Without an instance set, wxEntry makes the window's application.
    return wxEntry(argc, argv);
}
