// kelvara-cli cat: one file's bytes to stdout, extracted by the parser exactly as Save
// would write it.

#include <cstdio>

#include "cli/CliSupport.h"
#include "cli/Command.h"
#include "cli/ScanSession.h"
#include "cli/TreeWalk.h"
#include "common/ByteSink.h"
#include "ui/Messages.h"

namespace kelvara::cli {

int runScanForCommand(VolumeParser& parser, const ScanArgs& args, int mode);

namespace {

// Standard output as a byte sink.
class StdoutSink final : public ByteSink {
public:
    // A short write returns false, which is how a closed or full stdout surfaces to readEntry's
    // caller.
    bool write(const void* data, std::size_t count) override { return std::fwrite(data, 1, count, stdout) == count; }
};

CommandRun setupCat(CLI::App& app) {
    auto* cmd = app.add_subcommand("cat", "Write one file of a volume to stdout");
    auto args = std::make_shared<ScanArgs>();
    auto path = std::make_shared<std::string>();
    addScanArgs(*cmd, *args);
    cmd->add_option("--path", *path, "The file's path as `scan` lists it (ROOT/...)")->required();
    return [args, path]() {
        // Quiet progress keeps the bar and status lines off stderr, leaving it for errors while
        // stdout carries only the file's bytes.
        StderrProgress progress(true);
        OpenedVolume volume = openVolume(*args, progress);
        auto parser = createWiredParser(volume, progress);
        // A scan that fails ends cat with the scan's own exit code, before any path lookup.
        if (const int rc = runScanForCommand(*parser, *args, volume.mode); rc != kExitOk) return rc;

        const EntryRef ref = findEntryByPath(*parser, *path);
        if (ref == kNoEntry) {
            std::fprintf(stderr, "kelvara-cli: no entry at '%s'\n", path->c_str());
            return kExitFailed;
        }
        if (parser->isDirectory(ref)) {
            std::fprintf(stderr, "kelvara-cli: '%s' is a directory\n", path->c_str());
            return kExitFailed;
        }
        // Straight to standard output, as Save would write the file; nothing temporary.
        StdoutSink out;
        const ReadEntryResult r = parser->readEntry(ref, out);
        showDiagnostics(parser->diagnostics);
        // Flushing here catches write errors on bytes still buffered, such as a closed pipe,
        // before success is reported.
        const bool flushed = std::fflush(stdout) == 0;
        // Hard failures are checked first. An incomplete read is reported separately, after
        // whatever bytes were recovered have already gone to stdout.
        if (!r.found || r.sinkFailed || !flushed) {
            std::fprintf(stderr, "kelvara-cli: %s\n", r.message.empty() ? "cannot write the file" : r.message.c_str());
            return kExitFailed;
        }
        if (!r.complete) {
            std::fprintf(stderr, "kelvara-cli: incomplete: %s\n", r.message.c_str());
            return kExitFailed;
        }
        return kExitOk;
    };
}

const CommandRegistration reg("cat", setupCat);

}  // namespace
}  // namespace kelvara::cli
