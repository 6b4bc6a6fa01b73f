#pragma once
// The carving engine: reads a volume in 1 MiB chunks, tests the start of every sector
// against the start and end patterns of the loaded signatures, and returns every file it
// can delimit, with the categories its signatures name. Finds are guesses: a start and a
// length counted from the volume's first byte. The engine shows nothing: what it has to
// say is in diagnostics, and the page builds its tree from the finds (raw/RawTree.h).

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/Diagnostics.h"
#include "common/ProgressSink.h"
#include "device/VolumeView.h"
#include "raw/SignatureRecord.h"
#include "raw/formats/Formats.h"

namespace kelvara {

class myJpg {
public:
    static constexpr std::size_t kMaxSignatures = 128;
    static constexpr std::int64_t kSectorStep = 512;
    static constexpr std::int64_t kChunkSize = 1048576;
    static constexpr std::size_t kPatternWindow = 10;  // bytes a test looks at
    static constexpr std::uint8_t kWildcard = 0x2A;

    struct Signature {
        SignatureRecord record;  // the values as loaded (sizeOffset <= 0 already -1)
        std::string extension;   // UTF-8
        std::string category;    // UTF-8
        int signatureId = 0;
        std::size_t categoryIndex = 0;  // into categories() (set by a scan)
        // The structure this signature's finds are read by. Only signatures loaded from
        // the default list get one (by their extension): a user's own list is carved by
        // its bytes and sizes alone, exactly as it always was.
        formats::Format format = formats::Format::None;
    };

    // One carved file. Nothing but its signature vouches for it: a find is always a
    // guess (its bytes may belong to another file or be overwritten).
    struct Found {
        std::int64_t start = 0;
        std::int64_t length = 0;
        std::int64_t nameOffset = 0;
        int signatureId = 0;
        std::string name;      // "%lld ." + extension
        std::string category;  // the signature's category, or the one the content names
        bool guess = true;
        // The structure the find was read by ("" when only signature bytes and the
        // list's sizes delimit it), and whether that structure checked out to its end.
        std::string format;
        bool complete = false;
    };

    // A category the signatures name, in the order they first name it, with the number
    // of finds the last scan made in it.
    struct Category {
        std::string name;
        std::uint64_t count = 0;
    };

    struct Match {
        bool isEnd = false;
        int signatureId = 0;
    };

    // Adds a signature at the end of the list; its identifier is its position. False
    // when the engine already holds kMaxSignatures. A default-list signature whose
    // extension names a format the engine can read is carved by that format's structure.
    bool addSignature(const SignatureRecord& record, bool fromDefaultList = false);
    const std::vector<Signature>& signatures() const { return signatures_; }

    // Set before a scan: the volume (its size is what is carved) and the progress.
    VolumeView view;
    // When not empty, only sector starts inside these [start, end) byte ranges of the
    // view are tested (ascending, not overlapping): the free space a file system left.
    // A file that starts inside a range may run on past its end.
    std::vector<std::pair<std::int64_t, std::int64_t>> carveRanges;
    ProgressSink* sink = nullptr;
    std::atomic<std::uint8_t> stopFlag{0};
    // While set, the scan waits at its chunk heads (stop still ends it).
    std::atomic<std::uint8_t> pauseFlag{0};
    // Called at the same stop checks, on the scanning thread: a page's worker waits there
    // while the user has paused it.
    std::function<void()> pauseHook;

    // What the scan and the list functions had to tell the user, for the caller to show.
    Diagnostics diagnostics;

    // Carves the view; the finds replace those of an earlier scan. False when the scan
    // could not start (no view, no memory).
    bool scanVolume();

    // The pattern table (built by scanVolume; exposed for tests) and the sector test:
    // window must hold kPatternWindow bytes.
    void buildPatternTable();
    std::optional<Match> matchAt(const std::uint8_t* window) const;

    // The finds in the order they were made (the order the tree lists them in).
    const std::vector<Found>& found() const { return found_; }
    const std::vector<Category>& categories() const { return categories_; }

private:
    struct PatternEntry {
        std::uint8_t length = 0;
        std::uint8_t signatureId = 0;
        std::array<std::uint8_t, 10> bytes{};
    };
    struct Step {
        std::int64_t advance = kSectorStep;  // bytes to the next test in this buffer
        std::int64_t resume = -1;            // >= 0: the absolute offset of the next test
    };

    Step actStart(Signature& s, const std::uint8_t* buffer, std::int64_t p, std::int64_t a);
    Step actEnd(Signature& s, std::int64_t a);
    std::int64_t skipStep(const Signature& s) const;
    // The first sector start behind a find of length bytes at start (at least one sector on).
    static std::int64_t sectorsEnd(std::int64_t start, std::int64_t length);
    // Returns the length kept (cut at the volume's end).
    std::int64_t reportFind(Signature& s, std::int64_t start, std::int64_t length, std::int64_t nameOffset,
                            const formats::Parsed* parsed = nullptr);
    Step actFormatStart(Signature& s, std::int64_t a);
    std::size_t categoryIndexFor(const std::string& name);
    // Tests the sector starts p .. limit of a buffer read at base; returns the absolute
    // offset to go on at when that lies beyond the buffer, else -1.
    std::int64_t scanBuffer(const std::uint8_t* buffer, std::int64_t p, std::int64_t limit, std::int64_t base);
    void readWindow(std::int64_t offset, std::uint8_t* buffer, std::int64_t count) const;
    // a when carveRanges allow a test there, else the first sector start after a that
    // they allow (volumeSize_ when none).
    std::int64_t nextCarvable(std::int64_t a);
    // The same answer without moving the scan's place in carveRanges.
    std::int64_t peekCarvable(std::int64_t a) const;
    std::int64_t carvableFrom(std::int64_t a, std::size_t& cursor) const;
    void flushPending();
    void trimToEndPatterns();
    // Removes the finds of endRequired_ that no end pattern closed.
    void dropUnclosed(const std::vector<bool>& closed);
    bool stopped() const { return stopFlag.load(std::memory_order_relaxed) != 0; }
    void waitWhilePaused() const;

    std::vector<Signature> signatures_;
    std::vector<PatternEntry> table_;
    // Entry indexes by first byte, in table order (wildcard-first entries in every list);
    // entries shorter than 2 bytes are left out as they never match.
    std::array<std::vector<std::uint16_t>, 256> byFirstByte_;
    std::vector<std::vector<std::int64_t>> pending_;    // per identifier, LIFO
    std::vector<std::vector<std::int64_t>> allStarts_;  // per identifier, ascending
    std::vector<Found> found_;
    std::vector<std::size_t> endRequired_;  // indexes into found_, ascending
    std::vector<Category> categories_;
    std::int64_t volumeSize_ = 0;        // view.size() while a scan runs
    int textSignature_ = -1;             // the default list's text signature, if loaded
    std::int64_t textCoveredUntil_ = 0;  // the end of the last text run found
    std::size_t rangeCursor_ = 0;        // into carveRanges
};

}  // namespace kelvara
