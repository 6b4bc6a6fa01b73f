#include "fs/ntfs/NtfsAttributeList.h"

#include <unordered_set>

#include "common/ByteReader.h"
#include "common/Text.h"
#include "fs/ntfs/NtfsLayout.h"

namespace kelvara {

using namespace ntfs_layout;

namespace {
constexpr std::size_t kNameOffset = attrList::nameLength + 1;  // one byte: where the UTF-16 name starts
}  // namespace

AttributeListRecords dataExtensionRecords(std::span<const std::uint8_t> bytes) {
    return streamExtensionRecords(bytes, attrHeader::kTypeData, {});
}

AttributeListRecords streamExtensionRecords(std::span<const std::uint8_t> bytes, std::uint32_t wantedType,
                                            std::string_view wantedName) {
    AttributeListRecords result;
    const ByteReader list(bytes.data(), bytes.size());
    std::unordered_set<std::uint64_t> seen;
    // Every entry moves pos on by at least its header, so the walk ends.
    for (std::size_t pos = 0; pos < list.size();) {
        if (!list.has(pos, attrList::kHeaderSize)) {
            // A few bytes of padding after the last entry are not damage; a type is.
            result.damaged = list.has(pos, 4) && list.le32(pos + attrList::type) != 0 &&
                             list.le32(pos + attrList::type) != attrHeader::kTypeEnd;
            break;
        }
        const std::uint32_t type = list.le32(pos + attrList::type);
        if (type == 0 || type == attrHeader::kTypeEnd) break;
        const std::size_t length = list.le16(pos + attrList::length);
        if (length < attrList::kHeaderSize) {
            result.damaged = true;  // no next entry can be found behind it
            break;
        }
        const std::size_t nameUnits = list.u8(pos + attrList::nameLength);
        const std::size_t nameOffset = list.u8(pos + kNameOffset);
        const bool nameInside = nameOffset <= length && nameUnits * 2 <= length - nameOffset;
        if (nameUnits > 0 && !nameInside) result.damaged = true;
        bool wanted = type == wantedType && nameUnits == 0 && wantedName.empty();
        if (type == wantedType && nameUnits > 0 && !wantedName.empty() && nameInside && list.has(pos + nameOffset, nameUnits * 2))
            wanted = utf16leToUtf8(list.bytes() + pos + nameOffset, nameUnits) == wantedName;
        if (wanted) {
            const std::uint64_t number = list.le64(pos + attrList::reference) & 0xFFFFFFFFFFFFull;
            if (seen.size() < kMaxAttributeListRecords && seen.insert(number).second) result.records.push_back(number);
        }
        if (!list.has(pos, length)) {
            // Its header was whole and is taken; whatever follows is not there.
            result.damaged = true;
            break;
        }
        pos += length;
    }
    return result;
}

}  // namespace kelvara
