// The raw recovery page over the carving fixture and over scratch images: Parse with the
// default and chosen lists, the tree and the label's rows, Save of every scan's checked
// finds, the preview, Pause, Resume and Stop, and the page going away while it works.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/Text.h"
#include "pages/PageFactory.h"
#include "pages/PopulateDriveDlgHarness.h"
#include "pages/RawRecoveryDialog.h"
#include "pages/RawSettingDlg.h"
#include "platform/Output.h"
#include "raw/RawTestSupport.h"

using namespace kelvara;
using test::ScratchDir;

namespace {

constexpr std::int64_t MiB = 1048576;
const char* const kScanDone = "Scanning processing done.Select save button to save the data..";
const char* const kProcessingDone = "Processing done";

// Fails the test when a box is shown on any thread but the one that made it.
class UiThreadOnly final : public MessageService {
public:
    MessageAnswer show(const std::string& text, const std::string&, MessageIcon, MessageButtons) override {
        EXPECT_EQ(std::this_thread::get_id(), ui_) << "message box off the UI thread: " << text;
        return MessageAnswer::Ok;
    }

private:
    std::thread::id ui_ = std::this_thread::get_id();
};

// The raw recovery page opened by a volume page on a source, with scripted services.
struct RawPage {
    UiThreadOnly uiOnly;
    ui::ScriptedMessages messages{&uiOnly};
    ui::ScriptedFolderPicker folders;
    ui::ScriptedFilePicker files;
    ui::RecordingShell shell;
    CKelvaraApp app{services()};
    ui::CDialog opener{kVolumeListPageId, services()};
    std::unique_ptr<ui::CDialog> made;
    RawRecoveryDialog* page = nullptr;

    RawPage(const std::string& source, const std::string& sizeText, std::int64_t startSector = 0) {
        EXPECT_TRUE(app.replaceReader().open(source));
        app.settings.selectedVolume.FILE_SYSTEM = "RAW";
        app.settings.selectedVolume.VOLUME = "0";
        app.settings.selectedVolume.VOLUME_SIZE = sizeText;
        app.settings.selectedVolume.START_SECTOR = startSector;
        made = makePage(kRawRecoveryPageId, app, &opener);
        page = dynamic_cast<RawRecoveryDialog*>(made.get());
        EXPECT_NE(page, nullptr);
        opener.showWindow(false);
        page->onInitDialog();
    }
    ui::UiServices services() {
        ui::UiServices s;
        s.messages = &messages;
        s.folders = &folders;
        s.files = &files;
        s.shell = &shell;
        return s;
    }
    // Parse to its end, and its end handed to the UI thread.
    void parse() {
        page->onParse();
        page->waitForWorker();
    }
    CXHtmlTree& tree() { return page->tree(); }
    std::vector<TreeItem> roots() {
        std::vector<TreeItem> out;
        for (TreeItem r = tree().getChildItem(TVI_ROOT); r != kNoItem; r = tree().getNextSiblingItem(r)) out.push_back(r);
        return out;
    }
    std::vector<std::string> childTexts(TreeItem parent) {
        std::vector<std::string> out;
        for (TreeItem c = tree().getChildItem(parent); c != kNoItem; c = tree().getNextSiblingItem(c))
            out.push_back(tree().getItemText(c));
        return out;
    }
    TreeItem child(TreeItem parent, const std::string& text) {
        for (TreeItem c = tree().getChildItem(parent); c != kNoItem; c = tree().getNextSiblingItem(c))
            if (tree().getItemText(c) == text) return c;
        return kNoItem;
    }
    std::vector<std::vector<std::string>> rows() {
        std::vector<std::vector<std::string>> out;
        for (const auto& r : page->list().rows()) out.push_back(r.cells);
        return out;
    }
};

// The finds the default list makes of the fixture, by category, as the tree names them.
std::vector<std::string> expectedCategoryNodes(const std::vector<test::CarveManifestRow>& rows) {
    std::map<std::string, int> count;
    for (const auto& r : rows) ++count[test::defaultCategoryOf(r.ext)];
    std::vector<std::string> out;
    for (const char* c : {"Images", "Audio", "Video", "Documents", "Archives"})
        out.push_back(count[c] ? strprintf("%s (%d)", c, count[c]) : c);
    return out;
}

// A source of sizeMiB MiB that is all hole: a carve over it runs long enough to be paused.
std::string holeImage(const ScratchDir& dir, std::uint64_t sizeMiB) {
    return test::writeSparseImage(dir, "hole.img", sizeMiB * MiB, {});
}

// A list file written by the signature form's conversion.
std::string writeList(const ScratchDir& dir, const std::string& name, const std::vector<SignatureFields>& rows) {
    const std::string path = dir.file(name);
    { std::ofstream create(path, std::ios::binary | std::ios::trunc); }
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    Diagnostics quiet;
    for (const auto& r : rows) EXPECT_TRUE(writeSignatureRecord(&f, r, quiet));
    return path;
}

SignatureFields sig(const std::string& ext, const std::string& start, const std::string& approx = "4096",
                    const std::string& category = "Mine") {
    SignatureFields f;
    f.extension = ext;
    f.startSignature = start;
    f.approxFileSize = approx;
    f.category = category;
    return f;
}

// A volume of two MiB whose first MiB starts a find at every sector, with a list that
// makes each a find of one sector: a save of all of them takes a while.
struct ManyFinds {
    static constexpr std::size_t kFinds = 2048;
    std::string image, list;
    explicit ManyFinds(const ScratchDir& dir) {
        std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> blocks;
        for (std::size_t i = 0; i < kFinds; ++i) blocks.push_back({i * 512, {0x5A, 0x5A}});
        image = test::writeSparseImage(dir, "z.img", 2 * MiB, blocks);
        list = writeList(dir, "z.sig", {sig("z", "0x5A,0x5A", "512")});
    }
    // Parse with the list alone, everything checked.
    void parse(RawPage& h) const;
};

bool scanControlsShown(const RawRecoveryDialog& p) {
    return p.isVisible(IDC_RAW_PROGRESS) && p.isVisible(IDC_RAW_PAUSE) && p.isVisible(IDC_RAW_RESUME) &&
           p.isVisible(IDC_RAW_STOP);
}
bool scanControlsHidden(const RawRecoveryDialog& p) {
    return !p.isVisible(IDC_RAW_PROGRESS) && !p.isVisible(IDC_RAW_PAUSE) && !p.isVisible(IDC_RAW_RESUME) &&
           !p.isVisible(IDC_RAW_STOP);
}

void ManyFinds::parse(RawPage& h) const {
    h.page->setChecked(IDC_RAW_LOAD_DEFAULT, false);
    h.page->setText(IDC_RAW_LIST_PATH, list);
    h.parse();
    ASSERT_EQ(h.page->engines().at(0)->found().size(), kFinds);
    h.tree().setCheck(h.roots().at(0), true);
    h.messages.clear();
}

std::ptrdiff_t filesIn(const std::string& folder) { return std::distance(std::filesystem::directory_iterator(folder), {}); }

}  // namespace

TEST(RawRecoveryDialog, InitialControls) {
    RawPage h(test::fixtureImage("carve_mixed"), "5");
    RawRecoveryDialog& p = *h.page;
    EXPECT_EQ(p.windowTitle(), kApplicationTitle);
    EXPECT_EQ(p.items(IDC_RAW_HELP), (std::vector<std::string>{"Help", "Software Webpage", "About"}));
    EXPECT_EQ(p.text(IDC_RAW_GROUP),
              "Click Parse button to add default file settings or create your own file to process raw recovery.");
    EXPECT_EQ(p.text(IDC_RAW_SETTING_LABEL), "[Add new signatures in \\n new/existing file]");
    EXPECT_EQ(p.text(IDC_RAW_LOAD_DEFAULT), "Load Default Items");
    EXPECT_TRUE(p.isChecked(IDC_RAW_LOAD_DEFAULT));
    EXPECT_EQ(p.text(IDC_RAW_STATUS), "Please select parse button to scan the default file.");
    EXPECT_EQ(p.defaultListPath(), platform::joinPath(platform::executableDirectory(), "FileSetting.txt"));
    EXPECT_EQ(p.text(IDC_RAW_LIST_PATH), p.defaultListPath());
    const std::map<int, std::string> tips = {{IDC_RAW_SETTING, "Setting"}, {IDC_RAW_SAVE, "Save"}, {IDC_RAW_PARSE, "Parse"},
                                             {IDC_RAW_BACK, "Back"},       {IDC_RAW_STOP, "Stop"}, {IDC_RAW_RESUME, "Resume"},
                                             {IDC_RAW_PAUSE, "Pause"}};
    for (const auto& [id, tip] : tips) EXPECT_EQ(p.toolTip(id), tip) << id;
    for (int id : {IDC_RAW_BROWSE, IDC_RAW_OUTPUT_FOLDER, IDC_RAW_EXIT}) EXPECT_FALSE(p.isVisible(id)) << id;
    EXPECT_TRUE(scanControlsHidden(p));
    const auto columns = p.list().columns();
    ASSERT_EQ(columns.size(), 6u);
    EXPECT_EQ(columns[4].text, "Format");
    EXPECT_EQ(columns[5].text, "Whole");
    EXPECT_EQ(columns[0].text, "File(s) List");
    EXPECT_EQ(columns[0].width, 300);
    EXPECT_EQ(p.list().extendedStyle(), 0x421u);
    EXPECT_EQ(p.tree().itemCount(), 0u);
}

// The initial settings: "Load Default Items" checked and the path box naming the same
// list. The list is loaded once, and the tree holds what the manifest says.
TEST(RawRecoveryDialog, ParseOfTheFixtureWithTheDefaultList) {
    const auto rows = test::carveManifest("carve_mixed");
    ASSERT_EQ(rows.size(), 10u);
    // The listed size runs past the image: the view ends where the image does.
    RawPage h(test::fixtureImage("carve_mixed"), "5  MB");
    RawRecoveryDialog& p = *h.page;
    h.parse();

    ASSERT_EQ(p.engines().size(), 1u);
    const myJpg& engine = *p.engines()[0];
    const std::size_t n = engine.signatures().size();
    ASSERT_GE(n, 10u);
    ASSERT_LT(n, myJpg::kMaxSignatures / 2);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(engine.signatures()[i].signatureId, int(i));
    myJpg alone;
    Diagnostics quiet;
    ASSERT_TRUE(loadSignatureFile(p.defaultListPath(), alone, true, quiet));
    EXPECT_EQ(n, alone.signatures().size());  // not twice

    const auto roots = h.roots();
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(h.tree().getItemText(roots[0]), "RAW RECOVERY ");
    EXPECT_EQ(h.childTexts(roots[0]), expectedCategoryNodes(rows));
    std::map<std::int64_t, std::string> byStart;
    for (const auto& f : engine.found()) byStart[f.start] = f.name;
    ASSERT_EQ(byStart.size(), rows.size());
    for (const auto& r : rows) EXPECT_EQ(byStart[r.offset], std::to_string(r.offset) + " ." + r.ext);

    EXPECT_EQ(h.messages.texts(), std::vector<std::string>{kScanDone});
    EXPECT_EQ(p.text(IDC_RAW_STATUS), kProcessingDone);
    EXPECT_TRUE(scanControlsHidden(p));
    for (int id : {IDC_RAW_BACK, IDC_RAW_SETTING, IDC_RAW_PARSE, IDC_RAW_SAVE}) EXPECT_TRUE(p.isEnabled(id)) << id;
    // A later Parse loads what the path box holds now.
    for (int id : {IDC_RAW_LIST_BROWSE, IDC_RAW_LIST_PATH}) EXPECT_FALSE(p.isEnabled(id)) << id;
    EXPECT_TRUE(p.isEnabled(IDC_RAW_LOAD_DEFAULT));
    EXPECT_EQ(p.control(IDC_RAW_PROGRESS).rangeHigh, 4);
}

TEST(RawRecoveryDialog, LabelClickListsTheFindsOfACategoryOnly) {
    const auto rows = test::carveManifest("carve_mixed");
    RawPage h(test::fixtureImage("carve_mixed"), "5");
    h.parse();
    const TreeItem root = h.roots().at(0);

    struct Case {
        std::string category;  // "" for the root, "find" for a find's own label
        std::size_t rows;
    };
    std::vector<test::CarveManifestRow> images;
    for (const auto& r : rows)
        if (test::defaultCategoryOf(r.ext) == "Images") images.push_back(r);
    const Case cases[] = {{"Images (7)", images.size()}, {"Archives (1)", 1}, {"Audio", 0}, {"", 0}, {"find", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.category);
        TreeItem item = c.category.empty() ? root : h.child(root, c.category);
        if (c.category == "find") item = h.tree().getChildItem(h.child(root, "Images (7)"));
        ASSERT_NE(item, kNoItem);
        h.page->list().insertItem(0, "left over");
        h.tree().clickLabel(item);
        EXPECT_EQ(h.rows().size(), c.rows);
    }

    h.tree().clickLabel(h.child(root, "Images (7)"));
    std::map<std::string, std::vector<std::string>> byName;
    for (std::size_t i = 0; i < h.rows().size(); ++i) {
        const auto row = h.rows()[i];
        byName[row[0]] = row;
        // Each row leads back to its tree item.
        EXPECT_EQ(h.tree().getItemText(static_cast<TreeItem>(h.page->list().getItemData(int(i)))), row[0]);
    }
    ASSERT_EQ(byName.size(), images.size());
    for (const auto& r : images) {
        const std::string name = std::to_string(r.offset) + " ." + r.ext;
        const std::string format = r.ext == "jpg" ? "jpeg" : r.ext;
        EXPECT_EQ(byName[name],
                  (std::vector<std::string>{name, std::to_string(r.offset), std::to_string(r.size), "Images", format, "yes"}));
    }
    EXPECT_EQ(h.messages.texts().size(), 1u);  // the scan's end, nothing else
}

TEST(RawRecoveryDialog, SaveOfCheckedCategoriesWritesTheManifestBytes) {
    const auto rows = test::carveManifest("carve_mixed");
    RawPage h(test::fixtureImage("carve_mixed"), "5");
    RawRecoveryDialog& p = *h.page;
    h.parse();
    h.messages.clear();

    p.onSave();
    EXPECT_EQ(h.messages.texts(), std::vector<std::string>{"Please Select item from tree to save"});
    EXPECT_TRUE(h.folders.titles().empty());

    const TreeItem root = h.roots().at(0);
    h.tree().setCheck(h.child(root, "Images (7)"), true);
    h.tree().setCheck(h.child(root, "Documents (2)"), true);
    h.messages.clear();
    h.folders.queueAnswer(std::nullopt);
    p.onSave();
    EXPECT_EQ(h.messages.texts(), std::vector<std::string>{"select output folder"});

    ScratchDir out;
    h.messages.clear();
    h.folders.queueAnswer(out.path());
    p.onSave();
    p.waitForWorker();
    EXPECT_EQ(h.folders.titles().back(), "Please choose a folder.");
    EXPECT_EQ(p.outputFolder(), out.path());
    std::size_t expected = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.source);
        const std::string written = out.file(std::to_string(r.offset) + " ." + r.ext);
        if (r.ext == "zip") {
            EXPECT_FALSE(platform::pathExists(written));
            continue;
        }
        ++expected;
        ASSERT_TRUE(platform::pathExists(written));
        EXPECT_EQ(test::sha256OfFile(written), r.sha256);
    }
    EXPECT_EQ(filesIn(out.path()), std::ptrdiff_t(expected));
    EXPECT_EQ(p.lastSave().written, expected);
    EXPECT_EQ(p.lastSave().failed, 0u);
    EXPECT_EQ(h.messages.texts(), std::vector<std::string>{"work done"});
    EXPECT_EQ(p.text(IDC_RAW_STATUS), strprintf("work done. %zu files written, 0 failed", expected));
    EXPECT_TRUE(scanControlsHidden(p));
    for (int id : {IDC_RAW_PARSE, IDC_RAW_SAVE, IDC_RAW_SETTING}) EXPECT_TRUE(p.isEnabled(id)) << id;
}

// Each Parse keeps its engine beside its own root; Save writes the checked finds of all.
TEST(RawRecoveryDialog, SecondParseAddsARootAndSaveWritesTheFindsOfBoth) {
    const auto rows = test::carveManifest("carve_mixed");
    RawPage h(test::fixtureImage("carve_mixed"), "5");
    RawRecoveryDialog& p = *h.page;
    h.parse();
    // The path box still names the default list; unchecked, it is loaded as a chosen list.
    p.setChecked(IDC_RAW_LOAD_DEFAULT, false);
    h.parse();
    ASSERT_EQ(p.engines().size(), 2u);
    EXPECT_EQ(p.engines()[0]->signatures().size(), p.engines()[1]->signatures().size());
    const auto roots = h.roots();
    ASSERT_EQ(roots.size(), 2u);
    for (TreeItem r : roots) EXPECT_EQ(h.childTexts(r), expectedCategoryNodes(rows));

    h.tree().setCheck(h.child(roots[0], "Archives (1)"), true);
    h.tree().setCheck(h.child(roots[1], "Archives (1)"), true);
    h.tree().setCheck(h.child(roots[1], "Documents (2)"), true);
    ScratchDir out;
    h.folders.queueAnswer(out.path());
    h.messages.clear();
    p.onSave();
    p.waitForWorker();
    EXPECT_EQ(p.lastSave().written, 4u);
    EXPECT_EQ(h.messages.texts(), std::vector<std::string>{"work done"});
    for (const auto& r : rows) {
        if (r.ext == "pdf") {
            EXPECT_EQ(test::sha256OfFile(out.file(std::to_string(r.offset) + " .pdf")), r.sha256);
        }
        if (r.ext != "zip") continue;
        // The same find of two scans: the second copy gets a numbered name.
        EXPECT_EQ(test::sha256OfFile(out.file(std::to_string(r.offset) + " .zip")), r.sha256);
        EXPECT_EQ(test::sha256OfFile(out.file(std::to_string(r.offset) + "  (2).zip")), r.sha256);
    }
}

// Identifiers go on from the signatures already loaded, and a list that would take the
// engine past 128 signatures is refused as a whole.
TEST(RawRecoveryDialog, IdentifiersFollowTheDefaultListAndTheLimitHolds) {
    ScratchDir dir;
    const std::string three =
        writeList(dir, "three.sig", {sig("aa", "0x41,0x41"), sig("bb", "0x42,0x42"), sig("cc", "0x43,0x43")});
    std::vector<SignatureFields> many;
    for (int i = 0; i < 129; ++i) many.push_back(sig("m", strprintf("0x4D,0x%02X", i & 0xFF)));
    const std::string tooMany = writeList(dir, "many.sig", many);
    myJpg defaults;
    Diagnostics quiet;
    ASSERT_TRUE(loadSignatureFile(platform::joinPath(platform::executableDirectory(), "FileSetting.txt"), defaults, true, quiet));
    const int n = int(defaults.signatures().size());

    struct Case {
        const char* name;
        bool useDefault;
        std::string path;
        std::vector<std::string> lastExtensions;  // of the engine, when Parse carved
        std::string message;                      // the first box Parse shows
    };
    const Case cases[] = {
        {"default and three", true, three, {"aa", "bb", "cc"}, kScanDone},
        {"three alone", false, three, {"aa", "bb", "cc"}, kScanDone},
        {"past the limit", false, tooMany, {}, "too many signatures: 0 loaded and 129 in this list, at most 128 can be used.."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawPage h(test::fixtureImage("carve_mixed"), "1");
        RawRecoveryDialog& p = *h.page;
        p.setChecked(IDC_RAW_LOAD_DEFAULT, c.useDefault);
        p.setText(IDC_RAW_LIST_PATH, c.path);
        h.parse();
        ASSERT_FALSE(h.messages.texts().empty());
        EXPECT_EQ(h.messages.texts()[0], c.message);
        if (c.lastExtensions.empty()) {
            EXPECT_TRUE(h.roots().empty());
            EXPECT_TRUE(p.engines().empty());
            EXPECT_EQ(p.text(IDC_RAW_STATUS), kProcessingDone);
            continue;
        }
        ASSERT_EQ(p.engines().size(), 1u);
        const auto& sigs = p.engines()[0]->signatures();
        const int first = c.useDefault ? n : 0;
        ASSERT_EQ(int(sigs.size()), first + 3);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(sigs[std::size_t(first + k)].signatureId, first + k);
            EXPECT_EQ(sigs[std::size_t(first + k)].extension, c.lastExtensions[std::size_t(k)]);
        }
    }
}

// Parse that ends before a scan: its message, no tree, the controls as the case leaves them.
TEST(RawRecoveryDialog, ParseThatCannotCarve) {
    ScratchDir dir;
    const std::string shortList = dir.file("short.sig");
    test::writeFileBytes(shortList, std::vector<std::uint8_t>(170, 1));
    struct Case {
        const char* name;
        bool useDefault;
        std::string path;
        std::string sizeText;
        std::string message;
        bool listControlsEnabled;  // "...", the path box and Setting usable again
    };
    const Case cases[] = {
        {"nothing to load", false, "", "4", "enter the info file first..", true},
        {"zero size", true, "", "0   MB", "zero size volume..", true},
        {"list missing", true, dir.file("missing.sig"), "4", "can not open file", true},
        {"list too short", false, shortList, "4", "not a valid file..", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawPage h(test::fixtureImage("carve_mixed"), c.sizeText);
        RawRecoveryDialog& p = *h.page;
        p.setChecked(IDC_RAW_LOAD_DEFAULT, c.useDefault);
        p.setText(IDC_RAW_LIST_PATH, c.path);
        p.onParse();
        EXPECT_FALSE(p.carving());
        EXPECT_EQ(h.messages.texts(), std::vector<std::string>{c.message});
        EXPECT_EQ(p.tree().itemCount(), 0u);
        EXPECT_EQ(p.text(IDC_RAW_STATUS), kProcessingDone);
        EXPECT_TRUE(scanControlsHidden(p));
        for (int id : {IDC_RAW_BACK, IDC_RAW_PARSE, IDC_RAW_LIST_BROWSE, IDC_RAW_LIST_PATH, IDC_RAW_SETTING})
            EXPECT_EQ(p.isEnabled(id), true) << id;
    }
}

// Pause holds the carve at its next chunk; while it runs, Parse, Back and Setting do
// nothing (a second engine would race the first on the same reader); Stop ends it with
// what it found so far and the engine's own closing message.
TEST(RawRecoveryDialog, PauseResumeAndStopDuringACarve) {
    ScratchDir dir;
    RawPage h(holeImage(dir, 4096), "4096");
    RawRecoveryDialog& p = *h.page;
    p.onParse();
    p.onPause();
    ASSERT_TRUE(p.carving());
    EXPECT_EQ(p.text(IDC_RAW_STATUS), "Pause button pressed");
    EXPECT_TRUE(scanControlsShown(p));
    for (int id : {IDC_RAW_BACK, IDC_RAW_PARSE, IDC_RAW_SETTING, IDC_RAW_LIST_BROWSE, IDC_RAW_LIST_PATH, IDC_RAW_SAVE})
        EXPECT_FALSE(p.isEnabled(id)) << id;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto held = p.control(IDC_RAW_PROGRESS).position;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(p.control(IDC_RAW_PROGRESS).position, held);

    p.onParse();  // ignored: the first carve still runs
    p.onSetting();
    p.onBack();
    EXPECT_EQ(p.engines().size(), 1u);
    EXPECT_EQ(p.settingPage(), nullptr);
    EXPECT_FALSE(p.isDestroyed());

    p.onResume();
    EXPECT_EQ(p.text(IDC_RAW_STATUS), "Resume button pressed");
    EXPECT_TRUE(test::waitUntil([&] { return p.control(IDC_RAW_PROGRESS).position > held; }));
    p.onPause();
    p.onStop();
    EXPECT_EQ(p.text(IDC_RAW_STATUS), "Stop button pressed.Please wait for the process to stop");
    const auto before = std::chrono::steady_clock::now();
    p.waitForWorker();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_TRUE(p.engines().at(0)->found().empty());
    EXPECT_EQ(h.messages.texts(), std::vector<std::string>{kScanDone});
    EXPECT_EQ(p.text(IDC_RAW_STATUS), kProcessingDone);
    EXPECT_TRUE(scanControlsHidden(p));
    EXPECT_EQ(h.roots().size(), 1u);
    for (int id : {IDC_RAW_BACK, IDC_RAW_PARSE, IDC_RAW_SETTING}) EXPECT_TRUE(p.isEnabled(id)) << id;
}

// EXIT while a carve is paused, and Back while a save is paused: the worker is stopped
// and joined before the page goes, and nothing it handed over is shown afterwards.
TEST(RawRecoveryDialog, ExitAndBackJoinTheWorker) {
    ScratchDir dir;
    {
        RawPage h(holeImage(dir, 4096), "4096");
        RawRecoveryDialog& p = *h.page;
        p.onParse();
        p.onPause();
        const auto before = std::chrono::steady_clock::now();
        p.onExit();
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
        EXPECT_TRUE(p.exitRequested());
        EXPECT_TRUE(p.isDestroyed());
        EXPECT_FALSE(p.carving());
        EXPECT_EQ(p.runPosted(), 0u);
        EXPECT_TRUE(h.messages.texts().empty());
    }
    {
        const ManyFinds many(dir);
        RawPage h(many.image, "2");
        RawRecoveryDialog& p = *h.page;
        many.parse(h);
        ScratchDir out;
        h.folders.queueAnswer(out.path());
        p.onSave();
        p.onPause();
        ASSERT_TRUE(p.saving());
        EXPECT_TRUE(p.isEnabled(IDC_RAW_BACK));
        p.onBack();
        EXPECT_TRUE(p.isDestroyed());
        EXPECT_TRUE(h.opener.isShown());
        EXPECT_FALSE(p.saving());
        EXPECT_EQ(p.runPosted(), 0u);
        EXPECT_TRUE(h.messages.texts().empty());
        // Nothing writes on behind the page's back.
        const auto written = filesIn(out.path());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(filesIn(out.path()), written);
    }
}

TEST(RawRecoveryDialog, StopDuringASaveEndsBeforeTheNextFind) {
    ScratchDir dir;
    const ManyFinds many(dir);
    RawPage h(many.image, "2");
    RawRecoveryDialog& p = *h.page;
    many.parse(h);
    ScratchDir out;
    h.folders.queueAnswer(out.path());
    p.onSave();
    p.onPause();
    EXPECT_TRUE(scanControlsShown(p));
    for (int id : {IDC_RAW_PARSE, IDC_RAW_SAVE, IDC_RAW_SETTING}) EXPECT_FALSE(p.isEnabled(id)) << id;
    p.onStop();
    p.waitForWorker();
    EXPECT_TRUE(p.lastSave().stopped);
    EXPECT_LT(p.lastSave().written, ManyFinds::kFinds);
    // Every find it began was written whole.
    EXPECT_EQ(filesIn(out.path()), std::ptrdiff_t(p.lastSave().written));
    const std::string ending = strprintf("work stopped. %zu files written, 0 failed", p.lastSave().written);
    EXPECT_EQ(h.messages.texts(), std::vector<std::string>{ending});
    EXPECT_EQ(p.text(IDC_RAW_STATUS), ending);
    EXPECT_TRUE(scanControlsHidden(p));
}

TEST(RawRecoveryDialog, PreviewOfTheSelectedFind) {
    const auto rows = test::carveManifest("carve_mixed");
    RawPage h(test::fixtureImage("carve_mixed"), "5");
    RawRecoveryDialog& p = *h.page;
    h.parse();
    h.tree().clickLabel(h.child(h.roots().at(0), "Images (7)"));
    const auto listed = h.rows();
    int pngRow = -1;
    for (std::size_t i = 0; i < listed.size() && pngRow < 0; ++i)
        if (listed[i][0].ends_with(".png")) pngRow = int(i);
    ASSERT_GE(pngRow, 0);
    p.requestPreview(pngRow);
    p.waitForPreview();
    EXPECT_EQ(p.preview().kind, Preview::Kind::Image);
    EXPECT_EQ(p.preview().format, "png");
    EXPECT_EQ(p.preview().name, listed[std::size_t(pngRow)][0]);
    EXPECT_EQ(p.text(IDC_RAW_PREVIEW), listed[std::size_t(pngRow)][0]);
    EXPECT_EQ(p.preview().bytes.size(), std::stoull(listed[std::size_t(pngRow)][2]));
    EXPECT_TRUE(p.preview().complete);

    p.requestPreview(-1);
    EXPECT_EQ(p.preview().kind, Preview::Kind::None);
    EXPECT_EQ(p.text(IDC_RAW_PREVIEW), "");
    p.requestPreview(0);
    h.tree().clickLabel(h.roots().at(0));  // the list empties: the preview on its way is dropped
    p.waitForPreview();
    EXPECT_EQ(p.preview().kind, Preview::Kind::None);
}

// Setting runs page 155 through the front end's modal run; the page is dropped once the
// run has ended it.
TEST(RawRecoveryDialog, SettingRunsTheSettingPageModally) {
    RawPage h(test::fixtureImage("carve_mixed"), "5");
    RawRecoveryDialog& p = *h.page;
    p.onSetting();
    auto* kept = dynamic_cast<RawSettingDlg*>(p.settingPage());
    ASSERT_NE(kept, nullptr);  // no front end ran it: it stays for whoever shows it
    EXPECT_EQ(kept->owner(), &p);
    EXPECT_EQ(kept->text(IDC_SET_SAVE), "Save");

    int ran = 0;
    h.app.onRunModal = [&](ui::CDialog& page) {
        ++ran;
        EXPECT_EQ(page.templateId(), kRawSettingPageId);
        EXPECT_EQ(page.text(IDC_SET_OK), "OK");  // initialised before it is shown
        dynamic_cast<RawSettingDlg&>(page).onOK();
    };
    p.onSetting();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(p.settingPage(), nullptr);
}

TEST(RawRecoveryDialog, ListBrowseAndOutputFolderBrowse) {
    RawPage h(test::fixtureImage("carve_mixed"), "5");
    RawRecoveryDialog& p = *h.page;
    h.files.queueAnswer(std::string("/some/list.sig"));
    p.onListBrowse();
    EXPECT_EQ(p.text(IDC_RAW_LIST_PATH), "/some/list.sig");
    h.files.queueAnswer(std::nullopt);
    p.onListBrowse();
    EXPECT_EQ(p.text(IDC_RAW_LIST_PATH), "");  // a cancelled dialog empties the box
    h.folders.queueAnswer(std::string("/out"));
    p.onBrowse();
    EXPECT_EQ(p.outputFolder(), "/out");
    EXPECT_EQ(h.folders.titles().back(), "Please choose a folder.");
    p.onBrowse();
    EXPECT_EQ(p.outputFolder(), "");
}
