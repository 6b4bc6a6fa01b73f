// kelvara-cli carve: finds files in a volume's sectors by their signatures, as the raw
// recovery page's Parse does, and writes every find into the output folder.

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/CarveRun.h"
#include "cli/CliSupport.h"
#include "cli/Command.h"
#include "cli/VolumeArgs.h"
#include "common/Text.h"
#include "platform/Output.h"
#include "fs/FileSystems.h"
#include "fs/ParserFactory.h"

namespace kelvara::cli {
namespace {

struct CarveArgs {
    std::string source;
    VolumeOptions volume;
    std::vector<std::string> lists;
    bool noDefault = false;
    std::string out;
    bool json = false;
    bool freeOnly = false;
};

// The volume to carve and its size in bytes. Carving needs no file system, so the whole
// source and a custom start sector are taken as they are.
VolumeRecord carveVolume(readWriteInterface& reader, const VolumeOptions& opts, ProgressSink& progress, std::int64_t& sizeBytes) {
    const std::int64_t total = static_cast<std::int64_t>(reader.byteSize());
    VolumeRecord r;
    if (opts.wholeVolume) {
        r.FILE_SYSTEM = "RAW";
        r.VOLUME = "0";
        r.VOLUME_SIZE = strprintf("%lld  MB", static_cast<long long>(total / 1048576));
        sizeBytes = total;
        return r;
    }
    if (opts.startSector) {
        r.FILE_SYSTEM = opts.fs;
        r.VOLUME = "0";
        r.START_SECTOR = *opts.startSector;
        const std::int64_t start = *opts.startSector * 512;
        const std::int64_t rest = total > start ? total - start : 0;
        sizeBytes = rest;
        if (opts.sizeMb && *opts.sizeMb <= rest / 1048576) sizeBytes = std::max<std::int64_t>(0, *opts.sizeMb) * 1048576;
        r.VOLUME_SIZE = strprintf("%lld  MB", static_cast<long long>(sizeBytes / 1048576));
        return r;
    }
    r = resolveVolume(reader, opts, progress);
    // As the raw recovery page: the volume's exact length where the table gives it, else
    // the listed size in MiB, never past the source's end.
    const std::int64_t start = r.START_SECTOR * 512;
    const std::int64_t rest = total > start ? total - start : 0;
    sizeBytes = std::min(static_cast<std::int64_t>(carveBytes(r)), rest);
    return r;
}

CommandRun setupCarve(CLI::App& app) {
    auto* cmd = app.add_subcommand("carve", "Find files by their signatures and save every find");
    auto args = std::make_shared<CarveArgs>();
    cmd->add_option("SOURCE", args->source, "Block device or disk image file")->required();
    addVolumeOptions(*cmd, args->volume);
    cmd->add_option("--signatures", args->lists, "A signature list to load after the default list (repeatable)");
    cmd->add_flag("--no-default", args->noDefault, "Do not load the default list FileSetting.txt");
    cmd->add_option("--out", args->out, "Output folder for the finds")->required();
    cmd->add_flag("--json", args->json, "Print one JSON object per find");
    cmd->add_flag("--free-only", args->freeOnly,
                  "Carve only the clusters the volume's file system does not allocate (NTFS, FAT, exFAT, ext, HFS+)");
    cmd->footer(
        "VOLUME: --volume (the whole source), --partition N, or --start-sector S --fs KIND "
        "(any KIND, e.g. raw: carving reads no file system).");
    return [args]() {
        auto reader = openSource(args->source);
        StderrProgress progress;
        std::int64_t size = 0;
        const VolumeRecord record = carveVolume(*reader, args->volume, progress, size);

        CarveRequest request;
        request.lists = args->lists;
        request.noDefault = args->noDefault;
        request.out = args->out;
        request.json = args->json;
        if (args->freeOnly) {
            const VolumeView whole(*reader, static_cast<std::uint64_t>(record.START_SECTOR) * 512,
                                   static_cast<std::uint64_t>(std::max<std::int64_t>(0, size)));
            const auto listed = parseFsKind(parserKindFor(record.FILE_SYSTEM));
            request.freeOnly = listed ? listed : probeFileSystem(whole);
            if (!request.freeOnly) throw UsageError("--free-only: no file system whose free space could be read on this volume");
        }
        return runCarve(*reader, static_cast<std::uint64_t>(record.START_SECTOR) * 512, size, request, progress);
    };
}

const CommandRegistration reg("carve", setupCarve);

}  // namespace
}  // namespace kelvara::cli
