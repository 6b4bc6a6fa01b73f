// The preview of the file selected in the list: read on a thread of its own through
// the parser's streaming read into memory (never a temporary file), one request at a
// time, a newer request replacing an older one.

#include <chrono>
#include <thread>

#include "results/VolumeScanDlg.h"

namespace kelvara {

EntryRef VolumeScanDlg::entryOfRow(int row) const {
    if (row < 0 || row >= list_.getItemCount()) return kNoEntry;
    const std::int64_t data = list_.getItemData(row);
    if (rowsAreEntries_) return data;
    const TreeItem item = static_cast<TreeItem>(data);
    if (tree_.isValid(item) && item != tree_.getRootItem() && !isPlaceholder(item)) return tree_.getItemData(item);
    return kNoEntry;
}

std::string VolumeScanDlg::itemNote(TreeItem item) {
    auto lock = lockParserForUi();
    return lock ? entryNote(entryOf(item)) : std::string();
}

std::string VolumeScanDlg::rowNote(int row) {
    auto lock = lockParserForUi();
    return lock ? entryNote(entryOfRow(row)) : std::string();
}

std::string VolumeScanDlg::entryNote(EntryRef entry) const {
    if (entry == kNoEntry || !parser_->isEntry(entry)) return {};
    std::string note = parser_->isDeleted(entry) ? "deleted" : "";
    if (const std::string marks = parser_->marks(entry); !marks.empty()) note += (note.empty() ? "" : ", ") + marks;
    return note;
}

void VolumeScanDlg::requestPreview(int row) {
    const std::uint64_t generation = previews_.bump();
    const EntryRef entry = entryOfRow(row);
    if (entry == kNoEntry || !parser_ || previews_.stopped()) {
        preview_ = Preview{};
        preview_.generation = generation;
        preview_.row = row;
        setText(IDC_PREVIEW, "");
        return;
    }
    // The entry is checked by the preview thread, which holds the parser.
    previews_.request(generation, [this, generation, row, entry](const std::function<bool()>& stale) -> std::optional<Preview> {
        for (;;) {
            // UI handlers go first; the read waits until none wants the parser.
            while (uiWantsParser_.load() > 0 && !stale()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (stale()) return std::nullopt;
            bool yielded = false;
            std::optional<Preview> result;
            {
                std::lock_guard<std::mutex> parserLock(parserMutex_);
                if (stale()) return std::nullopt;
                result = readPreview(generation, row, entry, stale, yielded);
            }
            if (!yielded) return result;
        }
    });
}

std::optional<Preview> VolumeScanDlg::readPreview(std::uint64_t generation, int row, EntryRef entry,
                                                  const std::function<bool()>& stale, bool& yielded) {
    Preview p;
    p.generation = generation;
    p.row = row;
    p.entry = entry;
    if (!parser_->isEntry(entry) || parser_->isDirectory(entry)) {
        p.message = "not a file";
        return p;
    }
    p.name = parser_->name(entry);
    p.size = parser_->size(entry);
    bool forUi = false;
    PreviewCollector sink(p.size, [&] {
        if (stale()) return true;
        forUi = uiWantsParser_.load() > 0;
        return forUi;
    });
    const ReadEntryResult r = parser_->readEntry(entry, sink);
    // What reading for a preview reports is not the user's concern.
    parser_->diagnostics.take();
    if (sink.cancelled()) {
        yielded = forUi && !stale();
        return std::nullopt;
    }
    if (!r.found) {
        p.message = r.message.empty() ? "nothing could be read" : r.message;
        return p;
    }
    p.complete = r.complete;
    if (!r.complete && !sink.overflowed()) p.message = r.message;
    sink.finish(p);
    return p;
}

void VolumeScanDlg::showPreview(Preview preview) {
    if (preview.generation != previews_.generation()) return;  // a newer request came
    preview_ = std::move(preview);
    setText(IDC_PREVIEW, preview_.name);
}

void VolumeScanDlg::stopPreview() { previews_.stop(); }

void VolumeScanDlg::waitForPreview() {
    previews_.waitIdle();
    runPosted();
}

}  // namespace kelvara
