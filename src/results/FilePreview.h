#pragma once
// What the preview beside the file list shows for a file: a picture (the formats the
// desktop toolkit decodes), text (UTF-8, or UTF-16 with its byte-order mark), or else a
// hex dump of the first bytes. Decided from the bytes alone, never from the name, since
// recovered names lie as often as they tell the truth.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/ByteSink.h"
#include "fs/VolumeParser.h"

namespace kelvara {

// Text and hex previews read this much of a file.
constexpr std::size_t kPreviewTextLimit = 64 * 1024;
// A picture is only decodable whole: up to this much is read for one.
constexpr std::size_t kPreviewImageLimit = 16 * 1024 * 1024;
// The hex dump shows this much.
constexpr std::size_t kPreviewHexLimit = 4 * 1024;

struct Preview {
    enum class Kind { None, Image, Text, Hex };
    Kind kind = Kind::None;
    std::uint64_t generation = 0;  // the request it answers
    int row = -1;                  // the list row it was asked for
    EntryRef entry = kNoEntry;
    std::string name;        // the entry's name
    std::uint64_t size = 0;  // the entry's size as the parser gives it
    // What was read: the whole file for a picture, else at most kPreviewTextLimit bytes.
    std::vector<std::uint8_t> bytes;
    bool truncated = false;  // the file holds more than bytes
    bool complete = false;   // every byte read was readable (else unreadable parts are zeros)
    std::string format;      // a picture's format: "jpeg", "png", "gif", "bmp" or "webp"
    // Text: the text as UTF-8 (UTF-16 converted, a byte-order mark dropped). Hex: the
    // dump of the first kPreviewHexLimit bytes.
    std::string text;
    std::string message;  // why there is nothing to show
};

// The picture format whose signature the bytes start with, if any.
std::optional<std::string> imageFormatOf(const std::uint8_t* data, std::size_t size);

// The bytes as text in UTF-8: valid UTF-8 without NUL bytes (a leading byte-order mark
// dropped), or UTF-16 of either byte order with its mark and without NUL characters or
// unpaired surrogates. When truncated, a character cut off at the end is dropped.
std::optional<std::string> previewText(const std::uint8_t* data, std::size_t size, bool truncated);

// Lines of "offset  16 hex bytes  |ASCII|" for the first limit bytes.
std::string hexDump(const std::uint8_t* data, std::size_t size, std::size_t limit = kPreviewHexLimit);

// Fills kind, format and text of p from p.bytes and p.truncated.
void classifyPreview(Preview& p);

// Keeps the first bytes of a file that is read for a preview: up to the text limit, or
// the whole of a picture that fits the picture limit (decided from its first bytes). A
// write returns false, which ends the read, when it is full or cancelled() says so.
class PreviewCollector final : public ByteSink {
public:
    PreviewCollector(std::uint64_t fileSize, std::function<bool()> cancelled);

    bool write(const void* data, std::size_t count) override;

    std::vector<std::uint8_t>& bytes() { return bytes_; }
    // The file holds more than bytes().
    bool overflowed() const { return overflowed_; }
    // The read ended because cancelled() said so.
    bool cancelled() const { return cancelledRead_; }
    // Hands the bytes to p (bytes, truncated) and classifies them.
    void finish(Preview& p);

private:
    static constexpr std::size_t kSignatureBytes = 18;  // enough for every signature checked
    std::uint64_t fileSize_;
    std::function<bool()> cancelled_;
    std::size_t limit_ = kPreviewTextLimit;
    std::vector<std::uint8_t> bytes_;
    bool decided_ = false;
    bool overflowed_ = false;
    bool cancelledRead_ = false;
};

}  // namespace kelvara
