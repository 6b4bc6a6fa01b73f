#include "fs/ParserFactory.h"

#include "common/Text.h"
#include "fs/FileSystems.h"
#include "fs/FsKind.h"

namespace kelvara {

std::unique_ptr<VolumeParser> createParser(const std::string& fileSystem) {
    const std::optional<FsKind> kind = parseFsKind(fileSystem);
    return kind ? createParser(*kind) : nullptr;
}

std::string parserKindFor(const std::string& listed) {
    // The volume lists say FAT12 where the FAT16 parser reads.
    if (asciiLower(listed) == "fat12") return "fat16";
    const std::optional<FsKind> kind = parseFsKind(listed);
    return kind ? std::string(fsKindText(*kind)) : listed;
}

}  // namespace kelvara
