#include "pages/RawRecoveryDialog.h"

#include <filesystem>
#include <system_error>

#include "common/Text.h"
#include "pages/PageFactory.h"
#include "platform/Output.h"
#include "raw/SignatureRecord.h"

namespace kelvara {

namespace {

const char* const kProcessingDone = "Processing done";
const char* const kDefaultListName = "FileSetting.txt";

}  // namespace

RawRecoveryDialog::RawRecoveryDialog(CKelvaraApp& app, ui::CDialog* owner)
    : WizardPage(kRawRecoveryPageId, app, owner),
      folderIconIndex_(icons_.getFolderIconIndex()),
      sink_(*this, IDC_RAW_PROGRESS, IDC_RAW_STATUS) {}

RawRecoveryDialog::~RawRecoveryDialog() { stopWork(); }

void RawRecoveryDialog::onInitDialog() {
    initCommonControls();
    addControl(IDC_RAW_BANNER);
    addControl(IDC_RAW_GROUP, "Click Parse button to add default file settings or create your own file to process raw recovery.");
    addControl(IDC_RAW_LIST_PATH);
    addControl(IDC_RAW_LIST_BROWSE, "...");
    addControl(IDC_RAW_PARSE, "Parse");
    addControl(IDC_RAW_LOAD_DEFAULT, "Load Default Items");
    addControl(IDC_RAW_SETTING, "Setting");
    // The label shows the backslash and the n as they are.
    addControl(IDC_RAW_SETTING_LABEL, "[Add new signatures in \\n new/existing file]");
    addControl(IDC_RAW_TREE);
    addControl(IDC_RAW_LIST);
    addControl(IDC_RAW_PROGRESS);
    addControl(IDC_RAW_PAUSE, "Pause");
    addControl(IDC_RAW_RESUME, "Resume");
    addControl(IDC_RAW_STOP, "Stop");
    addControl(IDC_RAW_STATUS);
    addControl(IDC_RAW_BACK, "Back");
    addControl(IDC_RAW_SAVE, "Save");
    addControl(IDC_RAW_BROWSE, "Browse");
    addControl(IDC_RAW_OUTPUT_FOLDER);
    addControl(IDC_RAW_EXIT, "EXIT");
    addControl(IDC_RAW_PREVIEW);
    for (int id : {IDC_RAW_BROWSE, IDC_RAW_OUTPUT_FOLDER, IDC_RAW_EXIT}) show(id, false);
    for (int id : {IDC_RAW_SETTING, IDC_RAW_SAVE, IDC_RAW_PARSE, IDC_RAW_BACK, IDC_RAW_STOP, IDC_RAW_RESUME, IDC_RAW_PAUSE})
        setToolTip(id, text(id));

    tree_.initialize(true, true);
    tree_.setSmartCheckBoxes(true);
    tree_.setOwner([this](unsigned msg, TreeItem item, std::int64_t) {
        if (msg == WM_TREE_LABEL_CLICK) onTreeLabelClick(item);
    });

    defaultListPath_ = platform::joinPath(platform::executableDirectory(), kDefaultListName);
    setText(IDC_RAW_LIST_PATH, defaultListPath_);

    list_.insertColumn(0, "File(s) List", LVCFMT_LEFT, 300);
    list_.insertColumn(1, "Offset", LVCFMT_LEFT, 100);
    list_.insertColumn(2, "Length", LVCFMT_LEFT, 100);
    list_.insertColumn(3, "Category", LVCFMT_LEFT, 120);
    // What read each find: the format whose structure sized it, and whether that
    // structure checked out to its end ("" for finds only the list's bytes delimit).
    list_.insertColumn(4, "Format", LVCFMT_LEFT, 70);
    list_.insertColumn(5, "Whole", LVCFMT_LEFT, 60);
    list_.setExtendedStyle(0x421);  // grid lines, full-row select, info tips; no check boxes

    setChecked(IDC_RAW_LOAD_DEFAULT, true);
    showScanControls(false);
    setText(IDC_RAW_STATUS, "Please select parse button to scan the default file.");
}

void RawRecoveryDialog::showScanControls(bool on) {
    for (int id : {IDC_RAW_PROGRESS, IDC_RAW_PAUSE, IDC_RAW_RESUME, IDC_RAW_STOP}) show(id, on);
}

void RawRecoveryDialog::enableWorkerConflicts(bool on) {
    for (int id : {IDC_RAW_PARSE, IDC_RAW_SAVE, IDC_RAW_SETTING}) enable(id, on);
}

void RawRecoveryDialog::showDiagnostics(myJpg& engine) {
    for (const Diagnostic& d : engine.diagnostics.take()) messageBox(d.text);
}

void RawRecoveryDialog::endParseEarly() {
    showScanControls(false);
    setText(IDC_RAW_STATUS, kProcessingDone);
}

bool RawRecoveryDialog::sameFileAsDefault(const std::string& path) const {
    std::error_code ec;
    if (std::filesystem::equivalent(path, defaultListPath_, ec) && !ec) return true;
    const auto a = std::filesystem::path(path).lexically_normal();
    const auto b = std::filesystem::path(defaultListPath_).lexically_normal();
    return a == b;
}

void RawRecoveryDialog::onListBrowse() {
    if (!isEnabled(IDC_RAW_LIST_BROWSE)) return;
    std::optional<std::string> chosen;
    if (services().files) chosen = services().files->openFile("Open", "");
    // A cancelled dialog empties the path box.
    setText(IDC_RAW_LIST_PATH, chosen.value_or(std::string()));
}

void RawRecoveryDialog::onParse() {
    // A second engine on the same reader would race the running one.
    if (worker_.running() || !isEnabled(IDC_RAW_PARSE)) return;
    showScanControls(true);
    auto carve = std::make_unique<Carve>();
    myJpg& engine = *carve->engine;

    bool loaded = false;
    const bool useDefault = isChecked(IDC_RAW_LOAD_DEFAULT);
    if (useDefault) {
        loaded = loadSignatureFile(defaultListPath_, engine, true, engine.diagnostics);
        showDiagnostics(engine);
    }
    // The path box starts out naming the default list: loaded as default, it is not
    // loaded a second time.
    const std::string path = text(IDC_RAW_LIST_PATH);
    if (!path.empty() && !(useDefault && sameFileAsDefault(path))) {
        const bool ok = loadSignatureFile(path, engine, false, engine.diagnostics);
        showDiagnostics(engine);
        if (!ok) {
            enable(IDC_RAW_BACK, true);
            endParseEarly();
            return;
        }
        loaded = true;
    }
    if (!loaded) {
        messageBox("enter the info file first..");
        endParseEarly();
        return;
    }

    for (int id : {IDC_RAW_BACK, IDC_RAW_LIST_BROWSE, IDC_RAW_LIST_PATH}) enable(id, false);
    enableWorkerConflicts(false);
    auto giveBack = [this](const char* why) {
        for (int id : {IDC_RAW_BACK, IDC_RAW_LIST_BROWSE, IDC_RAW_LIST_PATH}) enable(id, true);
        enableWorkerConflicts(true);
        messageBox(why);
        endParseEarly();
    };
    const VolumeRecord& volume = app().settings.selectedVolume;
    const std::uint64_t size = carveBytes(volume);
    if (size == 0) {
        giveBack("zero size volume..");
        return;
    }
    FileReadSeek* reader = app().reader();
    if (reader == nullptr) {
        giveBack("Please Restart the program to re begin necessary initialization...");
        return;
    }
    // Offsets of the scan count from the volume's first byte; the view never runs past
    // the end of the source, and a volume that starts past it has nothing to carve.
    const std::uint64_t first =
        volume.START_SECTOR < 0 ? reader->byteSize() + 1 : static_cast<std::uint64_t>(volume.START_SECTOR) * 512;
    engine.view = VolumeView(*reader, first, size);
    if (engine.view.size() == 0) {
        giveBack("zero size volume..");
        return;
    }
    engine.sink = &sink_;
    engine.pauseHook = [this] { worker_.checkpoint(); };

    carves_.push_back(std::move(carve));
    Carve& running = *carves_.back();
    scanning_ = running.engine.get();
    stopRequested_ = false;
    carving_ = true;
    // Set here rather than by the worker, so a Pause pressed at once is not overwritten.
    setText(IDC_RAW_STATUS, "Processing.....");
    if (!worker_.start([this, &running] { carveWorker(running); })) {
        carving_ = false;
        scanning_ = nullptr;
        carves_.pop_back();
        giveBack("Please wait for other process to complete");
    }
}

void RawRecoveryDialog::carveWorker(Carve& carve) {
    carve.engine->scanVolume();
    std::vector<Diagnostic> reports = carve.engine->diagnostics.take();
    // The tree and the message boxes belong to the UI thread; the worker hands its end
    // over and never waits for it.
    post([this, &carve, reports = std::move(reports)] { endCarve(carve, reports); });
}

void RawRecoveryDialog::endCarve(Carve& carve, const std::vector<Diagnostic>& reports) {
    carve.engine->pauseHook = nullptr;
    carve.engine->sink = nullptr;
    carve.tree.fill(tree_, *carve.engine);
    carve.filled = true;
    scanning_ = nullptr;
    carving_ = false;
    for (const Diagnostic& d : reports) messageBox(d.text);
    // "..." and the path box stay disabled: a later Parse loads the same lists.
    enable(IDC_RAW_BACK, true);
    enableWorkerConflicts(true);
    setText(IDC_RAW_STATUS, kProcessingDone);
    showScanControls(false);
}

void RawRecoveryDialog::onPause() { ui::pauseWorker(worker_, *this, IDC_RAW_STATUS); }

void RawRecoveryDialog::onResume() { ui::resumeWorker(worker_, *this, IDC_RAW_STATUS); }

void RawRecoveryDialog::onStop() {
    if (!worker_.running()) return;
    // A carve ends at its next test and still lists what it found; a save ends before
    // its next find.
    if (scanning_ != nullptr) scanning_->stopFlag = 1;
    stopRequested_ = true;
    setText(IDC_RAW_STATUS, "Stop button pressed.Please wait for the process to stop");
    // A paused worker must run on to notice the Stop.
    worker_.resume();
}

void RawRecoveryDialog::onSetting() {
    if (!isEnabled(IDC_RAW_SETTING) || worker_.running()) return;
    setting_ = makePage(kRawSettingPageId, app(), this);
    if (!setting_) return;
    setting_->onInitDialog();
    app().runModal(*setting_);
    if (setting_->isDestroyed()) setting_.reset();
}

void RawRecoveryDialog::onBrowse() {
    std::optional<std::string> chosen;
    if (services().folders) chosen = services().folders->browseForFolder("Please choose a folder.");
    setText(IDC_RAW_OUTPUT_FOLDER, chosen.value_or(std::string()));
}

void RawRecoveryDialog::onBack() {
    if (!isEnabled(IDC_RAW_BACK)) return;
    WizardPage::onBack();
}

void RawRecoveryDialog::stopWork() {
    if (scanning_ != nullptr) scanning_->stopFlag = 1;
    stopRequested_ = true;
    worker_.join();
    stopPreview();
    // The page goes away: what the workers handed over is not shown any more.
    discardPosted();
    scanning_ = nullptr;
    carving_ = false;
    saving_ = false;
}

void RawRecoveryDialog::waitForWorker() {
    worker_.join();
    runPosted();
}

std::vector<const myJpg*> RawRecoveryDialog::engines() const {
    std::vector<const myJpg*> out;
    for (const auto& c : carves_) out.push_back(c->engine.get());
    return out;
}

std::optional<FindRef> RawRecoveryDialog::findOfItem(TreeItem item) const {
    for (const auto& c : carves_) {
        if (!c->filled) continue;
        if (const std::optional<std::size_t> index = c->tree.findIndexForItem(item)) return FindRef{c->engine.get(), *index};
    }
    return std::nullopt;
}

void RawRecoveryDialog::onTreeLabelClick(TreeItem item) {
    clearList();
    if (!tree_.isValid(item) || !tree_.itemHasChildren(item)) return;
    int row = 0;
    for (TreeItem c = tree_.getChildItem(item); c != kNoItem; c = tree_.getNextSiblingItem(c)) {
        if (tree_.getItemImage(c) == folderIconIndex_) continue;
        const int r = list_.insertItem(row++, tree_.getItemText(c));
        list_.setItemData(r, c);
        if (const std::optional<FindRef> ref = findOfItem(c)) {
            const myJpg::Found& f = ref->engine->found()[ref->index];
            list_.setItemText(r, 1, strprintf("%lld", static_cast<long long>(f.start)));
            list_.setItemText(r, 2, strprintf("%lld", static_cast<long long>(f.length)));
            list_.setItemText(r, 3, f.category);
            list_.setItemText(r, 4, f.format);
            list_.setItemText(r, 5, f.format.empty() ? "" : f.complete ? "yes" : "no");
        }
    }
}

}  // namespace kelvara
