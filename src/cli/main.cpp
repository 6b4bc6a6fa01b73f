// kelvara-cli: the command-line front end. It parses arguments, drives the engine and
// the pages, and prints what they show. No recovery logic lives here.

#include <cstdio>
#include <map>

#include "cli/CliSupport.h"
#include "cli/Command.h"
#include "ui/Messages.h"

namespace kelvara::cli {

// A function-local static is built on first call, so each file's static registration can append to
// it whatever order the files initialize in.
std::vector<RegisteredCommand>& registeredCommands() {
    static std::vector<RegisteredCommand> commands;
    return commands;
}

// Called once for each file's reg object, before main runs.
CommandRegistration::CommandRegistration(std::string name, CommandSetup setup) {
    registeredCommands().push_back({std::move(name), std::move(setup)});
}

}  // namespace kelvara::cli

int main(int argc, char** argv) {
    using namespace kelvara::cli;
    CLI::App app{std::string(kelvara::kApplicationTitle) + " - command line", "kelvara-cli"};
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string(kelvara::kApplicationTitle));

    // The message service points at this local object for the whole run of main.
    StderrMessages messages;
    kelvara::setMessageService(&messages);

    // Keyed by subcommand object, so the one that was parsed can be found after parsing.
    std::map<CLI::App*, CommandRun> runs;
    for (auto& command : registeredCommands()) {
        // setup adds the subcommand to app, and it is looked up again by the registered name. That
        // name must match the one setup passed to add_subcommand.
        CommandRun run = command.setup(app);
        runs[app.get_subcommand(command.name)] = std::move(run);
    }
    // Help and version requests arrive as exceptions deriving from ParseError. They are caught
    // first so app.exit prints them and gives their exit code.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "kelvara-cli: %s\n", e.what());
        return kExitUsage;
    }
    // With require_subcommand(1), one subcommand was parsed, and its run's result is the exit
    // code.
    for (auto& [sub, run] : runs) {
        if (sub->parsed()) {
            try {
                return run();
            } catch (const UsageError& e) {
                std::fprintf(stderr, "kelvara-cli: %s\n", e.what());
                return kExitUsage;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "kelvara-cli: %s\n", e.what());
                return kExitFailed;
            }
        }
    }
    // Reached only when no registered subcommand was parsed.
    return kExitUsage;
}
