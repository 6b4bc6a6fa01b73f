#pragma once
// Where a file's bytes lie: its extents in logical order. Every parser maps an entry to
// these (NTFS runs, ext2 block maps and extent trees, HFS+ fork extents, a FAT cluster
// chain) and one routine (ExtentCopy.h) copies them from the volume.

#include <cstdint>
#include <vector>

namespace kelvara {

enum class ExtentKind : std::uint8_t {
    Data,        // bytes on the volume at physical
    Hole,        // sparse: zeros the file never stored (skipped in the output where it can)
    Unreadable,  // stored, but where cannot be read (outside the volume, lost map): zeros in place
};

struct Extent {
    std::uint64_t logical = 0;   // first byte of the file it stands for
    std::uint64_t physical = 0;  // first byte in the volume (Data only)
    std::uint64_t length = 0;    // bytes
    ExtentKind kind = ExtentKind::Data;
};

// Extents in logical order. add() joins an extent to the last one when they continue
// each other (same kind, and for data the next bytes of the volume), so a fragmented
// list of blocks or clusters that lie one after the other becomes one read.
class ExtentMap {
public:
    void add(const Extent& e) {
        if (e.length == 0) return;
        if (!extents_.empty()) {
            Extent& last = extents_.back();
            const bool follows = last.kind == e.kind && e.logical == last.logical + last.length &&
                                 last.length <= UINT64_MAX - e.length &&
                                 (e.kind != ExtentKind::Data || e.physical == last.physical + last.length);
            if (follows) {
                last.length += e.length;
                return;
            }
        }
        extents_.push_back(e);
    }
    void addData(std::uint64_t logical, std::uint64_t physical, std::uint64_t length) {
        add({logical, physical, length, ExtentKind::Data});
    }
    void addHole(std::uint64_t logical, std::uint64_t length) { add({logical, 0, length, ExtentKind::Hole}); }
    void addUnreadable(std::uint64_t logical, std::uint64_t length) { add({logical, 0, length, ExtentKind::Unreadable}); }

    const std::vector<Extent>& extents() const { return extents_; }
    bool empty() const { return extents_.empty(); }
    // The logical byte after the last extent (0 for an empty map).
    std::uint64_t end() const { return extents_.empty() ? 0 : extents_.back().logical + extents_.back().length; }
    void clear() { extents_.clear(); }

private:
    std::vector<Extent> extents_;
};

}  // namespace kelvara
