// The exFAT parser over any bytes: the standard scan, the finders and the advanced
// scan, the top level, the texts and marks of every entry and the extraction of a few
// of them.

#include <filesystem>
#include <unistd.h>

#include "device/MemoryReadSeek.h"
#include "fs/fat/Fat64Class.h"
#include "fuzz/FuzzTarget.h"

namespace {

const std::string& outputFolder() {
    static const std::string path = [] {
        std::string p = (std::filesystem::temp_directory_path() / "kelvara-fuzz-exfat.XXXXXX").string();
        if (!::mkdtemp(p.data())) p.clear();
        return p;
    }();
    return path;
}

void visit(kelvara::Fat64Class& parser) {
    std::size_t extracted = 0;
    for (std::size_t i = 0; i < parser.entries().size(); ++i) {
        const auto ref = kelvara::EntryRef(i);
        parser.formatTimes(ref);
        parser.formatSize(ref);
        parser.times(ref);
        parser.countFiles(ref);
        parser.isGuess(ref);
        if (!parser.isDirectory(ref) && extracted < 4 && !outputFolder().empty()) {
            const auto r = parser.extractEntry(ref, outputFolder());
            if (r.created) std::filesystem::remove(r.path);
            parser.isCorrupt(ref);
            ++extracted;
        }
    }
}

}  // namespace

KELVARA_FUZZ_TARGET(exfat_volume) {
    for (const kelvara::ScanMode mode : {kelvara::ScanMode::Standard, kelvara::ScanMode::Advanced}) {
        kelvara::MemoryReadSeek source(std::vector<std::uint8_t>(data, data + size));
        kelvara::Fat64Class parser;
        parser.view = kelvara::VolumeView(source, 0);
        parser.volume.FILE_SYSTEM = "fat64";  // no size text: the view's size is used
        if (mode == kelvara::ScanMode::Advanced) {
            kelvara::AdvancedChoice choice;
            choice.clusterShift = 0;
            parser.findAdvanced(choice.maxFileSystems);
            parser.applyAdvanced(choice);
        }
        parser.runScan(mode);
        parser.topLevel();
        visit(parser);
    }
    return 0;
}
