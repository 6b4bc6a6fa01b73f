// The NTFS parser over any bytes: the standard scan (boot sector, or the search when it
// is damaged), the advanced scan over the first MFT found and the deep scan, every
// entry's texts and marks, and the extraction of the files (into files and into a small
// memory sink).

#include <filesystem>

#include "common/ByteSink.h"
#include "device/MemoryReadSeek.h"
#include "fs/ntfs/ntfs.h"
#include "fuzz/FuzzTarget.h"
#include "platform/Output.h"

KELVARA_FUZZ_TARGET(ntfs_volume) {
    kelvara::MemoryReadSeek image(std::vector<std::uint8_t>(data, data + size));
    const auto folder = kelvara::platform::createPrivateTemporaryDirectory("kelvara-fuzz");
    for (auto mode : {kelvara::ScanMode::Standard, kelvara::ScanMode::Advanced, kelvara::ScanMode::Deep}) {
        kelvara::ntfs p;
        p.view = kelvara::VolumeView(image, 0);
        p.volume.VOLUME_SIZE = "64  MB";
        if (mode == kelvara::ScanMode::Advanced) {
            p.findAdvanced(0);
            p.applyAdvanced(kelvara::AdvancedChoice{});
        }
        p.runScan(mode);
        for (const auto& top : p.topLevel().entries) p.name(top.ref);
        std::size_t extracted = 0;
        for (std::size_t i = 0; i < p.mftEntries().size(); ++i) {
            const auto ref = static_cast<kelvara::EntryRef>(i);
            if (!p.isEntry(ref)) continue;
            p.formatTimes(ref);
            p.name(ref);
            p.hasChildren(ref);
            p.isCorrupt(ref);
            p.isOrphan(ref);
            // Sizes are claims; only small files are written out.
            if (folder && !p.isDirectory(ref) && p.size(ref) < (1u << 20) && extracted++ < 64) {
                const auto r = p.extractEntry(ref, *folder);
                if (r.created) std::filesystem::remove(r.path);
                // A sink that wants only the first bytes ends the read early.
                kelvara::MemorySink head(512);
                p.readEntry(ref, head);
            }
        }
        p.countFiles(p.volumeRoot());
    }
    if (folder) std::filesystem::remove_all(*folder);
    return 0;
}
