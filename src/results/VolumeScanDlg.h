#pragma once
// The results page (template 139): creates the parser for the chosen volume, runs its
// scan on a worker thread with Pause, Resume and Stop, and then serves the tree, the
// file list, Save, the double click and the search. It talks to the parser only through
// VolumeParser, and to the user only through its controls and its services.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "device/readWriteInterface.h"
#include "fs/VolumeParser.h"
#include "partition/VolumeRecord.h"
#include "results/FilePreview.h"
#include "results/PreviewThread.h"
#include "ui/Dialog.h"
#include "ui/PageSink.h"
#include "ui/WorkerThread.h"
#include "widgets/CCheckListCtrl.h"
#include "widgets/CUseShGetFileInfo.h"
#include "widgets/CXHtmlTree.h"

namespace kelvara {

struct SearchMatcher;

// Control ids of the page.
enum VolumeScanControl : int {
    IDC_VOLUME_LABEL = 1056,
    IDC_VOLUME_DATA = 1322,
    IDC_SEARCH_EDIT = 1319,
    IDC_SEARCH = 1318,
    IDC_TREE = 1042,
    IDC_LIST = 1268,
    IDC_PROGRESS = 1055,
    IDC_PAUSE = 1060,
    IDC_RESUME = 1061,
    IDC_STOP = 1059,
    IDC_STATUS = 1033,
    IDC_BACK = 1057,
    IDC_SAVE = 1269,
    IDC_HELP = 1326,
    IDC_FILE_SIZE = 1325,
    IDC_TFS_LABEL = 1062,
    IDC_TFS_LIST = 1063,
    IDC_SPC_LABEL = 1068,
    IDC_SPC_LIST = 1069,
    IDC_ADVANCED_LABEL = 1070,
    IDC_HEAP_LABEL = 1076,
    IDC_HEAP_LIST = 1077,
    IDC_OUTPUT_FOLDER = 1107,
    // Not a control the user sees: its text becomes the name of the file whose preview is
    // ready (set on every new preview, even to the same name), so a view knows to redraw
    // from preview(). Empty when there is nothing to preview.
    IDC_PREVIEW = 5001,
};

// Commands of the Help menu.
constexpr int ID_HELP_MANUAL = 32771;
constexpr int ID_HELP_WEBPAGE = 32774;
constexpr int ID_HELP_ABOUT = 32775;
constexpr int kResultsPageId = 139;

inline constexpr const char* kProductWebPage = "https://www.kelvara.example/";
inline constexpr const char* kProductManual = "https://www.kelvara.example/manual.html";
inline constexpr const char* kPlaceholderText = "..DUMY..";

// What the earlier pages hand to the results page.
struct VolumeScanSetup {
    VolumeRecord volume;
    int scanMode = 1;
    bool isVolume = false;                 // reopen the reader on the volume's path
    readWriteInterface* reader = nullptr;  // the current reader
    // Mode 2: the parser the advance options page created and ran its finders on, shared
    // with that page (Back from here and Next again scan with it once more), with the
    // texts and selections of its three lists (candidates, sectors per cluster or, for
    // exFAT, the cluster shift, heap offsets). The selections become the choice the scan
    // applies; advanced carries the rest of it (drive formatted).
    std::shared_ptr<VolumeParser> preparedParser;
    std::vector<std::string> candidates, sectorsPerCluster, heapOffsets;
    int candidateSelection = -1, sectorsSelection = -1, heapSelection = -1;
    AdvancedChoice advanced;
    // The Help menu: the manual's address (empty: the web page's manual) and the about
    // box, which the program shows.
    std::string manualUrl;
    std::function<void()> showAbout;
};

// What the last Save did. The walk runs on the page's worker; written, failed, skipped
// and failures are filled in when it has ended (on the UI thread).
struct SaveOutcome {
    bool asked = false;         // the confirmation was shown
    bool ran = false;           // the walk ran (confirmed)
    bool stopped = false;       // Stop ended the walk before its end
    std::uint64_t found = 0;    // the count the confirmation asked about
    std::uint64_t written = 0;  // files written completely
    std::uint64_t failed = 0;   // files that could not be created or read completely
    std::uint64_t skipped = 0;  // counted but never written ($BadClus)
    std::vector<std::string> failures;
};

class VolumeScanDlg : public ui::CDialog {
public:
    // What a tip says of the entry behind a tree item or a row of the file list: "deleted"
    // and the listing's marks ("deleted, guess"); empty for an ordinary live entry, and
    // while a scan runs.
    std::string itemNote(TreeItem item);
    std::string rowNote(int row);
    using ParserMaker = std::function<std::unique_ptr<VolumeParser>(const std::string& kind)>;

    // maker defaults to createParser.
    VolumeScanDlg(ui::UiServices services, VolumeScanSetup setup, ui::CDialog* owner = nullptr, ParserMaker maker = {});
    ~VolumeScanDlg() override;

    // Initialisation: controls, the dispatch on the file-system name, the worker.
    void onInitDialog() override;
    // Where the worker's progress and status go besides the page (the command line's
    // display). Set before onInitDialog.
    void setFrontEndSink(ProgressSink* sink) { sink_.setForward(sink); }

    // Buttons and commands.
    void onPause();
    void onResume();
    void onStop();
    void onBack();
    void onExit() override;
    void onCancel() override;
    void onHelpCommand(int command);
    // Asks for the folder and the count on the UI thread, then writes on the worker.
    void onSave();
    void onSearch();

    // Tree and list events (the tree's own notifications arrive through its owner).
    void onTreeLabelClick(TreeItem item);
    void onTreeItemExpanding(TreeItem item);
    void onTreeDoubleClick();
    void onListClick(int row, bool onCheckBox);

    // The preview of a list row's file, read on a thread of its own; a newer request
    // drops the result of an older one. A row that is no file (or -1) clears it. When
    // the result is ready the UI thread gets it through post(): preview() changes and
    // IDC_PREVIEW's text is set.
    void requestPreview(int row);
    const Preview& preview() const { return preview_; }
    // Orders the list's rows by a column: 0 name, 1 to 3 the times (as times), 4 the size
    // (as a number), 5 the attributes. Rows keep their data words and check boxes; rows
    // that compare equal keep their order. A later fill comes in the parser's order.
    void sortList(int column, bool ascending);

    // Waits for the running worker (scan, search or save) to end, then runs what it posted.
    void waitForWorker();
    // Waits until no preview is asked for or being read, then runs what was posted. For
    // tests and the command line; a front end never waits.
    void waitForPreview();

    CXHtmlTree& tree() { return tree_; }
    CCheckListCtrl& list() { return list_; }
    VolumeParser* currentParser() const { return parser_.get(); }
    // The choice the advanced scan applies: the selections of the three lists.
    AdvancedChoice advancedChoice() const;
    bool workerStarted() const { return workerStarted_; }
    bool scanRunning() const { return scanRunning_.load() != 0; }
    bool stopRequested() const { return stopRequested_.load() != 0; }
    bool showsSearchResults() const { return showsSearchResults_.load() != 0; }
    bool searchRunning() const { return searchRunning_.load(); }
    bool saveRunning() const { return saveRunning_.load(); }
    bool workerPaused() const { return worker_.paused(); }
    int scanMode() const { return scanMode_; }
    std::string outputFolder() const { return text(IDC_OUTPUT_FOLDER); }
    void setOutputFolder(const std::string& folder) { setText(IDC_OUTPUT_FOLDER, folder); }
    const SaveOutcome& lastSave() const { return lastSave_; }
    const ExtractResult& lastDump() const { return lastDump_; }
    int folderIconIndex() const { return folderIconIndex_; }

private:
    void dispatch();
    void startScanWorker();
    void scanWorker();
    // The end of a scan, on the UI thread: what the parser reported, the top level, the
    // placeholders and the closing texts.
    void endScan(const TopLevel& top, const std::vector<Diagnostic>& reports);
    // Shows what the parser reported since the last call, as message boxes (UI thread).
    void showDiagnostics();
    // "ROOT" and the top level as the parser returned them.
    void showTopLevel(const TopLevel& top);
    void addPlaceholders();
    // Gives recycled files back their names from the $I files (worker, parser locked).
    void restoreRecycledNames(const TopLevel& top);
    void finishScanControls();
    void stopAll();
    // Back and EXIT: waits for the worker and drops what it handed over.
    void joinForGood();

    // The entry an item shows; kNoEntry for "ROOT", placeholders and foreign data.
    EntryRef entryOf(TreeItem item) const;
    // The entry a row of the file list shows (kNoEntry when none).
    EntryRef entryOfRow(int row) const;
    // With the parser locked.
    std::string entryNote(EntryRef entry) const;
    bool isPlaceholder(TreeItem item) const;
    // Inserts the missing children of a directory item, deleted ones in red however the
    // folder was opened; the parser lock is held.
    void insertChildren(TreeItem dir);
    void addRow(int row, const std::string& text, EntryRef entry, std::int64_t data);
    // Empties the list, with the sort keys of its rows and the preview of one of them.
    void clearList(bool rowsAreEntries);
    // The progress bar with Pause, Resume and Stop, shown while a worker runs.
    void showWorkerControls(bool on);
    // The tree greyed and disabled and Save disabled while a worker walks the records
    // (Search is disabled by the worker's start); and back.
    void dimTreeForWorker();
    void restoreTreeAfterWorker();
    // The chain of an entry's children with a guard against loops.
    template <typename F>
    void forEachChild(EntryRef dir, F&& f) const;

    void saveWorker(EntryRef dir, std::string folder, SaveOutcome outcome);
    // The walk of Save, on the worker; true when Stop ended it early.
    bool saveDirectory(EntryRef dir, const std::string& folder, SaveOutcome& outcome);
    void endSave(const SaveOutcome& outcome);

    // One top-level item as the search worker sees it (taken on the UI thread).
    struct SearchTop {
        std::string text;
        EntryRef data = kNoEntry;
        bool hasChildren = false;
    };
    // One row of search results, formatted by the worker, added on the UI thread.
    struct SearchRow {
        std::string path;
        EntryRef entry = kNoEntry;
        EntryTimeTexts times;
        std::string size;
        EntryTimesUtc utc;
        std::uint64_t bytes = 0;
    };
    void searchWorker(std::string rootText, std::vector<SearchTop> top);
    void searchDirectory(const SearchMatcher& matcher, EntryRef entry, const std::string& path, std::uint64_t& rows);
    void appendSearchRow(std::uint64_t& rows, const std::string& path, EntryRef entry);
    void addSearchRow(int row, const SearchRow& r);

    // What sortList compares besides the texts, by row data word (unique within a fill).
    struct RowKeys {
        EntryTimesUtc times;
        std::optional<std::uint64_t> size;
    };

    // Reads the preview of entry with the parser locked. Nothing when the request went
    // stale; yielded when the read gave way to the UI thread and is to be tried again.
    std::optional<Preview> readPreview(std::uint64_t generation, int row, EntryRef entry, const std::function<bool()>& stale,
                                       bool& yielded);
    void showPreview(Preview preview);
    // Ends and joins the preview thread; a later request is ignored.
    void stopPreview();

    // The parser is used by one thread at a time: UI handlers wait for the search worker,
    // give way to a running scan, and make a preview read give way to them.
    std::unique_lock<std::mutex> lockParserForUi();

    VolumeScanSetup setup_;
    ParserMaker maker_;
    std::shared_ptr<VolumeParser> parser_;
    CXHtmlTree tree_;
    CCheckListCtrl list_;
    CUseShGetFileInfo icons_;
    ui::PageSink sink_;
    ui::WorkerThread worker_;
    std::mutex parserMutex_;
    int scanMode_ = 1;
    int folderIconIndex_;
    bool workerStarted_ = false;
    std::atomic<std::uint8_t> scanRunning_{0};
    std::atomic<std::uint8_t> stopRequested_{0};
    std::atomic<std::uint8_t> showsSearchResults_{0};
    std::atomic<bool> searchRunning_{false};
    std::atomic<bool> saveRunning_{false};
    std::string searchPattern_;
    SaveOutcome lastSave_;
    ExtractResult lastDump_;
    // The list's rows hold records (a search) rather than tree items.
    bool rowsAreEntries_ = false;
    std::unordered_map<std::int64_t, RowKeys> rowKeys_;

    // The preview shown, and the thread that reads the next one.
    Preview preview_;
    PreviewThread previews_{[this](Preview p) { post([this, p = std::move(p)]() mutable { showPreview(std::move(p)); }); }};
    // UI handlers waiting for the parser: a preview read stops and tries again later.
    std::atomic<int> uiWantsParser_{0};
};

}  // namespace kelvara
