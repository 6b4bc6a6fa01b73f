// Both FAT parsers over any bytes taken as a volume: the standard scan, the advanced
// scan (finder, entry scan, rebuild), the top level, the list texts and marks of every
// entry found and the extraction of the small files.

#include <filesystem>

#include "device/MemoryReadSeek.h"
#include "fs/ParserFactory.h"
#include "fuzz/FuzzTarget.h"
#include "platform/Output.h"

KELVARA_FUZZ_TARGET(fat_volume) {
    kelvara::MemoryReadSeek source(std::vector<std::uint8_t>(data, data + size));
    static const auto folder = kelvara::platform::createPrivateTemporaryDirectory("kelvara-fuzz-fat");
    for (const char* kind : {"fat16", "fat32"}) {
        for (const kelvara::ScanMode mode : {kelvara::ScanMode::Standard, kelvara::ScanMode::Advanced}) {
            auto parser = kelvara::createParser(kind);
            parser->view = kelvara::VolumeView(source, 0);
            parser->volume.FILE_SYSTEM = kind;
            parser->volume.VOLUME_SIZE = "1  MB";
            if (mode == kelvara::ScanMode::Advanced) {
                kelvara::AdvancedChoice choice;
                choice.sectorsPerCluster = 1;
                parser->findAdvanced(choice.maxFileSystems);
                parser->applyAdvanced(choice);
            }
            parser->runScan(mode);
            parser->topLevel();
            std::size_t extracted = 0;
            for (kelvara::EntryRef r = 0; parser->isEntry(r); ++r) {
                parser->formatTimes(r);
                parser->formatSize(r);
                parser->times(r);
                parser->isGuess(r);
                if (folder && !parser->isDirectory(r) && parser->size(r) < (1u << 20) && extracted++ < 16) {
                    const auto result = parser->extractEntry(r, *folder);
                    if (result.created) std::filesystem::remove(result.path);
                    parser->isCorrupt(r);
                }
            }
            parser->countFiles(parser->volumeRoot());
        }
    }
    return 0;
}
