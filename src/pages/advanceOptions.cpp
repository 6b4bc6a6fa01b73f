/*
 * Runs the finders of the parser for the chosen volume on a worker thread and offers their results
 * in drop-down lists. onInitDialog checks the kind, the mode and the reader, shows the lists that
 * kind uses and calls startFinder. startFinder opens the volume, makes the parser and starts
 * finderWorker. finderWorker posts endFinder back to the UI thread, which fills the lists and
 * enables Next. onNext hands the same parser, now detached from this page's sink and pause hook,
 * to VolumeScanDlg. pageStop_ and stopPressed_ are shared with the worker through the parser's
 * pause hook, so a stop holds even if a finder clears the parser's flag.
 */
#include "pages/advanceOptions.h"

#include <algorithm>

#include "common/Text.h"
#include "fs/FileSystems.h"
#include "fs/ParserFactory.h"
#include "pages/PageFactory.h"
#include "results/VolumeScanDlg.h"

namespace kelvara {

namespace {

const char* const kHeapPrefix = "HEAP_OFFSET_ENTRY:";
const char* const kNoHeapOffset = "No heap offset was found: the exFAT scan cannot run. Go back and try Standard Scan.";

// The index to preselect: 0 picks a non-empty list's first item, -1 leaves an empty list without a
// selection.
int firstOf(const std::vector<std::string>& items) { return items.empty() ? -1 : 0; }

}  // namespace

// sink_ is bound to the progress bar and status line, and the parser reports through it while the
// finder runs.
advanceOptions::advanceOptions(CKelvaraApp& app, ui::CDialog* owner, ParserMaker maker)
    : WizardPage(kAdvanceOptionsPageId, app, owner),
      maker_(maker ? std::move(maker) : ParserMaker([](const std::string& k) { return createParser(k); })),
      sink_(*this, IDC_PROGRESS, IDC_STATUS) {}

advanceOptions::~advanceOptions() {
    // The worker uses this page's sink and the parser: it must end first.
    pageStop_ = true;
    stopParser();
    worker_.join();
}

void advanceOptions::onInitDialog() {
    initCommonControls();
    addControl(IDC_EXIT, "EXIT");
    show(IDC_EXIT, false);
    addControl(IDC_TFS_LABEL, "TFS :");
    addControl(IDC_TFS_LIST);
    addControl(IDC_SPC_LABEL, "Sector Per Cluster :");
    addControl(IDC_SPC_LIST);
    addControl(IDC_ADVANCED_GROUP, "Advanced Input:");
    addControl(IDC_HEAP_LABEL, "Heap Offset :");
    addControl(IDC_HEAP_LIST);
    addControl(IDC_PROGRESS);
    addControl(IDC_PAUSE, "Pause");
    addControl(IDC_RESUME, "Resume");
    addControl(IDC_STOP, "Stop");
    addControl(IDC_STATUS);
    addControl(IDC_BACK, "Back");
    addControl(IDC_NEXT, "Next");
    // Next stays off until endFinder runs; Back is enabled on every path that starts no finder,
    // and by endFinder or Stop otherwise.
    enable(IDC_NEXT, false);
    enable(IDC_BACK, false);
    for (int id : {IDC_SPC_LABEL, IDC_SPC_LIST, IDC_HEAP_LABEL, IDC_HEAP_LIST}) show(id, false);

    const ScanSettings& settings = app().settings;
    // A count below 1 asks for 3 candidates; for example 0 gives 3 and 5 stays 5.
    wanted_ = settings.maxFileSystems < 1 ? 3 : settings.maxFileSystems;
    kindText_ = parserKindFor(settings.selectedVolume.FILE_SYSTEM);
    // kind_ stays empty when the text names no known kind, and the check below then leaves only
    // Back.
    kind_ = parseFsKind(kindText_);
    // A kind without finders (or NTFS outside the advanced mode) starts nothing; Back
    // stays the way out.
    if (!kind_ || !fileSystemInfo(*kind_).policy.hasFinders || (*kind_ == FsKind::Ntfs && settings.recoveryMode != 2)) {
        enable(IDC_BACK, true);
        return;
    }
    if (!app().reader()) {
        messageBox("Please Restart the program to re begin necessary initialization...");
        enable(IDC_BACK, true);
        return;
    }
    switch (*kind_) {
    case FsKind::Ntfs:
        setText(IDC_STATUS, "ntfs partition selected....");
        show(IDC_SPC_LABEL);
        show(IDC_SPC_LIST);
        break;
    case FsKind::Fat32:
        show(IDC_SPC_LABEL);
        show(IDC_SPC_LIST);
        break;
    case FsKind::Fat16:
        show(IDC_SPC_LABEL);
        show(IDC_SPC_LIST);
        setText(IDC_TFS_LABEL, "Total fat16 Entries Found:");
        break;
    case FsKind::ExFat:
        show(IDC_HEAP_LABEL);
        show(IDC_HEAP_LIST);
        show(IDC_SPC_LIST);
        setText(IDC_TFS_LABEL, "Total fat64 Entries Found:");
        break;
    default: break;
    }
    startFinder();
}

void advanceOptions::startFinder() {
    // A copy: the chosen volume with its file system replaced by the parser kind text, which is
    // what the parser is given.
    VolumeRecord volume = app().settings.selectedVolume;
    volume.FILE_SYSTEM = kindText_;
    FileReadSeek& reader = *app().reader();
    // A failed open leaves the reader on what it read before: searching that would offer
    // another volume's structures.
    if (app().settings.isVolume && !reader.open(volume.VOLUME)) {
        messageBox("invalid handle ...");
        setText(IDC_STATUS, reader.openError());
        enable(IDC_BACK, true);
        return;
    }
    parser_ = maker_(kindText_);
    // The maker returned no parser for this kind, so there is nothing to find.
    if (!parser_) {
        enable(IDC_BACK, true);
        return;
    }
    parser_->volume = volume;
    parser_->sink = &sink_;
    // A negative START_SECTOR leaves the parser's view as it is; otherwise the view starts
    // START_SECTOR sectors into the reader.
    if (volume.START_SECTOR >= 0)
        parser_->view = VolumeView(reader, static_cast<std::uint64_t>(volume.START_SECTOR) * kSectorSize);
    // A raw pointer rather than a copy of parser_: the hook is stored inside the parser, and a
    // shared_ptr copy there would keep the parser alive through itself.
    VolumeParser* parser = parser_.get();
    parser_->pauseHook = [this, parser] {
        // The finder calls this between steps: a paused worker waits in checkpoint, and afterwards
        // the stop flag is raised again whenever Back, EXIT or Stop asked for it.
        worker_.checkpoint();
        if (pageStop_ || stopPressed_) parser->stopFlag.store(1);
    };
    worker_.start([this] { finderWorker(); });
}

void advanceOptions::finderWorker() {
    // Runs on the worker thread: the finders look for up to wanted_ candidates, and what the
    // parser reported along the way is taken with the results.
    AdvancedCandidates found = parser_->findAdvanced(wanted_);
    std::vector<Diagnostic> reports = parser_->diagnostics.take();
    // Back or EXIT: the page goes and shows nothing more.
    if (pageStop_) return;
    // The lists and the message boxes belong to the UI thread; the worker never waits.
    post([this, found = std::move(found), reports = std::move(reports)] { endFinder(found, reports); });
}

void advanceOptions::endFinder(const AdvancedCandidates& found, const std::vector<Diagnostic>& reports) {
    // The parser's reports are shown one by one before any list changes.
    for (const Diagnostic& d : reports) messageBox(d.text);

    // exFAT's entry list carries the heap texts after its FAT texts: they belong on the
    // heap list only.
    std::vector<std::string> entries;
    // rfind(kHeapPrefix, 0) is 0 only when an entry starts with the prefix: "HEAP_OFFSET_ENTRY:2"
    // is dropped and "FAT64_ENTRY:1" is kept.
    std::copy_if(found.entries.begin(), found.entries.end(), std::back_inserter(entries),
                 [](const std::string& e) { return e.rfind(kHeapPrefix, 0) != 0; });
    setItems(IDC_TFS_LIST, entries, firstOf(entries));
    setItems(IDC_SPC_LIST, found.sectorsPerCluster, firstOf(found.sectorsPerCluster));
    // The heap list is filled only for exFAT; for other kinds it keeps its empty contents.
    if (kind_ == FsKind::ExFat) setItems(IDC_HEAP_LIST, found.heapOffsets, firstOf(found.heapOffsets));

    messageBox(foundMessage(found));

    enable(IDC_BACK, true);
    enable(IDC_NEXT, true);
    for (int id : {IDC_PROGRESS, IDC_PAUSE, IDC_RESUME, IDC_STOP}) show(id, false);
    setText(IDC_STATUS, kind_ == FsKind::Ntfs ? "Parsing done.Click next to continue." : "Parsing done.Click Next to continue.");
    // Set last, so onNext acts only on lists that endFinder has fully filled.
    finderDone_ = true;
}

std::string advanceOptions::foundMessage(const AdvancedCandidates& found) const {
    // Counted from the filtered list, so exFAT's heap texts are not counted as entries.
    const int entries = static_cast<int>(items(IDC_TFS_LIST).size());
    switch (*kind_) {
    case FsKind::Ntfs:
        return strprintf(
            "Number of MFT-ENTRY found = %d . Please select the choice from combo box and click "
            "Next button to proceed.",
            entries);
    case FsKind::Fat16:
        return strprintf(
            "Number of FAT-ENTRY found = %d . Please select the choice from combo box and click "
            "Next button to proceed.",
            entries);
    case FsKind::Fat32:
        // Only FAT32 has its own text for no entries; the other kinds report a count of 0.
        if (entries == 0) return "NO FAT  FAT32-ENTRY found ..";
        return strprintf(
            "Number of FAT32-ENTRY found = %d . Please select the choice from combo box and click "
            "Next button to proceed.",
            entries);
    case FsKind::ExFat:
        return strprintf(
            "Number of FAT64-ENTRY found = %d and Number of HeapOffset-ENTRY found =  %d  . Please "
            "select the choice from ( Entry and Heap ) Combobox and click Next button to proceed.",
            entries, static_cast<int>(found.heapOffsets.size()));
    default: return {};
    }
}

void advanceOptions::waitForFinder() {
    // endFinder is posted only once the finder has returned, so after the join it waits in the
    // queue and runPosted runs it on this thread.
    worker_.join();
    runPosted();
}

void advanceOptions::stopParser() {
    if (parser_) parser_->stopFlag.store(1);
}

void advanceOptions::onPause() { ui::pauseWorker(worker_, *this, IDC_STATUS); }

void advanceOptions::onResume() { ui::resumeWorker(worker_, *this, IDC_STATUS); }

void advanceOptions::onStop() {
    // Before a parser exists there is no finder to stop.
    if (!parser_) return;
    stopPressed_ = true;
    stopParser();
    // A paused finder would never see the flag.
    worker_.resume();
    setText(IDC_STATUS, "stop button pressed");
    // Next waits for the finder's end: the parser is not handed on while it still runs.
    enable(IDC_BACK, true);
}

void advanceOptions::stopWork() {
    // Set before the flag is raised, so a finder ending now returns without posting its results.
    pageStop_ = true;
    if (parser_) {
        stopParser();
        setText(IDC_STATUS, "All thread Stopped");
    }
    worker_.join();
    // Drops an endFinder posted before pageStop_ was seen, so the page that is going shows nothing
    // more.
    discardPosted();
}

void advanceOptions::onNext() {
    // Next does nothing until the finder has ended and the candidate and cluster lists each have a
    // selection.
    if (!finderDone_ || !parser_) return;
    if (selection(IDC_TFS_LIST) < 0 || selection(IDC_SPC_LIST) < 0) return;
    if (kind_ == FsKind::ExFat) {
        // Without a heap offset the exFAT scan builds nothing and would still report done.
        if (items(IDC_HEAP_LIST).empty()) {
            messageBox(kNoHeapOffset);
            return;
        }
        // An exFAT scan also needs a chosen heap offset.
        if (selection(IDC_HEAP_LIST) < 0) return;
    }
    // The worker's last act was handing over its end; it has returned or is returning.
    worker_.join();
    // From here the results page wires the parser to its own sink and worker.
    parser_->sink = &nullProgressSink();
    parser_->pauseHook = nullptr;
    // Clears a flag left raised by Stop or the pause hook, so the scan on the results page does
    // not start already stopped.
    parser_->stopFlag.store(0);

    const ScanSettings& settings = app().settings;
    VolumeScanSetup setup;
    setup.volume = settings.selectedVolume;
    setup.volume.FILE_SYSTEM = kindText_;
    // Mode 2 is the same value that onInitDialog requires before it runs the NTFS finder.
    setup.scanMode = 2;
    // The reader was opened on the volume here already.
    setup.isVolume = false;
    setup.reader = app().reader();
    // The results page shares the parser with this page, so Back from there finds the parser and
    // the lists here as they were.
    setup.preparedParser = parser_;
    setup.candidates = items(IDC_TFS_LIST);
    setup.candidateSelection = selection(IDC_TFS_LIST);
    setup.sectorsPerCluster = items(IDC_SPC_LIST);
    setup.sectorsSelection = selection(IDC_SPC_LIST);
    setup.heapOffsets = items(IDC_HEAP_LIST);
    setup.heapSelection = selection(IDC_HEAP_LIST);
    setup.advanced.maxFileSystems = settings.maxFileSystems;
    setup.manualUrl = app().manualUrl();
    setup.showAbout = [&app = app()] { app.showAbout(); };
    setup.advanced.driveFormatted = settings.driveFormatted;
    openNext(std::make_unique<VolumeScanDlg>(app().services(), std::move(setup), this));
}

// Each drop-down choice is recorded as the list's selection, which onNext reads.
void advanceOptions::onCandidateChanged(int selection) { setSelection(IDC_TFS_LIST, selection); }
void advanceOptions::onSectorsPerClusterChanged(int selection) { setSelection(IDC_SPC_LIST, selection); }
void advanceOptions::onHeapOffsetChanged(int selection) { setSelection(IDC_HEAP_LIST, selection); }

std::string advanceOptions::toolTip(int id) const {
    switch (id) {
    case IDC_PAUSE:
    case IDC_RESUME:
    case IDC_STOP:
    case IDC_BACK:
    case IDC_NEXT:
    // Help and the five buttons take their caption as their tool tip.
    case IDC_HELP: return text(id);
    default: return {};
    }
}

}  // namespace kelvara
