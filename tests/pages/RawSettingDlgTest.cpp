// The signature setting page: its fields and help tips, choosing the target list (an
// existing list is appended to, never emptied), Save, and what the typed texts become
// once the list is loaded back into an engine.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pages/PageFactory.h"
#include "pages/RawSettingDlg.h"
#include "raw/RawTestSupport.h"
#include "raw/myJpg.h"

using namespace kelvara;
using test::ScratchDir;

namespace {

// Text the page shows after every Save that writes a record; the tests compare and count it to
// tell a written record from a refused one.
const char* const kWritten = "everything initialized well.....";

// Builds the page the way the app does, through the page factory with a recovery page as opener,
// then runs its init. Members are initialised in declaration order, so messages and files exist
// before services() hands their addresses to app and opener. page is null if the factory made
// another type, and the constructor reports that before calling init.
struct SettingPage {
    ui::ScriptedMessages messages;
    ui::ScriptedFilePicker files;
    CKelvaraApp app{services()};
    ui::CDialog opener{kRawRecoveryPageId, services()};
    std::unique_ptr<ui::CDialog> made = makePage(kRawSettingPageId, app, &opener);
    RawSettingDlg* page = dynamic_cast<RawSettingDlg*>(made.get());

    SettingPage() {
        EXPECT_NE(page, nullptr);
        if (page) page->onInitDialog();
    }
    ui::UiServices services() {
        ui::UiServices s;
        s.messages = &messages;
        s.files = &files;
        return s;
    }
    // Queues the picker's answer, then presses Browse, so the page reads exactly that answer;
    // std::nullopt gives the page no path at all.
    void choose(std::optional<std::string> path) {
        files.queueAnswer(std::move(path));
        page->onBrowse();
    }
    // Types the fields of f into the page and presses Save.
    void save(const SignatureFields& f) {
        // Pairs each edit control with the field it takes its text from; the checkbox holds a bool
        // and is set on its own below.
        const std::pair<int, const std::string*> edits[] = {
            {IDC_SET_EXTENSION, &f.extension},    {IDC_SET_START, &f.startSignature},     {IDC_SET_END, &f.endSignature},
            {IDC_SET_SIZE_OFFSET, &f.sizeOffset}, {IDC_SET_SIZE_BYTES, &f.sizeByteCount}, {IDC_SET_HEADER_SIZE, &f.headerSize},
            {IDC_SET_SKIP, &f.skipSize},          {IDC_SET_APPROX, &f.approxFileSize},    {IDC_SET_CATEGORY, &f.category}};
        for (const auto& [id, value] : edits) page->setText(id, *value);
        page->setChecked(IDC_SET_INCLUDES_HEADER, f.sizeIncludesHeader);
        page->onSave();
    }
};

// Only extension and start signature are filled. Every other text stays empty and the checkbox
// stays off, which the conversion cases use as their defaults.
SignatureFields fields(const std::string& ext, const std::string& start) {
    SignatureFields f;
    f.extension = ext;
    f.startSignature = start;
    return f;
}

// Cuts the file into whole records of sigrec::kRecordSize bytes. A trailing piece shorter than one
// record is left out, and an empty file gives an empty list.
std::vector<SignatureRecord> recordsOf(const std::string& path) {
    const auto bytes = test::readFileBytes(path);
    std::vector<SignatureRecord> out;
    for (std::size_t at = 0; at + sigrec::kRecordSize <= bytes.size(); at += sigrec::kRecordSize)
        out.push_back(parseSignatureRecord(std::span<const std::uint8_t>(bytes.data() + at, sigrec::kRecordSize)));
    return out;
}

}  // namespace

TEST(RawSettingDlg, FieldsLabelsAndHelpTips) {
    SettingPage s;
    RawSettingDlg& p = *s.page;
    EXPECT_EQ(p.windowTitle(), kApplicationTitle);
    EXPECT_FALSE(p.hasControl(1326));  // no Help menu on the modal form
    EXPECT_EQ(p.text(IDC_SET_FIELDS_GROUP), "File Setting:");
    EXPECT_EQ(p.text(IDC_SET_PATH_GROUP), "Select Path to Save Entries");
    EXPECT_EQ(p.text(IDC_SET_INCLUDES_HEADER), "Size includes header size");
    EXPECT_EQ(p.text(IDC_SET_LABEL_FIRST), "File Extention :");
    // The labels have consecutive ids, so + 7 reaches the eighth one, the skip size label.
    EXPECT_EQ(p.text(IDC_SET_LABEL_FIRST + 7), "Size_to_skip_WhileParsing :");
    for (const auto& [id, text] : std::vector<std::pair<int, std::string>>{
             {IDC_SET_BROWSE, "..."}, {IDC_SET_SAVE, "Save"}, {IDC_SET_OK, "OK"}, {IDC_SET_CANCEL, "Cancel"}}) {
        EXPECT_EQ(p.text(id), text) << id;
        if (id != IDC_SET_BROWSE) {
            EXPECT_EQ(p.toolTip(id), text) << id;
        }
    }
    // Of the ids 1292 to 1300, only 1295 through 1299 accept digits only; the two ends of the
    // range check that the neighbours do not.
    for (int id = 1292; id <= 1300; ++id) EXPECT_EQ(RawSettingDlg::digitsOnly(id), id >= 1295 && id <= 1299) << id;

    EXPECT_EQ(p.toolTip(1306),
              "Enter file extention .\n Example 'jpg','mp3','avi',..etc.\n Do not put a dot(.) before extention(i.e .mp3)");
    EXPECT_EQ(p.toolTip(1307),
              "here enter the file signature that happens to be in the starting of the file.\n "
              "example 0x89,0x50,0x4E,0x47  for png File");
    EXPECT_EQ(p.toolTip(1310),
              "if  you know how many bytes represents size please enter that number of bytes  here.\n "
              "its optional Field .you can leave it ifyou  don't know.");
    EXPECT_EQ(p.toolTip(1315), "here enter the name of category you want to put these files under");
    // Every help tip from 1306 to 1315 is set, not just the four checked word for word.
    for (int id = 1306; id <= 1315; ++id) EXPECT_FALSE(p.toolTip(id).empty()) << id;

    // A click sets the tip again; the extension's reads differently afterwards.
    const std::string skipTip = p.toolTip(1313);
    p.onHelpButton(1313);
    EXPECT_EQ(p.toolTip(1313), skipTip);
    p.onHelpButton(1306);
    EXPECT_EQ(p.toolTip(1306),
              "here enter the file extentiom .\n Example 'jpg','mp3','avi',..etc.\n Do not put a dot(.) before "
              "extention(i.e .mp3)");
    // None of the tooltip work shows a message box.
    EXPECT_TRUE(s.messages.texts().empty());
}

TEST(RawSettingDlg, ChoosingTheTargetList) {
    ScratchDir dir;
    SettingPage s;
    RawSettingDlg& p = *s.page;

    p.onSave();  // no target list: nothing at all
    EXPECT_TRUE(s.messages.texts().empty());

    // A picker that returns no path leaves the page without a list, and the page says it cannot
    // create the file. The picker is opened with the title Save As.
    s.choose(std::nullopt);
    EXPECT_EQ(s.messages.texts(), std::vector<std::string>{"file can not be created"});
    EXPECT_FALSE(p.hasTargetList());
    EXPECT_EQ(s.files.titles().back(), "Save As");

    // A new file, three Saves: 513 bytes, numbered 0, 1 and 2.
    const std::string fresh = dir.file("new.sig");
    s.messages.clear();
    s.choose(fresh);
    ASSERT_TRUE(p.hasTargetList());
    // The chosen path is shown in the path field.
    EXPECT_EQ(p.text(IDC_SET_PATH), fresh);
    for (const char* ext : {"aaa", "bbb", "ccc"}) s.save(fields(ext, "0x01,0x02"));
    EXPECT_EQ(s.messages.texts(), std::vector<std::string>(3, kWritten));
    auto records = recordsOf(fresh);
    // Three records make 513 bytes, so each record is 171 bytes; the records are numbered in the
    // order they were saved.
    EXPECT_EQ(test::readFileBytes(fresh).size(), 513u);
    ASSERT_EQ(records.size(), 3u);
    for (std::uint8_t k = 0; k < 3; ++k) EXPECT_EQ(records[k].recordIndex, k);

    // Chosen again, the list is appended to, never emptied.
    const auto before = test::readFileBytes(fresh);
    s.choose(fresh);
    s.save(fields("ddd", "0x03,0x04"));
    auto after = test::readFileBytes(fresh);
    ASSERT_EQ(after.size(), 4 * sigrec::kRecordSize);
    // The first three records are unchanged byte for byte, and the new one is numbered 3, one past
    // the count already in the file.
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
    EXPECT_EQ(recordsOf(fresh)[3].recordIndex, 3);
    EXPECT_EQ(recordsOf(fresh)[3].extensionText(), "ddd");

    // A file that is no list is left alone, and so is a folder.
    const std::string notes = dir.file("notes.txt");
    // Two hundred bytes of 'x' are not taken as a list. The path field is emptied, the later Save
    // writes nothing, and the file keeps its content.
    test::writeFileBytes(notes, std::vector<std::uint8_t>(200, 'x'));
    s.messages.clear();
    s.choose(notes);
    EXPECT_FALSE(p.hasTargetList());
    EXPECT_EQ(p.text(IDC_SET_PATH), "");
    s.save(fields("eee", "0x05,0x06"));
    EXPECT_EQ(test::readFileBytes(notes), std::vector<std::uint8_t>(200, 'x'));
    // After notes.txt showed "not a valid file..", the Save with no list showed nothing, so the
    // folder adds only "file can not be created".
    s.choose(dir.path());
    EXPECT_EQ(s.messages.texts(), (std::vector<std::string>{"not a valid file..", "file can not be created"}));

    // OK closes the target list and ends the page.
    s.choose(fresh);
    // The result is ui::IDOK, and the list is no longer held once the page ends.
    p.onOK();
    EXPECT_FALSE(p.hasTargetList());
    EXPECT_TRUE(p.isDestroyed());
    EXPECT_EQ(p.result(), ui::IDOK);
}

TEST(RawSettingDlg, CancelEndsThePageWithoutAskingToCloseTheProgram) {
    SettingPage s;
    // Cancel's result is the Cancel button's own id rather than ui::IDOK. It leaves no exit
    // request and shows no message.
    s.page->onCancel();
    EXPECT_TRUE(s.page->isDestroyed());
    EXPECT_EQ(s.page->result(), IDC_SET_CANCEL);
    EXPECT_FALSE(s.page->exitRequested());
    EXPECT_TRUE(s.messages.texts().empty());
}

// A list holds no more signatures than a scan can use: the 129th is refused.
TEST(RawSettingDlg, ListOfOneHundredTwentyEightTakesNoMore) {
    ScratchDir dir;
    SettingPage s;
    const std::string path = dir.file("full.sig");
    s.choose(path);
    // Each of the first 128 Saves writes a record and shows kWritten.
    for (int i = 0; i < 128; ++i) s.save(fields("x", "0x01,0x02"));
    EXPECT_EQ(s.messages.count(kWritten), 128u);
    s.messages.clear();
    // The 129th shows the refusal instead and leaves the file at exactly 128 records.
    s.save(fields("y", "0x01,0x02"));
    EXPECT_EQ(s.messages.texts(), std::vector<std::string>{"the list already holds 128 signatures, the most one scan can use.."});
    EXPECT_EQ(test::readFileBytes(path).size(), 128 * sigrec::kRecordSize);
    // Loading the full list into a fresh engine takes all 128 signatures.
    myJpg engine;
    Diagnostics quiet;
    ASSERT_TRUE(loadSignatureFile(path, engine, false, quiet));
    EXPECT_EQ(engine.signatures().size(), 128u);
}

// What the typed texts become: saved by the page, loaded back as the raw recovery page's
// Parse loads a chosen list.
TEST(RawSettingDlg, FieldsAreConvertedAsTheListRulesSay) {
    // One row per typed set. message is what Save shows; the remaining fields are what the stored
    // record and the loaded engine must hold. They keep their defaults (no end signature, zero
    // sizes, size offset -1) unless a row sets them.
    struct Case {
        const char* name;
        SignatureFields typed;
        std::string message;  // the page's box
        // Expected once loaded (when written).
        std::string extension;
        std::uint8_t extensionLength = 0;
        std::vector<std::uint8_t> start, end;
        // storedSizeOffset is what the file holds, and loadedSizeOffset is what the engine keeps
        // after reading it; they differ only where the reader drops the stored value.
        std::int32_t storedSizeOffset = -1, loadedSizeOffset = -1;
        std::int32_t sizeByteCount = 0, headerSize = 0;
        std::uint8_t includesHeader = 0;
        std::int64_t approx = 0, skip = 0;
        std::string category;
    };
    // Builds a row from its name, the two typed texts and the message; loadedExt and extLength
    // matter only for rows that write.
    auto make = [](const char* name, const std::string& ext, const std::string& start, const std::string& message,
                   const std::string& loadedExt = {}, std::uint8_t extLength = 0) {
        Case c;
        c.name = name;
        c.typed = fields(ext, start);
        c.message = message;
        c.extension = loadedExt;
        c.extensionLength = extLength;
        return c;
    };
    std::vector<Case> cases;
    {
        // Every field is typed, and each one comes back unchanged: the hex pieces as bytes and the
        // numbers as numbers.
        Case c = make("png with every field", "png", "0x89,0x50,0x4E,0x47", kWritten, "png", 3);
        c.typed.endSignature = "0x49,0x45,0x4E,0x44,0xAE,0x42,0x60,0x82";
        c.typed.sizeOffset = "8";
        c.typed.sizeByteCount = "4";
        c.typed.sizeIncludesHeader = true;
        c.typed.headerSize = "16";
        c.typed.skipSize = "2097152";
        c.typed.approxFileSize = "20971520";
        c.typed.category = "Pictures";
        c.start = {0x89, 0x50, 0x4E, 0x47};
        c.end = {0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
        c.storedSizeOffset = c.loadedSizeOffset = 8;
        c.sizeByteCount = 4;
        c.headerSize = 16;
        c.includesHeader = 1;
        c.approx = 20971520;
        c.skip = 2097152;
        c.category = "Pictures";
        cases.push_back(c);
    }
    {
        // Empty pieces between commas are skipped, so ",0xFF,,0xD8," gives the two bytes FF and
        // D8. The stored extension length stays 5, while the loaded extension keeps only "abcd".
        Case c = make("five letters, stray commas", "abcde", ",0xFF,,0xD8,", kWritten, "abcd", 5);
        c.start = {0xFF, 0xD8};
        cases.push_back(c);
    }
    {
        // A start with no hex digit still gives one byte, 0x00. A typed size offset of 0 is stored
        // as -1, the same as an empty one. "  12abc" reads as 12: leading spaces are skipped and
        // reading stops at the first non-digit.
        Case c = make("no digit gives 0", "z", "zz", kWritten, "z", 1);
        c.start = {0x00};
        c.typed.sizeOffset = "0";
        c.typed.approxFileSize = "  12abc";
        c.approx = 12;
        cases.push_back(c);
    }
    {
        // Pieces read as hex with or without 0x, in either case, so "2A" and "0x2a" both give
        // 0x2A. 99999999999 is cut to 2147483647, a negative skip is kept, and the loaded size
        // offset falls back to -1.
        Case c = make("negative offset, clamped size", "n", "2A,0x2a", kWritten, "n", 1);
        c.start = {0x2A, 0x2A};
        c.typed.sizeOffset = "-5";
        c.typed.approxFileSize = "99999999999";
        c.typed.skipSize = "-7";
        c.storedSizeOffset = -5;  // the reader turns it into "no length field"
        c.approx = 2147483647;
        c.skip = -7;
        cases.push_back(c);
    }
    // A refused Save writes nothing; it is refused for an empty extension, or for a start whose
    // pieces are all empty.
    cases.push_back(make("no extension", "", "0x01,0x02", "extention length is zero.."));
    cases.push_back(make("no start", "bin", ",,", "signature length is zero.."));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own folder and page, so its file holds only that row's record.
        ScratchDir dir;
        SettingPage s;
        const std::string path = dir.file("list.sig");
        s.choose(path);
        s.save(c.typed);
        EXPECT_EQ(s.messages.texts(), std::vector<std::string>{c.message});
        if (c.message != kWritten) {
            // The file reads back empty, so the refusal came before anything was written.
            EXPECT_TRUE(test::readFileBytes(path).empty());
            continue;
        }
        const auto stored = recordsOf(path);
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].sizeOffset, c.storedSizeOffset);
        EXPECT_EQ(stored[0].extensionLength, c.extensionLength);

        myJpg engine;
        Diagnostics said;
        // On a failed load, the diagnostics texts are printed with the failure.
        ASSERT_TRUE(loadSignatureFile(path, engine, false, said)) << testing::PrintToString(said.texts());
        ASSERT_EQ(engine.signatures().size(), 1u);
        const myJpg::Signature& sig = engine.signatures()[0];
        const SignatureRecord& r = sig.record;
        EXPECT_EQ(sig.extension, c.extension);
        // Only the first startSignatureLength bytes of the fixed array count; the rest is not
        // compared.
        EXPECT_EQ(std::vector<std::uint8_t>(r.startSignature.begin(), r.startSignature.begin() + r.startSignatureLength),
                  c.start);
        EXPECT_EQ(std::vector<std::uint8_t>(r.endSignature.begin(), r.endSignature.begin() + r.endSignatureLength), c.end);
        EXPECT_EQ(r.sizeOffset, c.loadedSizeOffset);
        EXPECT_EQ(r.sizeByteCount, c.sizeByteCount);
        EXPECT_EQ(r.headerSize, c.headerSize);
        EXPECT_EQ(r.sizeIncludesHeader, c.includesHeader);
        EXPECT_EQ(r.approxFileSize, c.approx);
        EXPECT_EQ(r.skipSize, c.skip);
        EXPECT_EQ(sig.category, c.category);
    }
}
