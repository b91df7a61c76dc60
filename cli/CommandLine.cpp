#include "cli/CommandLine.h"

#include <iostream>

#include <CLI/CLI.hpp>

#include "cli/ExitCode.h"
#include "platform/ProgramArguments.h"
#include "platform/TerminalOutput.h"

#ifndef VELMAR_VERSION
#error "VELMAR_VERSION is set by the build"
#endif

namespace {

constexpr const char* kExitCodes =
    "Exit codes:\n"
    "  0  done\n"
    "  1  the update failed (the text says why)\n"
    "  2  wrong usage\n"
    "  3  no instrument, or the one named is not there\n"
    "  4  the image is not sound\n"
    "  5  interrupted\n";

// An image path that is empty (an unset variable in a script) is a mistake, never the embedded image.
const CLI::Validator kNonEmptyPath(
    [](std::string& path) { return path.empty() ? std::string("the path is empty") : std::string(); },
    "FILE");

void AddJson(CLI::App& command, Options& options)
{
    command.add_flag("--json", options.json, "Print JSON on stdout instead of text");
}

}  // namespace

ParseResult ParseCommandLine(int argc, const char* const* argv)
{
    ParseResult result;
    Options& options = result.options;
    if (argc <= 1)
        return result;

    CLI::App app("Installs a new OS into a Velmar Varud over USB. Without a command it opens the window.",
                 "velmar-update");
    app.footer(kExitCodes);
    app.set_version_flag("--version", std::string("velmar-update ") + VELMAR_VERSION);
    app.add_flag("-v,--verbose", options.verbose, "Log what happens on stderr");
    app.require_subcommand(1);
    app.fallthrough();  // --verbose also after the command

    CLI::App* list = app.add_subcommand("list", "List the instruments attached");
    AddJson(*list, options);
    list->footer(kExitCodes);

    CLI::App* update =
        app.add_subcommand("update", "Install the OS image into one instrument or several at once");
    CLI::Option* serial =
        update->add_option("--serial", options.serials,
                           "The instrument with this serial number; given several times, those at once");
    serial->allow_extra_args(false);
    update->add_flag("--all", options.all, "Every instrument attached, at once")->excludes(serial);
    update->add_option("--image", options.image, "Install this image file instead of the embedded one")
        ->check(kNonEmptyPath);
    update->add_flag("--reinstall", options.reinstall,
                     "Send the image also to an instrument that already runs its version and build");
    update->add_flag("--allow-older", options.allowOlder,
                     "Install the image also where it is older than the OS the instrument runs");
    update->add_flag("--allow-unsigned", options.allowUnsigned,
                     "Install an image file that is unsigned or signed by a key not trusted (never one "
                     "whose signature does not match it)");
    update
        ->add_option("--trusted-key", options.trustedKeys,
                     "Trust this minisign public key file too (repeatable)")
        ->allow_extra_args(false)
        ->check(kNonEmptyPath);
    update->add_flag("-y,--yes", options.yes, "Do not ask before updating (needed without a terminal)");
    AddJson(*update, options);
    update->footer(kExitCodes);

    CLI::App* info = app.add_subcommand("image-info", "Check an OS image and describe it");
    info->add_option("FILE", options.image, "The image file (default: the embedded image)")
        ->check(kNonEmptyPath);
    info->add_option("--trusted-key", options.trustedKeys,
                     "Trust this minisign public key file too (repeatable)")
        ->allow_extra_args(false)
        ->check(kNonEmptyPath);
    AddJson(*info, options);
    info->footer(kExitCodes);

    CLI::App* history = app.add_subcommand("history", "Show the record of updates");
    AddJson(*history, options);
    history->footer(kExitCodes);

    CLI::App* report = app.add_subcommand(
        "report", "Write one archive to send when an update failed: logs, recordings, history, the system");
    report->add_option("--output", options.output, "Write the archive here (default: in the state folder)");
    report->add_flag("--list", options.listOnly, "Print what would go in, write nothing");
    report->footer(kExitCodes);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error);  // prints help or version on stdout, errors on stderr
        result.exitNow = code == 0 ? 0 : ToInt(ExitCode::Usage);
        return result;
    }
    if (list->parsed())
        options.command = Command::List;
    else if (update->parsed())
        options.command = Command::Update;
    else if (info->parsed())
        options.command = Command::ImageInfo;
    else if (history->parsed())
        options.command = Command::History;
    else if (report->parsed())
        options.command = Command::Report;
    return result;
}

ParseResult ParseProgramCommandLine(int argc, char** argv)
{
    const platform::ProgramArguments arguments(argc, argv);
    platform::UseUtf8Console();
    return ParseCommandLine(arguments.Count(), arguments.Values());
}
