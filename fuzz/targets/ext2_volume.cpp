// The ext2/ext3/ext4 scan over any bytes as a volume, then every entry's texts, times and
// extraction, as the results page would ask for them.

#include <unistd.h>

#include <filesystem>

#include "common/Text.h"
#include "device/MemoryReadSeek.h"
#include "fs/ext2/ext2Class.h"
#include "fuzz/FuzzTarget.h"
#include "platform/Output.h"

KELVARA_FUZZ_TARGET(ext2_volume) {
    using namespace kelvara;
    MemoryReadSeek reader(std::vector<std::uint8_t>(data, data + size));
    ext2Class parser;
    parser.view = VolumeView(reader, 0);
    // The size text is whole megabytes rounded up, with two spaces before "MB". For example,
    // 1,500,000 bytes gives 1500000/1048576 = 1, plus 1, so "2  MB". Zero bytes gives "1  MB".
    parser.volume.VOLUME_SIZE = strprintf("%zu  MB", size / 1048576 + 1);
    parser.runScan(ScanMode::Standard);
    parser.topLevel();
    // The folder is made once per process and named by pid, so fuzz processes running side by side
    // do not share it.
    static const std::string out = [] {
        const auto dir = std::filesystem::temp_directory_path() / ("kelvara-fuzz-ext2-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        return dir.string();
    }();
    int extracted = 0;
    for (EntryRef ref = 0; ref < static_cast<EntryRef>(parser.entries().size()); ++ref) {
        if (!parser.isEntry(ref)) continue;
        parser.formatTimes(ref);
        parser.formatSize(ref);
        parser.isCorrupt(ref);
        // Directories, files whose claimed size exceeds 1 MiB, and anything after the eighth
        // extraction are skipped. This bounds the disk writes for each input.
        if (parser.isDirectory(ref) || parser.size(ref) > (1u << 20) || extracted >= 8) continue;
        const ExtractResult r = parser.extractEntry(ref, out);
        // Each created file is removed at once, so the folder does not grow across inputs.
        if (r.created) std::filesystem::remove(r.path);
        ++extracted;
    }
    return 0;
}
