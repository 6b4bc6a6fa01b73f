#include "cli/CliSupport.h"

#include <unistd.h>

#include <array>
#include <cstdio>

#include "common/ByteReader.h"
#include "platform/Output.h"
#include "ui/Messages.h"

namespace kelvara::cli {

MessageAnswer StderrMessages::show(const std::string& text, const std::string& caption, MessageIcon, MessageButtons buttons) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    // A YesNo question is answered Yes so that commands run unattended; every other button set
    // gets Ok.
    return buttons == MessageButtons::YesNo ? MessageAnswer::Yes : MessageAnswer::Ok;
}

// File descriptor 2 is stderr. The bar is drawn only on a terminal, so redirected output never
// fills with carriage-return frames.
StderrProgress::StderrProgress(bool quiet) : tty_(::isatty(2) != 0), quiet_(quiet) {}

StderrProgress::~StderrProgress() { clearBar(); }

void StderrProgress::clearBar() {
    if (barShown_) {
        // "\r" returns to column 0 and ESC [K erases to the end of the line, so the next text
        // starts on a clean line instead of over the bar's remains.
        std::fputs("\r\033[K", stderr);
        barShown_ = false;
    }
}

void StderrProgress::setRange(std::int64_t low, std::int64_t high) {
    low_ = low;
    high_ = high;
    // Resetting lastPercent_ makes the first setPos of a new range draw even when its percent
    // equals the last one shown for the old range.
    lastPercent_ = -1;
}

void StderrProgress::setPos(std::int64_t pos) {
    // An empty or reversed range would divide by zero below, so nothing is drawn.
    if (!tty_ || quiet_ || high_ <= low_) return;
    // Example: low 0, high 2000, pos 500 gives 500 * 100 / 2000 = 25. Positions outside the range
    // are clamped to 0 or 100 on the next line.
    int percent = static_cast<int>((pos - low_) * 100 / (high_ - low_));
    percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    // The bar is redrawn only when the whole percent changes, so one range writes at most 101
    // frames.
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    constexpr int kWidth = 40;
    std::string bar(kWidth, ' ');
    // At 25 percent, 25 * 40 / 100 = 10 cells become '#' and the other 30 stay blank.
    for (int k = 0; k < percent * kWidth / 100; ++k) bar[k] = '#';
    std::fprintf(stderr, "\r[%s] %3d%%", bar.c_str(), percent);
    barShown_ = true;
}

void StderrProgress::setStatus(const std::string& text) {
    if (quiet_) return;
    clearBar();
    std::fprintf(stderr, "%s\n", text.c_str());
}

std::unique_ptr<FileReadSeek> openSource(const std::string& path) {
    // Existence and folder checks come before open() so that the error says which case it was
    // rather than a generic open failure.
    if (!platform::pathExists(path)) throw UsageError("cannot open '" + path + "': no such file or device");
    if (platform::isDirectory(path)) throw UsageError("cannot open '" + path + "': it is a folder, not a disk or an image");
    auto reader = std::make_unique<FileReadSeek>();
    if (!reader->open(path)) {
        showMessage("invalid handle ...");
        throw UsageError("cannot open '" + path + "': " + reader->openError());
    }
    return reader;
}

void showDiagnostics(Diagnostics& diagnostics) {
    for (const Diagnostic& d : diagnostics.take()) showMessage(d.text);
}

bool looksLikeGpt(const ReadSource& reader) {
    std::array<std::uint8_t, 1024> s{};
    // A short read of the first 1024 bytes, such as on a source smaller than two sectors, counts
    // as no GPT.
    if (!reader.readAt(0, s.data(), s.size()).complete()) return false;
    ByteReader b(s.data(), s.size());
    bool protective = false;
    // The MBR's four 16-byte partition entries start at 0x1BE, with the type byte at offset 4 of
    // each. For example, entry 2's type byte is at 0x1BE + 32 + 4 = 0x1E2.
    for (int k = 0; k < 4; ++k) protective = protective || b.u8(0x1BE + 16 * k + 4) == 0xEE;
    if (!protective) return false;
    if (b.matches(512, "EFI PART")) return true;
    // A damaged primary header still leaves the backup header in the last sector.
    const std::uint64_t sectors = reader.byteSize() / 512;
    std::array<std::uint8_t, 512> last{};
    return sectors > 2 && reader.readAt((sectors - 1) * 512, last.data(), last.size()).complete() &&
           ByteReader(last.data(), last.size()).matches(0, "EFI PART");
}

}  // namespace kelvara::cli
