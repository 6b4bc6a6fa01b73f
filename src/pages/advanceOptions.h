#pragma once
// The advance options page (template 153): makes the parser for the chosen volume, runs
// its finders on a worker (copies of the $MFT record, FAT copies, exFAT heap offsets) and
// offers what they found in three drop-down lists. Next hands the same parser with the
// chosen entries to the results page, which runs the advanced scan; the page stays alive
// behind it, so Back from there finds the lists as they were and Next scans again.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/WizardPage.h"
#include "common/Diagnostics.h"
#include "fs/FsKind.h"
#include "fs/VolumeParser.h"
#include "ui/PageSink.h"
#include "ui/WorkerThread.h"

namespace kelvara {

class advanceOptions : public WizardPage {
public:
    // Control ids (scoped to the page: other pages use some of the same names).
    enum Control : int {
        IDC_EXIT = 1,               // hidden default button "EXIT"
        IDC_TFS_LABEL = 1062,       // label "TFS :", or "Total fat16 Entries Found:" / "Total fat64 Entries Found:"
        IDC_TFS_LIST = 1063,        // drop-down list: "MFT_ENTRY:%d", "FAT_ENTRY:%d", "FAT32_ENTRY:%d", "FAT64_ENTRY:%d"
        IDC_SPC_LABEL = 1068,       // label "Sector Per Cluster :"
        IDC_SPC_LIST = 1069,        // drop-down list: the cluster sizes (exFAT: cluster shifts)
        IDC_ADVANCED_GROUP = 1070,  // group box "Advanced Input:"
        IDC_HEAP_LABEL = 1076,      // label "Heap Offset :" (exFAT only)
        IDC_HEAP_LIST = 1077,       // drop-down list: "HEAP_OFFSET_ENTRY:%d" (exFAT only)
        IDC_PROGRESS = 1055,        // progress bar
        IDC_PAUSE = 1060,           // button "Pause"
        IDC_RESUME = 1061,          // button "Resume"
        IDC_STOP = 1059,            // button "Stop"
        IDC_STATUS = 1033,          // status line
        IDC_BACK = 1051,            // button "Back"
        IDC_NEXT = 1067,            // button "Next"
        IDC_HELP = 1326,            // menu button "Help" (Help, Software Webpage, About)
    };

    using ParserMaker = std::function<std::unique_ptr<VolumeParser>(const std::string& kind)>;

    // maker defaults to createParser.
    advanceOptions(CKelvaraApp& app, ui::CDialog* owner, ParserMaker maker = {});
    ~advanceOptions() override;

    // Controls, the parser for the chosen volume and the finder's worker.
    void onInitDialog() override;

    // Buttons (Back, EXIT, Close and the Help commands are WizardPage's).
    void onPause();
    void onResume();
    void onStop();
    void onNext();
    // Drop-down list choices.
    void onCandidateChanged(int selection);
    void onSectorsPerClusterChanged(int selection);
    void onHeapOffsetChanged(int selection);

    // The tool tip of a button: its caption; empty for other controls.
    std::string toolTip(int id) const;

    // Waits for the finder to end and runs what it handed to the UI thread (tests and
    // front ends without an event loop).
    void waitForFinder();
    bool finderRunning() const { return worker_.running(); }
    // The worker has ended and its results are on the lists.
    bool finderDone() const { return finderDone_; }
    VolumeParser* currentParser() const { return parser_.get(); }
    // The count the finders were asked for (maxFileSystems, 3 when below 1).
    int wantedCandidates() const { return wanted_; }

protected:
    // Back and EXIT: the stop flags, then the worker is joined before the page goes.
    void stopWork() override;

private:
    void startFinder();
    void finderWorker();
    // On the UI thread: what the parser reported, the lists, the page's message, the end.
    void endFinder(const AdvancedCandidates& found, const std::vector<Diagnostic>& reports);
    std::string foundMessage(const AdvancedCandidates& found) const;
    void stopParser();

    ParserMaker maker_;
    ui::PageSink sink_;
    std::optional<FsKind> kind_;
    std::string kindText_;
    int wanted_ = 3;
    std::shared_ptr<VolumeParser> parser_;
    ui::WorkerThread worker_;
    // Back and EXIT (pageStop) and the Stop button: kept set on the parser until the
    // finder ends, since a finder may clear the parser's flag between its phases.
    std::atomic<bool> pageStop_{false};
    std::atomic<bool> stopPressed_{false};
    bool finderDone_ = false;
};

}  // namespace kelvara
