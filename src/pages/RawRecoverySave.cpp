// Save and the preview of the raw recovery page. Save asks on the UI thread and writes
// on the page's worker; the preview reads the selected find on a thread of its own.

#include <algorithm>

#include "common/Text.h"
#include "pages/RawRecoveryDialog.h"
#include "platform/Output.h"

namespace kelvara {

std::vector<FindRef> RawRecoveryDialog::checkedFinds() const {
    std::vector<FindRef> finds;
    for (const auto& c : carves_) {
        if (!c->filled) continue;
        for (std::size_t index : c->tree.checkedFinds()) finds.push_back({c->engine.get(), index});
    }
    return finds;
}

void RawRecoveryDialog::onSave() {
    if (worker_.running() || !isEnabled(IDC_RAW_SAVE)) return;
    // Every scan's checked finds, not only the last one's.
    std::vector<FindRef> finds = checkedFinds();
    if (finds.empty()) {
        messageBox("Please Select item from tree to save");
        return;
    }
    onBrowse();
    const std::string folder = outputFolder();
    if (folder.empty()) {
        messageBox("select output folder");
        return;
    }
    lastSave_ = RawSaveOutcome{};
    lastSave_.chosen = finds.size();
    lastSave_.folder = folder;
    stopRequested_ = false;
    sink_.setRange(0, static_cast<std::int64_t>(finds.size()));
    sink_.setPos(0);
    showScanControls(true);
    enableWorkerConflicts(false);
    saving_ = true;
    if (!worker_.start([this, finds = std::move(finds), folder] { saveWorker(finds, folder); })) {
        saving_ = false;
        showScanControls(false);
        enableWorkerConflicts(true);
        messageBox("Please wait for other process to complete");
    }
}

void RawRecoveryDialog::saveWorker(std::vector<FindRef> finds, std::string folder) {
    RawSaveControl control;
    control.beforeFind = [this, &folder](std::size_t done, const myJpg::Found& f) {
        sink_.setPos(static_cast<std::int64_t>(done));
        sink_.setStatus("saving File  " + platform::joinPath(folder, f.name));
    };
    control.stopRequested = [this] { return stopRequested_.load(); };
    control.checkpoint = [this] { worker_.checkpoint(); };
    RawSaveSummary summary = saveFinds(finds, folder, control);
    if (!summary.stopped) sink_.setPos(static_cast<std::int64_t>(finds.size()));
    post([this, summary = std::move(summary), folder] { endSave(summary, folder); });
}

// On the UI thread: the counts go into lastSave(), the status line and the closing box,
// which says "work done" alone only when every chosen find was written whole.
void RawRecoveryDialog::endSave(const RawSaveSummary& summary, const std::string& folder) {
    lastSave_.ran = true;
    lastSave_.stopped = summary.stopped;
    lastSave_.written = summary.saved;
    lastSave_.failed = summary.failed + summary.incomplete;
    lastSave_.folder = folder;
    for (const ExtractResult& r : summary.results)
        if (!r.created || !r.complete) lastSave_.failures.push_back(r.message.empty() ? r.path : r.message);
    const std::string counts = strprintf("%llu files written, %llu failed", static_cast<unsigned long long>(lastSave_.written),
                                         static_cast<unsigned long long>(lastSave_.failed));
    const std::string ending = summary.stopped ? "work stopped. " + counts : "work done. " + counts;
    saving_ = false;
    showScanControls(false);
    enableWorkerConflicts(true);
    setText(IDC_RAW_STATUS, ending);
    messageBox(!summary.stopped && lastSave_.failed == 0 ? std::string("work done") : ending);
}

void RawRecoveryDialog::clearList() {
    list_.deleteAllItems();
    // A preview of a row that is gone is dropped, also one already read and handed over.
    preview_ = Preview{};
    preview_.generation = previews_.bump();
    setText(IDC_RAW_PREVIEW, "");
}

void RawRecoveryDialog::requestPreview(int row) {
    const std::uint64_t generation = previews_.bump();
    std::optional<FindRef> ref;
    if (row >= 0 && row < list_.getItemCount()) ref = findOfItem(static_cast<TreeItem>(list_.getItemData(row)));
    if (!ref || previews_.stopped()) {
        preview_ = Preview{};
        preview_.generation = generation;
        preview_.row = row;
        setText(IDC_RAW_PREVIEW, "");
        return;
    }
    previews_.request(generation, [this, generation, row, find = *ref](const std::function<bool()>& stale) {
        return readPreview(generation, row, find, stale);
    });
}

// A scan's finds are not changed once its tree is filled, so the read needs no lock: the
// engine's view reads by position, beside whatever else reads the same source.
std::optional<Preview> RawRecoveryDialog::readPreview(std::uint64_t generation, int row, FindRef find,
                                                      const std::function<bool()>& stale) {
    const myJpg::Found& f = find.engine->found()[find.index];
    Preview p;
    p.generation = generation;
    p.row = row;
    p.name = f.name;
    p.size = static_cast<std::uint64_t>(std::max<std::int64_t>(0, f.length));
    PreviewCollector collector(p.size, stale);
    constexpr std::uint64_t kPiece = 64 * 1024;
    std::vector<std::uint8_t> buffer(kPiece);
    bool complete = true;
    for (std::uint64_t done = 0; done < p.size;) {
        const std::uint64_t n = std::min(kPiece, p.size - done);
        if (!find.engine->view.read(static_cast<std::uint64_t>(f.start) + done, buffer.data(), n)) complete = false;
        if (!collector.write(buffer.data(), static_cast<std::size_t>(n))) break;
        done += n;
    }
    if (collector.cancelled()) return std::nullopt;
    p.complete = complete;
    if (!complete) p.message = "some sectors could not be read; they are zeros";
    collector.finish(p);
    return p;
}

void RawRecoveryDialog::showPreview(Preview preview) {
    if (preview.generation != previews_.generation()) return;  // a newer request came
    preview_ = std::move(preview);
    setText(IDC_RAW_PREVIEW, preview_.name);
}

void RawRecoveryDialog::stopPreview() { previews_.stop(); }

void RawRecoveryDialog::waitForPreview() {
    previews_.waitIdle();
    runPosted();
}

}  // namespace kelvara
