/*
 * Binds the scan options to a subcommand, maps the mode name to its number, and builds the two
 * things a scan needs. openVolume opens the source and resolves the named volume into an
 * OpenedVolume. createWiredParser then builds a parser over that volume's reader and record, so
 * openVolume must come first.
 */
#include "cli/ScanSession.h"

#include "cli/CliSupport.h"
#include "fs/ParserFactory.h"

namespace kelvara::cli {

void addScanArgs(CLI::App& cmd, ScanArgs& args) {
    cmd.add_option("SOURCE", args.source, "Block device or disk image file")->required();
    addVolumeOptions(cmd, args.volume);
    cmd.add_option("--mode", args.mode, "Scan mode")->check(CLI::IsMember({"standard", "advanced", "deep"}));
    cmd.add_option("--max-fs", args.advanced.maxFileSystems, "Advanced: how many file systems the finders look for (0 means 3)");
    // --mft-candidate and --fat-entry both fill args.advanced.entry; they are two names for the
    // same choice.
    cmd.add_option("--mft-candidate", args.advanced.entry, "Advanced NTFS: which MFT candidate to use");
    cmd.add_option("--fat-entry", args.advanced.entry, "Advanced FAT/exFAT: which found entry to use");
    cmd.add_option("--sectors-per-cluster", args.advanced.sectorsPerCluster, "Advanced: sectors per cluster");
    cmd.add_option("--heap-offset", args.advanced.heapOffset, "Advanced exFAT: which heap offset to use");
    cmd.add_option("--cluster-shift", args.advanced.clusterShift, "Advanced exFAT: cluster size shift");
    cmd.add_flag("--formatted", args.advanced.driveFormatted, "Advanced FAT: the drive was reformatted");
    cmd.add_flag("--json", args.json, "Print JSON");
}

int scanModeNumber(const std::string& mode) {
    if (mode == "advanced") return 2;
    if (mode == "deep") return 3;
    // Any other string, including an empty one, means standard mode 1. The IsMember check limits
    // the values that come from the command line.
    return 1;
}

OpenedVolume openVolume(const ScanArgs& args, ProgressSink& progress) {
    OpenedVolume v;
    // An unopenable source throws UsageError here, before any volume is resolved.
    v.reader = openSource(args.source);
    v.record = resolveVolume(*v.reader, args.volume, progress);
    v.mode = scanModeNumber(args.mode);
    return v;
}

std::unique_ptr<VolumeParser> createWiredParser(OpenedVolume& volume, ProgressSink& sink) {
    auto parser = createParser(parserKindFor(volume.record.FILE_SYSTEM));
    // createParser returning nothing for the mapped kind is reported as a usage error naming the
    // kind as it was listed.
    if (!parser) throw UsageError("no parser reads the file system '" + volume.record.FILE_SYSTEM + "'");
    // A negative start sector leaves the view as the parser built it. Otherwise the view begins at
    // START_SECTOR * kSectorSize bytes into the source.
    if (volume.record.START_SECTOR >= 0)
        parser->view = VolumeView(*volume.reader, static_cast<std::uint64_t>(volume.record.START_SECTOR) * kSectorSize);
    parser->sink = &sink;
    parser->volume = volume.record;
    // The kind is mapped the same way as the results page's setup, so the parser and the page
    // agree on it.
    parser->volume.FILE_SYSTEM = parserKindFor(volume.record.FILE_SYSTEM);
    return parser;
}

}  // namespace kelvara::cli
