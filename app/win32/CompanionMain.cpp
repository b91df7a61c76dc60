// velmar-update.com, the console companion of velmar-update.exe. cmd and PowerShell try .com before .exe, so
// `velmar-update list` typed in a console runs this program: the command line itself, built as a console
// program. The console therefore waits for it, gives it its input and output, and delivers Ctrl-C,
// Ctrl-Break and its own closing to it directly, as to any console program. It carries no toolkit: without a
// command it starts the window program beside it and returns at once.
#include <wx/app.h>
#include <wx/init.h>

#include "app/win32/WindowProgram.h"
#include "cli/CommandLine.h"
#include "cli/ConsoleApp.h"

int main(int argc, char** argv)
{
    const ParseResult parsed = ParseProgramCommandLine(argc, argv);
    if (parsed.exitNow)
        return *parsed.exitNow;
    if (parsed.options.command == Command::Window)
        return StartWindowProgram() ? 0 : 1;
    wxApp::SetInstance(new CConsoleApp(parsed.options));
    return wxEntry(argc, argv);
}
