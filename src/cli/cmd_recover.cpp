// kelvara-cli recover: scans a volume, selects a folder in the results tree (by default
// "ROOT", the whole volume) and presses Save into the output folder.

#include <cstdio>

#include "cli/CarveRun.h"
#include "cli/Command.h"
#include "cli/ResultsSession.h"
#include "fs/ParserFactory.h"
#include "partition/VolumeRecord.h"
#include "platform/Output.h"

namespace kelvara::cli {
namespace {

// With the default path "ROOT", the whole volume is saved. An empty carveFree means no free-space
// carve follows.
struct RecoverArgs {
    ScanArgs scan;
    std::string out;
    std::string path = "ROOT";
    bool dryRun = false;
    std::string carveFree;
};

CommandRun setupRecover(CLI::App& app) {
    auto* cmd = app.add_subcommand("recover", "Save every file below a folder of a volume into an output folder");
    auto args = std::make_shared<RecoverArgs>();
    addScanArgs(*cmd, args->scan);
    cmd->add_option("--out", args->out, "Output folder (created when missing)")->required();
    cmd->add_option("--path", args->path, "Folder to save, as the results tree shows it (default ROOT)");
    cmd->add_flag("--dry-run", args->dryRun, "Only print how many files Save would write");
    cmd->add_option("--carve-free", args->carveFree,
                    "Afterwards carve the volume's free space (what its file system does not allocate) into this "
                    "folder of its own");
    return [args]() {
        ResultsSession session(args->scan);
        if (!session.scanOrSay()) return kExitFailed;
        const TreeItem item = session.requirePath(args->path, "folder ");
        // A dry run writes nothing, so it creates no output folder.
        if (!args->dryRun && !platform::makeDirectories(args->out))
            throw UsageError("cannot create the output folder '" + args->out + "'");
        session.page().tree().selectItem(item);
        // The output folder is queued as the answer to the folder question before onSave runs,
        // since the question is asked inside onSave.
        session.folders().queueAnswer(args->out);
        // A dry run answers No to the yes/no question, so Save reports the count in s.found and
        // writes no files.
        if (args->dryRun) session.messages().setDefaultYesNo(MessageAnswer::No);
        session.page().onSave();
        session.page().waitForWorker();  // Save writes on the page's worker
        const SaveOutcome& s = session.page().lastSave();
        // asked stays false when Save never reached its question. That is how a selected item that
        // cannot be saved shows up.
        if (!s.asked) {
            std::fprintf(stderr, "kelvara-cli: '%s' is not a folder that can be saved\n", args->path.c_str());
            return kExitFailed;
        }
        if (args->dryRun) {
            std::printf("%llu files\n", static_cast<unsigned long long>(s.found));
            return kExitOk;
        }
        for (const auto& f : s.failures) std::fprintf(stderr, "failed: %s\n", f.c_str());
        std::printf("%llu files written, %llu failed\n", static_cast<unsigned long long>(s.written),
                    static_cast<unsigned long long>(s.failed));
        // One failed file is enough to make the exit code kExitFailed, yet the free-space carve
        // below still runs.
        int code = s.failed > 0 ? kExitFailed : kExitOk;
        if (!args->carveFree.empty()) {
            // Deleted files whose entries are gone still lie in the free clusters.
            const OpenedVolume& v = session.volume();
            // The FILE_SYSTEM text is mapped to a kind. An empty optional stops with a usage error
            // even though the files are already saved.
            const auto kind = parseFsKind(parserKindFor(v.record.FILE_SYSTEM));
            if (!kind) throw UsageError("--carve-free: no free space can be read on a '" + v.record.FILE_SYSTEM + "' volume");
            // START_SECTOR is taken as a count of 512-byte sectors. Sector 2048 gives byte offset
            // 1,048,576 in the reader.
            const auto first = static_cast<std::int64_t>(v.record.START_SECTOR) * 512;
            const auto total = static_cast<std::int64_t>(v.reader->byteSize());
            // The carve covers carveBytes of the volume, cut to what the reader holds past first.
            // When first lies beyond the end, total - first is negative and max clamps it to 0.
            const std::int64_t size =
                std::min(static_cast<std::int64_t>(carveBytes(v.record)), std::max<std::int64_t>(0, total - first));
            CarveRequest request;
            request.out = args->carveFree;
            // freeOnly holds the file-system kind, so the carve keeps to the space that file
            // system leaves unallocated.
            request.freeOnly = kind;
            StderrProgress progress;
            // A failed carve turns the exit code into kExitFailed, even when every file was saved.
            if (runCarve(*v.reader, static_cast<std::uint64_t>(first), size, request, progress) != kExitOk) code = kExitFailed;
        }
        return code;
    };
}

const CommandRegistration reg("recover", setupRecover);

}  // namespace
}  // namespace kelvara::cli
