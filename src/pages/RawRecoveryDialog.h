#pragma once
// The raw recovery page (template 151): Parse loads the default signature list and the
// list named in the path box into a new carving engine and carves the chosen volume on
// the page's worker, with progress, Pause, Resume and Stop. Each Parse adds its own
// "RAW RECOVERY " root to the checkbox tree and keeps its engine, so Save writes the
// checked finds of every scan. A category's label lists its finds; the selected find can
// be previewed. Setting runs the signature setting page (155) modally.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/WizardPage.h"
#include "raw/RawSave.h"
#include "raw/RawTree.h"
#include "raw/myJpg.h"
#include "results/FilePreview.h"
#include "results/PreviewThread.h"
#include "ui/PageSink.h"
#include "ui/WorkerThread.h"
#include "widgets/CCheckListCtrl.h"
#include "widgets/CUseShGetFileInfo.h"
#include "widgets/CXHtmlTree.h"

namespace kelvara {

enum RawRecoveryControl : int {
    IDC_RAW_LIST_PATH = 1304,     // edit: a signature list to load besides the default list
    IDC_RAW_LIST_BROWSE = 1237,   // "..."
    IDC_RAW_PARSE = 1238,         // "Parse"
    IDC_RAW_LOAD_DEFAULT = 1255,  // check box "Load Default Items"
    IDC_RAW_SETTING = 1282,       // "Setting": the signature setting page
    IDC_RAW_TREE = 1251,          // the finds by category
    IDC_RAW_LIST = 1281,          // the finds of the clicked category
    IDC_RAW_PROGRESS = 1027,
    IDC_RAW_PAUSE = 1060,
    IDC_RAW_RESUME = 1250,
    IDC_RAW_STOP = 1248,
    IDC_RAW_STATUS = 1033,
    IDC_RAW_HELP = 1326,  // menu button "Help"
    IDC_RAW_BACK = 1229,
    IDC_RAW_SAVE = 1252,
    IDC_RAW_BROWSE = 1239,         // hidden "Browse": the output folder
    IDC_RAW_OUTPUT_FOLDER = 1240,  // hidden edit: the output folder
    IDC_RAW_EXIT = ui::IDOK,       // hidden "EXIT"
    // Controls the template gives no id.
    IDC_RAW_BANNER = 5000,
    IDC_RAW_GROUP = 5001,          // the group box's text
    IDC_RAW_SETTING_LABEL = 5002,  // "[Add new signatures in \n new/existing file]"
    // Not a control the user sees: its text becomes the name of the find whose preview
    // is ready (set on every new preview), so a view knows to redraw from preview().
    IDC_RAW_PREVIEW = 5003,
};

// What the last Save did; filled in on the UI thread once its worker has ended.
struct RawSaveOutcome {
    bool ran = false;
    bool stopped = false;
    std::size_t chosen = 0;   // finds that were to be written
    std::size_t written = 0;  // written completely
    std::size_t failed = 0;   // not created, or not read or written completely
    std::vector<std::string> failures;
    std::string folder;
};

class RawRecoveryDialog : public WizardPage {
public:
    RawRecoveryDialog(CKelvaraApp& app, ui::CDialog* owner);
    ~RawRecoveryDialog() override;

    void onInitDialog() override;

    // Buttons.
    void onListBrowse();  // "...": the list file for the path box
    void onParse();
    void onPause();
    void onResume();
    void onStop();
    void onSetting();
    void onBrowse();  // the hidden "Browse"
    // Asks for the folder on the UI thread, then writes the checked finds on the worker.
    void onSave();
    // Back is disabled while a carve runs; the worker is joined before the page goes.
    void onBack();

    // A click on a tree item's label: its finds go into the list.
    void onTreeLabelClick(TreeItem item);
    // The preview of a list row's find, read on a thread of its own; a newer request
    // drops the result of an older one. A row that is no find (or -1) clears it. When the
    // result is ready the UI thread gets it through post(): preview() changes and
    // IDC_RAW_PREVIEW's text is set.
    void requestPreview(int row);
    const Preview& preview() const { return preview_; }

    CXHtmlTree& tree() { return tree_; }
    CCheckListCtrl& list() { return list_; }
    const std::string& defaultListPath() const { return defaultListPath_; }
    std::string outputFolder() const { return text(IDC_RAW_OUTPUT_FOLDER); }
    // The engines of the scans so far, oldest first (the last may still be carving).
    std::vector<const myJpg*> engines() const;
    bool carving() const { return carving_.load(); }
    bool saving() const { return saving_.load(); }
    bool workerPaused() const { return worker_.paused(); }
    const RawSaveOutcome& lastSave() const { return lastSave_; }
    // The setting page of the last Setting, while it is kept (a front end that ran it
    // modally has ended it by then).
    ui::CDialog* settingPage() const { return setting_.get(); }

    // Waits for the worker (carve or save) to end, then runs what it posted. For tests
    // and the command line; a front end never waits.
    void waitForWorker();
    // Waits until no preview is asked for or being read, then runs what was posted.
    void waitForPreview();

protected:
    // Back, EXIT and Close: the carve or save is stopped and joined, the preview thread
    // ended, and what they posted dropped.
    void stopWork() override;

private:
    // One Parse: its engine and the tree part its finds were put in.
    struct Carve {
        std::unique_ptr<myJpg> engine = std::make_unique<myJpg>();
        RawTree tree;
        bool filled = false;
    };

    void showScanControls(bool on);
    // The buttons a worker must not meet: Parse, Save and Setting; and back.
    void enableWorkerConflicts(bool on);
    // Shows what the engine reported since the last call, as message boxes (UI thread).
    void showDiagnostics(myJpg& engine);
    // Parse ends before a scan: progress and scan buttons hidden, "Processing done".
    void endParseEarly();
    bool sameFileAsDefault(const std::string& path) const;

    void carveWorker(Carve& carve);
    void endCarve(Carve& carve, const std::vector<Diagnostic>& reports);
    void saveWorker(std::vector<FindRef> finds, std::string folder);
    void endSave(const RawSaveSummary& summary, const std::string& folder);
    std::vector<FindRef> checkedFinds() const;
    // The carve and find index a tree item stands for.
    std::optional<FindRef> findOfItem(TreeItem item) const;

    void clearList();
    // Reads the first bytes of a find (a picture whole) for the preview; nothing once stale.
    std::optional<Preview> readPreview(std::uint64_t generation, int row, FindRef find, const std::function<bool()>& stale);
    void showPreview(Preview preview);
    void stopPreview();

    CXHtmlTree tree_;
    CCheckListCtrl list_;
    CUseShGetFileInfo icons_;
    const int folderIconIndex_;
    std::string defaultListPath_;
    std::vector<std::unique_ptr<Carve>> carves_;
    // The engine the worker carves with, for Stop (UI thread only).
    myJpg* scanning_ = nullptr;
    ui::PageSink sink_;
    ui::WorkerThread worker_;
    std::atomic<bool> carving_{false};
    std::atomic<bool> saving_{false};
    std::atomic<bool> stopRequested_{false};
    RawSaveOutcome lastSave_;
    std::unique_ptr<ui::CDialog> setting_;

    // The preview shown, and the thread that reads the next one.
    Preview preview_;
    PreviewThread previews_{[this](Preview p) { post([this, p = std::move(p)]() mutable { showPreview(std::move(p)); }); }};
};

}  // namespace kelvara
