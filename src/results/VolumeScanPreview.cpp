// The preview of the file selected in the list: read on a thread of its own through
// the parser's streaming read into memory (never a temporary file), one request at a
// time, a newer request replacing an older one.

#include <chrono>

#include "results/VolumeScanDlg.h"

namespace kelvara {

void VolumeScanDlg::requestPreview(int row) {
    const std::uint64_t generation = ++previewGeneration_;
    EntryRef entry = kNoEntry;
    if (row >= 0 && row < list_.getItemCount()) {
        const std::int64_t data = list_.getItemData(row);
        if (rowsAreEntries_) {
            entry = data;
        } else {
            const TreeItem item = static_cast<TreeItem>(data);
            if (tree_.isValid(item) && item != tree_.getRootItem() && !isPlaceholder(item))
                entry = tree_.getItemData(item);
        }
    }
    if (entry == kNoEntry || !parser_ || previewShutdown_.load()) {
        preview_ = Preview{};
        preview_.generation = generation;
        preview_.row = row;
        setText(IDC_PREVIEW, "");
        return;
    }
    // The entry is checked by the preview thread, which holds the parser.
    {
        std::lock_guard<std::mutex> lock(previewMutex_);
        previewPending_ = PreviewRequest{generation, row, entry};
        if (!previewThread_.joinable()) previewThread_ = std::thread([this] { previewLoop(); });
    }
    previewCv_.notify_all();
}

bool VolumeScanDlg::previewStale(const PreviewRequest& request) const {
    return previewShutdown_.load() || request.generation != previewGeneration_.load();
}

void VolumeScanDlg::previewLoop() {
    for (;;) {
        PreviewRequest request;
        {
            std::unique_lock<std::mutex> lock(previewMutex_);
            previewBusy_ = false;
            previewCv_.notify_all();
            previewCv_.wait(lock, [this] { return previewShutdown_.load() || previewPending_.has_value(); });
            if (previewShutdown_.load()) return;
            request = *previewPending_;
            previewPending_.reset();
            previewBusy_ = true;
        }
        for (;;) {
            // UI handlers go first; the read waits until none wants the parser.
            while (uiWantsParser_.load() > 0 && !previewStale(request))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (previewStale(request)) break;
            bool yielded = false;
            std::optional<Preview> result;
            {
                std::lock_guard<std::mutex> parserLock(parserMutex_);
                if (previewStale(request)) break;
                result = readPreview(request, yielded);
            }
            if (yielded) continue;
            if (result) post([this, p = std::move(*result)]() mutable { showPreview(std::move(p)); });
            break;
        }
    }
}

std::optional<Preview> VolumeScanDlg::readPreview(const PreviewRequest& request, bool& yielded) {
    Preview p;
    p.generation = request.generation;
    p.row = request.row;
    p.entry = request.entry;
    if (!parser_->isEntry(request.entry) || parser_->isDirectory(request.entry)) {
        p.message = "not a file";
        return p;
    }
    p.name = parser_->name(request.entry);
    p.size = parser_->size(request.entry);
    bool forUi = false;
    PreviewCollector sink(p.size, [&] {
        if (previewStale(request)) return true;
        forUi = uiWantsParser_.load() > 0;
        return forUi;
    });
    const ReadEntryResult r = parser_->readEntry(request.entry, sink);
    // What reading for a preview reports is not the user's concern.
    parser_->diagnostics.take();
    if (sink.cancelled()) {
        yielded = forUi && !previewStale(request);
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
    if (preview.generation != previewGeneration_.load()) return;  // a newer request came
    preview_ = std::move(preview);
    setText(IDC_PREVIEW, preview_.name);
}

void VolumeScanDlg::stopPreview() {
    {
        std::lock_guard<std::mutex> lock(previewMutex_);
        previewShutdown_ = true;
        previewPending_.reset();
    }
    previewCv_.notify_all();
    if (previewThread_.joinable()) previewThread_.join();
}

void VolumeScanDlg::waitForPreview() {
    {
        std::unique_lock<std::mutex> lock(previewMutex_);
        previewCv_.wait(lock, [this] {
            return previewShutdown_.load() || (!previewPending_.has_value() && !previewBusy_);
        });
    }
    runPosted();
}

}  // namespace kelvara
