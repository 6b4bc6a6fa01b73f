/*
 * Drives the volume-selection wizard page through its public handlers against small disk images,
 * checking its controls, list rows, messages and the settings it hands to the next page. Each test
 * builds a VolumePage, which seeds the app's device settings before open() constructs the page and
 * runs onInitDialog. In these tests scan mode 1 fills the list straight from the partition table,
 * while mode 2 starts a background search. The search's rows reach the list only when runPosted()
 * runs the work the worker posted. Row selection, the custom-settings controls and onNext then
 * decide what lands in settings.selectedVolume and which page opens, while the slow-search tests
 * poll with waitUntil and hold Stop, Back, close and destruction to a one-second limit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "pages/PageFactory.h"
#include "pages/PopulateDriveDlg.h"
#include "pages/RawRecoveryDialog.h"
#include "pages/PopulateDriveDlgHarness.h"

using namespace kelvara;
using kelvara::test::DiskBuilder;
using kelvara::test::ScratchDir;
using Rows = std::vector<std::vector<std::string>>;

namespace {

// Status text the page shows once its list is ready, whether the list came from the table scan or
// from the end of a search.
const char* const kSelectVolume = "Select volume and click next button...";

// A volume page opened by a parsing-mode page on the device at path.
struct VolumePage : test::WizardHarness {
    // The settings are set here, before open(), because onInitDialog reads them to pick the
    // device, the scan mode and the table format.
    VolumePage(const std::string& path, int scanMode, bool gpt = false) {
        app.settings.devicePath = path;
        app.settings.partitionScanMode = scanMode;
        app.settings.gptFormat = gpt;
    }
    // Replaces any earlier page; the opener is passed as the page Back returns to, and
    // onInitDialog is what starts the scan or the search.
    PopulateDriveDlg& open() {
        page = std::make_unique<PopulateDriveDlg>(app, &opener);
        page->onInitDialog();
        return *page;
    }
    // The search to its end, and its end handed to the UI thread.
    PopulateDriveDlg& openAndSearch() {
        open();
        // waitForWorker alone leaves the list empty; runPosted then applies the rows and the
        // closing steps that the worker queued for the UI thread.
        page->waitForWorker();
        page->runPosted();
        return *page;
    }
    // Copies only the cell texts, in list order, so tests can compare whole rows with EXPECT_EQ.
    Rows rows() const {
        Rows out;
        for (const auto& r : page->list().rows()) out.push_back(r.cells);
        return out;
    }
    // Column 3 is START_SECTOR; the result is -1 when no row has that start.
    int rowStartingAt(const std::string& startSector) const {
        const Rows all = rows();
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i][3] == startSector) return static_cast<int>(i);
        return -1;
    }
    // The selection handler fills the selected-volume and sector edits, and the click picks the
    // treat-as entry; tests that check both rely on calling them in this order.
    void choose(int row) {
        page->onListSelectionChanged(row);
        page->onListClick(row);
    }
    void setCustom(const std::string& entry, const std::string& start, const std::string& end) {
        // The box must be checked and its handler run first, because the treat-as list and the
        // sector edits stay disabled until then.
        page->setChecked(IDC_CUSTOM_SETTINGS, true);
        page->onCustomSettingsChanged();
        const auto entries = page->items(IDC_TREAT_AS);
        // Matches the entry text exactly; when nothing matches, the current treat-as choice stays.
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i] == entry) page->setSelection(IDC_TREAT_AS, static_cast<int>(i));
        page->setText(IDC_START_SECTOR, start);
        page->setText(IDC_END_SECTOR, end);
    }

    // Built from the harness's services, so it shares the scripted messages and the recording
    // shell with app; the Back tests check that it is shown again.
    ui::CDialog opener{kParsingModesPageId, services()};
    std::unique_ptr<PopulateDriveDlg> page;
};

// An image whose primary partition table lists the given (type, first sector, sectors),
// as large as the partitions it lists (sparse: only the table is written).
std::string tableImage(const ScratchDir& dir,
                       const std::vector<std::tuple<std::uint8_t, std::uint32_t, std::uint32_t>>& entries) {
    DiskBuilder d(1);
    int slot = 0;
    // The image is at least 1024 sectors long, and each entry pushes the end to first + count, so
    // {0x07, 2048, 4096} gives 6144 sectors, a 3145728-byte file.
    std::uint64_t end = 1024;
    for (const auto& [type, first, count] : entries) {
        // Entries fill the table slots in the order given, which is the row order the table-scan
        // tests expect.
        d.mbrEntry(0, slot++, type, first, count);
        end = std::max<std::uint64_t>(end, std::uint64_t(first) + count);
    }
    return test::writeSparseImage(dir, "table.img", end * 512, {{0, d.bytes}});
}

// A large sparse drive with a small NTFS boot sector every 256 MiB: a search that runs for
// seconds and finds a volume now and then.
std::string slowSearchImage(const ScratchDir& dir) {
    // Boot sectors go every 256 MiB from 256 MiB up to, but not at, 64 GiB, which makes 255 of
    // them; a search stopped early lists fewer.
    constexpr std::uint64_t kStep = 256ull << 20;
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> blocks;
    for (std::uint64_t at = kStep; at < (64ull << 30); at += kStep) {
        DiskBuilder boot(1);
        boot.ntfsBoot(0, 4096);
        blocks.emplace_back(at, boot.bytes);
    }
    return test::writeSparseImage(dir, "large.img", 64ull << 30, blocks);
}

}  // namespace

TEST(PopulateDriveDlg, InitialisesItsControlsWithTheirTexts) {
    ScratchDir dir;
    // In mode 1 the page fills its list from the table as soon as it opens; this test only needs
    // the page open.
    VolumePage h(tableImage(dir, {{0x07, 2048, 4096}}), 1);
    PopulateDriveDlg& p = h.open();
    EXPECT_EQ(p.templateId(), 134);
    EXPECT_EQ(p.windowTitle(), kApplicationTitle);
    const std::vector<std::pair<int, std::string>> texts = {
        {IDC_FILTER_ENTRIES, "Filter Entries"},
        {IDC_ADD_CUSTOM_VOLUME, "Add Custom Volume"},
        {IDC_CUSTOM_SETTINGS, "Custom Settings For Selected Volume "},
        {IDC_SELECTED_VOLUME_LABEL, "Selected Volume :"},
        {IDC_START_SECTOR_LABEL, "Start Sector:"},
        {IDC_END_SECTOR_LABEL, "End Sector :"},
        {IDC_TREAT_AS_LABEL, "Treat file system as:"},
        {IDC_SEARCH_STOP, "Stop"},
        {IDC_SEARCH_PAUSE, "Pause"},
        {IDC_SEARCH_RESUME, "Resume"},
        {IDC_VOLUME_BACK, "Back"},
        {IDC_VOLUME_NEXT, "Next"},
        {IDC_HELP_MENU, "Help"},
        {ui::IDOK, "EXIT"},
    };
    for (const auto& [id, text] : texts) {
        EXPECT_TRUE(p.hasControl(id)) << id;
        EXPECT_EQ(p.text(id), text) << id;
    }
    EXPECT_FALSE(p.isVisible(ui::IDOK));
    EXPECT_EQ(p.toolTip(IDC_FILTER_ENTRIES), "Filter volume entries.");
    EXPECT_EQ(p.toolTip(IDC_ADD_CUSTOM_VOLUME), "Add Custom Volume entry.");
    EXPECT_EQ(p.toolTip(IDC_VOLUME_NEXT), "Next");
    EXPECT_EQ(p.items(IDC_TREAT_AS), (std::vector<std::string>{"EXTX", "HFS+", "NTFS", "RAW"}));
    // The entries are listed in this order, yet the one selected at the start is HFS+, the second.
    EXPECT_EQ(p.selectedText(IDC_TREAT_AS), "HFS+");

    const auto cols = p.list().columns();
    ASSERT_EQ(cols.size(), 4u);
    const std::vector<std::string> names = {"VOLUME", "FILE_SYSTEM", "VOLUME_SIZE", "START_SECTOR"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(cols[i].text, names[i]);
        EXPECT_EQ(cols[i].width, 80);
        EXPECT_EQ(cols[i].format, LVCFMT_LEFT);
    }
    EXPECT_EQ(p.list().extendedStyle(), 0x40421u);

    // The custom settings wait for their check box, which the found rows enable.
    for (int id : {1133, 1134, 1142, 1143, 1145, 1146, 1147, 1148, 1149, 1151, 1152}) EXPECT_FALSE(p.isEnabled(id)) << id;
    // Only the check box itself is enabled at first; checking it and running its handler enables
    // the rest, and unchecking disables them again.
    EXPECT_TRUE(p.isEnabled(IDC_CUSTOM_SETTINGS));
    p.setChecked(IDC_CUSTOM_SETTINGS, true);
    p.onCustomSettingsChanged();
    for (int id : {1133, 1134, 1142, 1143, 1145, 1146, 1147, 1148, 1149, 1151, 1152}) EXPECT_TRUE(p.isEnabled(id)) << id;
    p.setChecked(IDC_CUSTOM_SETTINGS, false);
    p.onCustomSettingsChanged();
    EXPECT_FALSE(p.isEnabled(IDC_START_SECTOR));

    // Enter and Escape never close or advance a page.
    EXPECT_TRUE(PopulateDriveDlg::preTranslateKey(ui::kKeyEnter));
    EXPECT_TRUE(PopulateDriveDlg::preTranslateKey(ui::kKeyEscape));
    // Other keys are not swallowed and go on to the page.
    EXPECT_FALSE(PopulateDriveDlg::preTranslateKey('A'));
}

TEST(PopulateDriveDlg, TableScanListsThePartitionsInTableOrder) {
    struct Case {
        std::string fixture;
        bool gpt;
        Rows rows;
    };
    // mbr_extended yields six rows, numbered from 0 in table order; the gpt fixture is read with
    // gptFormat set.
    const std::vector<Case> cases = {
        {"mbr_extended",
         false,
         {{"0", "NTFS", "16   MB", "2048"},
          {"1", "FAT16", "8   MB", "34816"},
          {"2", "FAT32", "36   MB", "51200"},
          {"3", "extX", "8   MB", "126976"},
          {"4", "FAT64", "8   MB", "145408"},
          {"5", "FAT32", "36   MB", "163840"}}},
        {"gpt", true, {{"0", "FAT32", "36  MB", "2048"}, {"1", "NTFS", "15   MB", "108544"}, {"2", "extX", "8  MB", "141312"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        VolumePage h(test::fixtureImage(c.fixture), 1, c.gpt);
        PopulateDriveDlg& p = h.open();
        EXPECT_EQ(h.rows(), c.rows);
        EXPECT_FALSE(p.searchRunning());
        // A table scan ends at once: no search runs, the status already shows the select prompt,
        // the progress sits at its full 1000, and Stop stays hidden.
        EXPECT_EQ(p.text(IDC_VOLUME_STATUS), kSelectVolume);
        EXPECT_TRUE(p.isEnabled(IDC_FILTER_ENTRIES));
        EXPECT_TRUE(p.isEnabled(IDC_VOLUME_NEXT));
        EXPECT_TRUE(p.isEnabled(IDC_VOLUME_BACK));
        EXPECT_FALSE(p.isVisible(IDC_SEARCH_PROGRESS));
        EXPECT_FALSE(p.isVisible(IDC_SEARCH_STOP));
        EXPECT_FALSE(p.isVisible(IDC_ADD_CUSTOM_VOLUME));
        EXPECT_EQ(p.control(IDC_SEARCH_PROGRESS).position, 1000);
        // Unlike a search, the table scan shows no completion message.
        EXPECT_TRUE(h.messages.shown().empty());
        // The scan read through a fresh current reader, which stays for the next pages.
        ASSERT_NE(h.app.reader(), nullptr);
        EXPECT_GT(h.app.reader()->byteSize(), 0u);
    }
}

TEST(PopulateDriveDlg, ADeviceThatDoesNotOpenIsReported) {
    // Both scan modes report the same single message and leave Next and Back enabled, so the user
    // can still return to the opener.
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        VolumePage h("/nonexistent/kelvara-drive", mode);
        PopulateDriveDlg& p = h.open();
        EXPECT_EQ(h.messages.texts(), std::vector<std::string>{"file not opened.."});
        EXPECT_FALSE(p.searchRunning());
        EXPECT_TRUE(h.rows().empty());
        EXPECT_TRUE(p.isEnabled(IDC_VOLUME_NEXT));
        EXPECT_TRUE(p.isEnabled(IDC_VOLUME_BACK));
        EXPECT_FALSE(p.isVisible(IDC_SEARCH_STOP));
    }
}

TEST(PopulateDriveDlg, SearchAddsRowsOnTheUiThreadAndRestoresTheControlsAtItsEnd) {
    VolumePage h(test::fixtureImage("wiped_table"), 2);
    // Mode 2 on the wiped_table fixture starts the background search inside open(), so the checks
    // below see it running.
    PopulateDriveDlg& p = h.open();
    // While the search runs, only Stop, Pause and the progress are offered.
    EXPECT_FALSE(p.isEnabled(IDC_VOLUME_BACK));
    EXPECT_FALSE(p.isEnabled(IDC_VOLUME_NEXT));
    EXPECT_FALSE(p.isEnabled(IDC_ADD_CUSTOM_VOLUME));
    EXPECT_FALSE(p.isEnabled(IDC_FILTER_ENTRIES));
    for (int id : {IDC_SEARCH_STOP, IDC_SEARCH_PAUSE, IDC_SEARCH_RESUME, IDC_SEARCH_PROGRESS}) EXPECT_TRUE(p.isVisible(id)) << id;

    // waitForWorker lets the worker end but runs nothing that it posted.
    p.waitForWorker();
    // The worker never touches the list: its rows wait for the UI thread.
    EXPECT_TRUE(h.rows().empty());
    EXPECT_TRUE(h.messages.shown().empty());
    p.runPosted();
    const Rows want = {{"0", "NTFS", "7   MB", "2048"},
                       {"1", "FAT32", "36  MB", "18432"},
                       {"2", "extX", "8  MB", "92160"},
                       {"3", "FAT64", "8  MB", "108544"}};
    EXPECT_EQ(h.rows(), want);
    // The closing step posted along with the rows shows exactly one completion message.
    EXPECT_EQ(h.messages.texts(), std::vector<std::string>{"populated partitions...."});
    EXPECT_EQ(p.text(IDC_VOLUME_STATUS), kSelectVolume);
    // At its end the progress reads 1000 of 1000, and the search controls are hidden again.
    EXPECT_EQ(p.control(IDC_SEARCH_PROGRESS).rangeHigh, 1000);
    EXPECT_EQ(p.control(IDC_SEARCH_PROGRESS).position, 1000);
    for (int id : {IDC_VOLUME_BACK, IDC_VOLUME_NEXT, IDC_ADD_CUSTOM_VOLUME, IDC_FILTER_ENTRIES, IDC_CUSTOM_SETTINGS})
        EXPECT_TRUE(p.isEnabled(id)) << id;
    for (int id : {IDC_SEARCH_STOP, IDC_SEARCH_PAUSE, IDC_SEARCH_RESUME, IDC_SEARCH_PROGRESS})
        EXPECT_FALSE(p.isVisible(id)) << id;
    EXPECT_FALSE(p.searchRunning());
}

TEST(PopulateDriveDlg, SearchTakesItsBoundsAndSkipFromTheSettings) {
    struct Case {
        std::string name;
        std::int64_t start, end;
        bool skip;
        std::vector<std::string> starts;  // START_SECTOR of the rows
    };
    // An end of 0 searches to the drive's end. A start of 18432 is the FAT32 volume's first
    // sector, so only the NTFS volume at 2048 drops out, and an end of 18433 keeps the FAT32
    // volume at 18432 and nothing after it.
    const std::vector<Case> cases = {
        {"whole drive", 0, 0, true, {"2048", "18432", "92160", "108544"}},
        {"from behind the NTFS volume", 18432, 0, true, {"18432", "92160", "108544"}},
        // A window is tested whole even when the end lies inside it.
        {"up to the FAT32 volume", 0, 18433, true, {"2048", "18432"}},
        {"start beyond the drive", 1ll << 40, 0, true, {}},
        {"start behind end", 5000, 1000, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VolumePage h(test::fixtureImage("wiped_table"), 2);
        h.app.settings.customStartSector = c.start;
        h.app.settings.customEndSector = c.end;
        h.app.settings.skipVolumeSize = c.skip;
        h.openAndSearch();
        std::vector<std::string> starts;
        for (const auto& r : h.rows()) starts.push_back(r[3]);
        EXPECT_EQ(starts, c.starts);
        // Even a search that finds nothing ends with its one completion message.
        EXPECT_EQ(h.messages.count("populated partitions...."), 1u);
    }
    // Without the skip the search also looks inside the volumes it found; the backup boot
    // sectors and superblocks it meets there are their volumes' own, not more volumes.
    VolumePage h(test::fixtureImage("wiped_table"), 2);
    h.app.settings.skipVolumeSize = false;
    h.openAndSearch();
    std::vector<std::string> starts;
    for (const auto& r : h.rows()) starts.push_back(r[3]);
    EXPECT_EQ(starts, (std::vector<std::string>{"2048", "18432", "92160", "108544"}));
}

TEST(PopulateDriveDlg, SelectingARowFillsTheCustomSettings) {
    struct Case {
        std::uint32_t first, sectors;
        std::string end;
    };
    // Once the size reaches a whole megabyte, the expected end is first + sectors - 1: 2048 +
    // 2097152 - 1 = 2099199 and 4096 + 2048 - 1 = 6143. With 2047 sectors, under a megabyte, the
    // edit shows 0.
    const std::vector<Case> cases = {
        {2048, 1024 * 2048, "2099199"},  // 1024 MB from 2048
        {2048, 2047, "0"},               // below a megabyte
        {4096, 2048, "6143"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        ScratchDir dir;
        VolumePage h(tableImage(dir, {{0x07, c.first, c.sectors}}), 1);
        PopulateDriveDlg& p = h.open();
        h.choose(0);
        // The selected-volume text is the row's VOLUME cell.
        EXPECT_EQ(p.text(IDC_SELECTED_VOLUME), "0");
        EXPECT_EQ(p.text(IDC_START_SECTOR), std::to_string(c.first));
        EXPECT_EQ(p.text(IDC_END_SECTOR), c.end);
    }
}

TEST(PopulateDriveDlg, ClickingARowPicksTheMatchingKind) {
    struct Case {
        std::uint8_t type;
        std::string kind;  // as the row shows it
        std::string entry;
    };
    // extX picks EXTX, so the match ignores letter case.
    const std::vector<Case> cases = {
        {0x07, "NTFS", "NTFS"}, {0x83, "extX", "EXTX"}, {0x0C, "FAT32", "HFS+"},  // nothing begins with it: the choice stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        ScratchDir dir;
        VolumePage h(tableImage(dir, {{c.type, 2048, 4096}}), 1);
        PopulateDriveDlg& p = h.open();
        ASSERT_EQ(h.rows().at(0).at(1), c.kind);
        h.choose(0);
        EXPECT_EQ(p.selectedText(IDC_TREAT_AS), c.entry);
    }
}

TEST(PopulateDriveDlg, SpinsStepTheEditsAndStopAtZero) {
    ScratchDir dir;
    VolumePage h(tableImage(dir, {{0x07, 2048, 4096}}), 1);
    PopulateDriveDlg& p = h.open();
    struct Step {
        int spin, delta;
        std::string before, after;
    };
    // A delta of -1 raises the number and +1 lowers it, so 41 becomes 42 or 40; at 0, +1 leaves 0,
    // so the edits never go below zero.
    const std::vector<Step> steps = {
        {IDC_START_SPIN, -1, "41", "42"}, {IDC_START_SPIN, 1, "41", "40"}, {IDC_START_SPIN, 1, "0", "0"},
        {IDC_END_SPIN, -1, "0", "1"},     {IDC_END_SPIN, 1, "7", "6"},
    };
    for (const Step& s : steps) {
        const int edit = s.spin == IDC_START_SPIN ? IDC_START_SECTOR : IDC_END_SECTOR;
        p.setText(edit, s.before);
        p.onSpin(s.spin, s.delta);
        EXPECT_EQ(p.text(edit), s.after) << s.spin << " " << s.delta << " " << s.before;
    }
}

TEST(PopulateDriveDlg, FilterKeepsRecordsThatStartOneSectorAfterThePrevious) {
    struct Case {
        std::vector<std::uint32_t> starts;
        Rows rows;
    };
    // Starts 100, 101 and 500 keep only the row at 101, one sector after 100, because 500 lies
    // further than one sector past 101. With 100, 101, 102 and 7, the rows at 101 and 102 stay.
    // Rows keep their original VOLUME numbers, and each 4096-sector volume shows as 2 MB.
    const std::vector<Case> cases = {
        {{100, 101, 500}, {{"1", "NTFS", "2   MB", "101"}}},
        {{100, 101, 102, 7}, {{"1", "NTFS", "2   MB", "101"}, {"2", "NTFS", "2   MB", "102"}}},
        {{100, 500}, {}},
        {{100}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.starts.size());
        ScratchDir dir;
        std::vector<std::tuple<std::uint8_t, std::uint32_t, std::uint32_t>> entries;
        for (std::uint32_t s : c.starts) entries.emplace_back(0x07, s, 4096);
        VolumePage h(tableImage(dir, entries), 1);
        PopulateDriveDlg& p = h.open();
        h.choose(0);
        p.onFilter();
        EXPECT_EQ(h.rows(), c.rows);
        // Filtering also clears the list selection.
        EXPECT_EQ(p.selection(IDC_VOLUME_LIST), -1);
        EXPECT_EQ(p.records().size(), c.starts.size());  // the records themselves stay
    }
}

TEST(PopulateDriveDlg, NextHandsOnTheRowOrItsCustomSettings) {
    struct Case {
        std::string name;
        bool custom;
        std::string entry, start, end;
        std::string fileSystem, size;
        std::int64_t startSector;
        int page;
    };
    // The expected sizes match end - start + 1 sectors counted in megabytes: 2048 to 4095 is 2048
    // sectors, giving "1"; one sector, or an end before the start, gives "0"; 0 to 20479 gives
    // "10". The widest span covers 2^64 sectors, and 2^64 / 2048 = 2^53 = 9007199254740992. A
    // custom NTFS choice hands on "ntfs" where the row itself hands on "NTFS", and RAW opens page
    // 151 where the other kinds open 136.
    const std::vector<Case> cases = {
        {"row as found", false, "", "", "", "NTFS", "1024   MB", 2048, 136},
        {"NTFS", true, "NTFS", "2048", "4095", "ntfs", "1", 2048, 136},
        {"EXTX", true, "EXTX", "2048", "2048", "extX", "0", 2048, 136},
        {"HFS+", true, "HFS+", "4096", "1000", "HFS+", "0", 4096, 136},
        {"RAW", true, "RAW", "0", "20479", "RAW", "10", 0, 151},
        {"widest span", true, "NTFS", "-9223372036854775808", "9223372036854775807", "ntfs", "9007199254740992",
         std::numeric_limits<std::int64_t>::min(), 136},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        VolumePage h(tableImage(dir, {{0x07, 2048, 1024 * 2048}}), 1);
        PopulateDriveDlg& p = h.open();
        h.choose(0);
        if (c.custom) h.setCustom(c.entry, c.start, c.end);
        p.onNext();
        const VolumeRecord& v = h.app.settings.selectedVolume;
        EXPECT_EQ(v.FILE_SYSTEM, c.fileSystem);
        EXPECT_EQ(v.VOLUME_SIZE, c.size);
        EXPECT_EQ(v.START_SECTOR, c.startSector);
        EXPECT_EQ(v.VOLUME, "0");
        ASSERT_NE(p.nextPage(), nullptr);
        EXPECT_EQ(p.nextPage()->templateId(), c.page);
        // After Next this page is hidden, and no message is shown.
        EXPECT_FALSE(p.isShown());
        EXPECT_TRUE(h.messages.shown().empty());
    }
}

TEST(PopulateDriveDlg, NextWithoutCustomSettingsAfterAnEditTakesTheRowAgain) {
    ScratchDir dir;
    VolumePage h(tableImage(dir, {{0x07, 2048, 1024 * 2048}}), 1);
    PopulateDriveDlg& p = h.open();
    h.choose(0);
    h.setCustom("EXTX", "4096", "8191");
    p.onNext();
    // With custom settings, EXTX is handed on as "extX".
    EXPECT_EQ(h.app.settings.selectedVolume.FILE_SYSTEM, "extX");
    p.setChecked(IDC_CUSTOM_SETTINGS, false);
    p.onCustomSettingsChanged();
    // Unchecked, Next takes the row's own values again, not the custom ones it handed on before.
    p.onNext();
    const VolumeRecord& v = h.app.settings.selectedVolume;
    EXPECT_EQ(v.FILE_SYSTEM, "NTFS");
    EXPECT_EQ(v.VOLUME_SIZE, "1024");
    EXPECT_EQ(v.START_SECTOR, 2048);
    ASSERT_NE(p.nextPage(), nullptr);
    EXPECT_EQ(p.nextPage()->templateId(), 136);
}

TEST(PopulateDriveDlg, NextRefusesNoRowAndUnknownVolumes) {
    ScratchDir dir;
    // Type 0x99 gives a row of kind "Unknown", listed ahead of an NTFS row at 8192.
    VolumePage h(tableImage(dir, {{0x99, 2048, 4096}, {0x07, 8192, 4096}}), 1);
    PopulateDriveDlg& p = h.open();
    ASSERT_EQ(h.rows().at(0).at(1), "Unknown");
    // Nothing is selected yet, so Next only warns.
    p.onNext();
    EXPECT_EQ(h.messages.texts(), std::vector<std::string>{"please select a valid volume."});
    h.choose(0);
    p.onNext();
    EXPECT_EQ(h.messages.count("can not parse unknown volume"), 1u);
    EXPECT_EQ(p.nextPage(), nullptr);
    // A refused Next keeps this page shown and leaves selectedVolume empty.
    EXPECT_TRUE(p.isShown());
    EXPECT_EQ(h.app.settings.selectedVolume.FILE_SYSTEM, "");
    // Treated as another kind, the same volume goes on.
    h.setCustom("NTFS", "2048", "6143");
    p.onNext();
    ASSERT_NE(p.nextPage(), nullptr);
    EXPECT_EQ(h.app.settings.selectedVolume.FILE_SYSTEM, "ntfs");
}

TEST(PopulateDriveDlg, CustomVolumeIsAddedAtTheTopAndTakesTheChosenKind) {
    VolumePage h(test::fixtureImage("wiped_table"), 2);
    PopulateDriveDlg& p = h.openAndSearch();
    // The search found four rows, numbered 0 to 3, so the custom row takes VOLUME 4 and is put
    // first with kind "CUSTOM " and a size and start of 0.
    p.onAddCustomVolume();
    const Rows rows = h.rows();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"4", "CUSTOM ", "0", "0"}));
    EXPECT_EQ(p.selection(IDC_VOLUME_LIST), 0);
    EXPECT_EQ(p.text(IDC_SELECTED_VOLUME), "4");
    EXPECT_TRUE(p.isChecked(IDC_CUSTOM_SETTINGS));
    EXPECT_TRUE(p.isEnabled(IDC_START_SECTOR));
    EXPECT_EQ(p.text(IDC_START_SECTOR), "0");
    EXPECT_EQ(p.text(IDC_END_SECTOR), "0");
    // Rows found before keep their own records.
    p.onListSelectionChanged(2);
    EXPECT_EQ(p.text(IDC_START_SECTOR), "18432");
    p.onListSelectionChanged(0);
    p.setText(IDC_START_SECTOR, "0");
    p.setText(IDC_END_SECTOR, "0");
    p.onNext();
    ASSERT_NE(p.nextPage(), nullptr);
    EXPECT_EQ(p.nextPage()->templateId(), 136);
    // The treat-as list still holds its starting HFS+, and that is what the custom row hands on.
    EXPECT_EQ(h.app.settings.selectedVolume.FILE_SYSTEM, "HFS+");
    EXPECT_EQ(h.app.settings.selectedVolume.VOLUME_SIZE, "0");
}

TEST(PopulateDriveDlg, StopEndsTheSearchWithItsClosingSteps) {
    ScratchDir dir;
    VolumePage h(slowSearchImage(dir), 2);
    PopulateDriveDlg& p = h.open();
    // Runs the posted work while polling, since rows appear only on the UI thread.
    ASSERT_TRUE(test::waitUntil([&] {
        p.runPosted();
        return !h.rows().empty();
    }));
    p.onStop();
    // Back waits for the search to end: it would destroy the page the search reports to.
    EXPECT_FALSE(p.isEnabled(IDC_VOLUME_BACK));
    p.waitForWorker();
    p.runPosted();
    EXPECT_FALSE(h.rows().empty());
    // Fewer than 200 of the image's 255 boot sectors shows that the search ended early.
    EXPECT_LT(h.rows().size(), 200u);
    // Stopping still runs the closing steps: one completion message and the controls restored.
    EXPECT_EQ(h.messages.texts(), std::vector<std::string>{"populated partitions...."});
    EXPECT_TRUE(p.isEnabled(IDC_VOLUME_BACK));
    EXPECT_TRUE(p.isEnabled(IDC_VOLUME_NEXT));
    EXPECT_EQ(p.text(IDC_VOLUME_STATUS), kSelectVolume);
}

TEST(PopulateDriveDlg, StopThenBackJoinsTheSearchAndDropsWhatItPosted) {
    ScratchDir dir;
    VolumePage h(slowSearchImage(dir), 2);
    PopulateDriveDlg& p = h.open();
    ASSERT_TRUE(test::waitUntil([&] {
        p.runPosted();
        return !h.rows().empty();
    }));
    p.onStop();
    // Back right after Stop joins the worker itself rather than waiting for runPosted.
    p.onBack();
    EXPECT_FALSE(p.searchRunning());
    EXPECT_TRUE(p.isDestroyed());
    EXPECT_TRUE(h.opener.isShown());
    const std::size_t rows = h.rows().size();
    // Work the worker posted before it ended is dropped, not applied to the destroyed page.
    EXPECT_EQ(p.runPosted(), 0u);
    EXPECT_EQ(h.rows().size(), rows);
    EXPECT_TRUE(h.messages.shown().empty());
}

TEST(PopulateDriveDlg, ClosingDuringTheSearchEndsItWithinASecond) {
    ScratchDir dir;
    VolumePage h(slowSearchImage(dir), 2);
    PopulateDriveDlg& p = h.open();
    ASSERT_TRUE(test::waitUntil([&] { return p.control(IDC_SEARCH_PROGRESS).position > 0; }));
    // Closing asks first, and the queued Yes answers that question.
    h.messages.queueAnswer(MessageAnswer::Yes);
    const auto before = std::chrono::steady_clock::now();
    p.onCancel();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    EXPECT_FALSE(p.searchRunning());
    EXPECT_TRUE(p.exitRequested());
    // Closing opens the app's web page through the shell, once.
    EXPECT_EQ(h.shell.urls(), std::vector<std::string>{h.app.webPageUrl()});
    EXPECT_EQ(p.runPosted(), 0u);
}

TEST(PopulateDriveDlg, DestroyingThePageDuringTheSearchJoinsIt) {
    ScratchDir dir;
    VolumePage h(slowSearchImage(dir), 2);
    h.open();
    ASSERT_TRUE(test::waitUntil([&] { return h.page->control(IDC_SEARCH_PROGRESS).position > 0; }));
    // Pausing first means the destructor must end a held worker, not just a running one.
    h.page->onPause();
    const auto before = std::chrono::steady_clock::now();
    // Destroying the page joins the search, here within a second.
    h.page.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
}

TEST(PopulateDriveDlg, PauseHoldsTheSearchUntilResumeOrBack) {
    ScratchDir dir;
    VolumePage h(slowSearchImage(dir), 2);
    PopulateDriveDlg& p = h.open();
    ASSERT_TRUE(test::waitUntil([&] { return p.control(IDC_SEARCH_PROGRESS).position > 0; }));
    p.onPause();
    EXPECT_FALSE(p.isEnabled(IDC_SEARCH_PAUSE));
    EXPECT_TRUE(p.isEnabled(IDC_SEARCH_RESUME));
    // The worker stops at its next window.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Read after the worker has had time to stop; 200 ms later the progress must not have moved.
    const auto held = p.control(IDC_SEARCH_PROGRESS).position;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(p.control(IDC_SEARCH_PROGRESS).position, held);
    p.onResume();
    EXPECT_TRUE(p.isEnabled(IDC_SEARCH_PAUSE));
    EXPECT_TRUE(test::waitUntil([&] { return p.control(IDC_SEARCH_PROGRESS).position > held; }));
    // Paused again, Back still ends the search at once.
    p.onPause();
    const auto before = std::chrono::steady_clock::now();
    p.onBack();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    EXPECT_FALSE(p.searchRunning());
    EXPECT_TRUE(p.isDestroyed());
}

TEST(PopulateDriveDlg, RawChoiceOpensTheRawRecoveryPageWhoseBackReturns) {
    ScratchDir dir;
    VolumePage h(tableImage(dir, {{0x07, 2048, 4096}}), 1);
    PopulateDriveDlg& p = h.open();
    h.choose(0);
    h.setCustom("RAW", "2048", "6143");
    p.onNext();
    // RAW hands on a RawRecoveryDialog rather than the page 136 used for the other kinds.
    auto* raw = dynamic_cast<RawRecoveryDialog*>(p.nextPage());
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->templateId(), 151);
    EXPECT_EQ(raw->text(IDC_RAW_STATUS), "Please select parse button to scan the default file.");
    EXPECT_EQ(raw->text(IDC_RAW_BACK), "Back");
    EXPECT_EQ(raw->windowTitle(), kApplicationTitle);
    EXPECT_EQ(h.app.settings.selectedVolume.FILE_SYSTEM, "RAW");
    raw->onBack();
    // Back from the raw page destroys it and shows this page again.
    EXPECT_TRUE(raw->isDestroyed());
    EXPECT_TRUE(p.isShown());
    // Close from the raw recovery page asks first; No leaves it as it was.
    p.onNext();
    // Next builds a new raw page, because the previous one was destroyed.
    raw = dynamic_cast<RawRecoveryDialog*>(p.nextPage());
    ASSERT_NE(raw, nullptr);
    h.messages.queueAnswer(MessageAnswer::No);
    raw->onCancel();
    EXPECT_FALSE(raw->exitRequested());
    h.messages.queueAnswer(MessageAnswer::Yes);
    raw->onCancel();
    EXPECT_TRUE(raw->exitRequested());
}
