/*
 * Runs the modal form that adds one signature record to a list file. The ten fields are laid out
 * from a table, and each row's label and help ids are derived from its position in that table.
 * Browse picks a target file and opens it only if it is new, empty or reads as a list. Save
 * appends the current fields as one record to that open stream. The stream stays open between
 * Browse and Save, and is closed by the next Browse or when the form ends.
 */
#include "pages/RawSettingDlg.h"

#include <array>

#include "pages/PageFactory.h"
#include "platform/Output.h"
#include "raw/myJpg.h"

namespace kelvara {

namespace {

// One row of the form: its input control id, its label text and its help button's tip.
struct FieldRow {
    int edit;
    const char* label;
    const char* help;
};

// The ten fields in the page's order, each with its label and its help button's tip.
const std::array<FieldRow, 10> kFieldRows = {{
    {IDC_SET_EXTENSION, "File Extention :",
     "Enter file extention .\n Example 'jpg','mp3','avi',..etc.\n Do not put a dot(.) before extention(i.e .mp3)"},
    {IDC_SET_START, "Starting Signature :",
     "here enter the file signature that happens to be in the starting of the file.\n example 0x89,0x50,0x4E,0x47  "
     "for png File"},
    {IDC_SET_END, "Ending Signature :",
     "here enter the file signature that happens to be in the end of the file.\n Example "
     "0x49,0x45,0x4E,0x44,0xAE,0x42,0x60,0x82 for png File.\n its optional Field .you can leave it if you dont know ."},
    {IDC_SET_SIZE_OFFSET, "Offset to Size Byte :",
     "if  the size of file is given in the header and you know its offset please enter that offset here.\n its "
     "optional Field .you can leave it if you don't know."},
    {IDC_SET_SIZE_BYTES, "Number Of Bytes In Size :",
     "if  you know how many bytes represents size please enter that number of bytes  here.\n its optional Field .you "
     "can leave it ifyou  don't know."},
    {IDC_SET_INCLUDES_HEADER, "Size includes header size",
     "check this checkbox if the size alkso includes the header size else leave it.\n its optional Field .you can "
     "leave it if you don't know."},
    {IDC_SET_HEADER_SIZE,
     "Header size :", "please enter the header size in bytes here.\n its optional Field .you can leave it if you don't know."},
    {IDC_SET_SKIP, "Size_to_skip_WhileParsing :",
     "when we find the file signature you mentioned  above we can skip further file scanning by an amount you enter "
     "here.\n For example mp3 are generally greater then 2 mb .so you can enter 2097152 bytes here.\n its optional "
     "Field .you can leave it ."},
    {IDC_SET_APPROX,
     "Approx file size :", "please enter approx file size here.\n its optional Field .you can leave it if you don't know."},
    {IDC_SET_CATEGORY, "Put Under Category :", "here enter the name of category you want to put these files under"},
}};

// The extension's help after its button was clicked once.
const char* const kExtensionHelpAfterClick =
    "here enter the file extentiom .\n Example 'jpg','mp3','avi',..etc.\n Do not put a dot(.) before extention(i.e "
    ".mp3)";

// Both messages are used by openTarget: the first for a path that cannot be made or opened, the
// second for a file that does not read as a list.
const char* const kCannotCreate = "file can not be created";
const char* const kNotValid = "not a valid file..";

// An existing file is taken as a list only when it reads as one: whole records, each
// numbered by its place, each with a start signature. Anything else would be damaged by
// a record appended to it.
bool readsAsSignatureList(std::fstream& file) {
    // The size comes from the end position; tellg gives -1 on a failed stream, which the size < 0
    // test rejects.
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (size < 0 || size % std::streamoff(sigrec::kRecordSize) != 0) return false;
    const std::size_t count = static_cast<std::size_t>(size) / sigrec::kRecordSize;
    // The record index is one byte, so at most 256 records can each carry their place; with 3
    // records, for example, the indices must read 0, 1 and 2.
    if (count > 256) return false;
    file.seekg(0);
    SignatureRecordBytes bytes{};
    for (std::size_t k = 0; k < count; ++k) {
        // A short read fails the whole check.
        if (!file.read(reinterpret_cast<char*>(bytes.data()), bytes.size())) return false;
        const SignatureRecord r = parseSignatureRecord(bytes);
        if (r.recordIndex != static_cast<std::uint8_t>(k) || r.startSignatureLength < 1 ||
            r.startSignatureLength > sigrec::kPatternBytes || r.endSignatureLength > sigrec::kPatternBytes)
            return false;
    }
    // An empty file has a count of zero and passes, so a newly created list is accepted.
    return true;
}

}  // namespace

RawSettingDlg::RawSettingDlg(CKelvaraApp& app, ui::CDialog* owner) : WizardPage(kRawSettingPageId, app, owner) {}

RawSettingDlg::~RawSettingDlg() = default;

void RawSettingDlg::onInitDialog() {
    // Of the common page behaviour only the caption: a modal form has no Help menu.
    setWindowTitle(kApplicationTitle);
    addControl(IDC_SET_BANNER);
    addControl(IDC_SET_FIELDS_GROUP, "File Setting:");
    addControl(IDC_SET_PATH_GROUP, "Select Path to Save Entries");
    // Ids follow the row's position: row 6, the header size, gets label IDC_SET_LABEL_FIRST + 6
    // and help IDC_SET_HELP_FIRST + 6, while the check box row at 5 uses no label id.
    for (std::size_t i = 0; i < kFieldRows.size(); ++i) {
        const FieldRow& row = kFieldRows[i];
        if (row.edit == IDC_SET_INCLUDES_HEADER) {
            addControl(row.edit, row.label);  // the check box carries its own label
            setChecked(row.edit, false);
        } else {
            addControl(IDC_SET_LABEL_FIRST + static_cast<int>(i), row.label);
            addControl(row.edit);
        }
        const int help = IDC_SET_HELP_FIRST + static_cast<int>(i);
        addControl(help);
        setToolTip(help, row.help);
    }
    addControl(IDC_SET_PATH);
    addControl(IDC_SET_BROWSE, "...");
    addControl(IDC_SET_SAVE, "Save");
    setToolTip(IDC_SET_SAVE, "Save");
    addControl(IDC_SET_OK, "OK");
    setToolTip(IDC_SET_OK, "OK");
    addControl(IDC_SET_CANCEL, "Cancel");
    setToolTip(IDC_SET_CANCEL, "Cancel");
}

// True only for the five numeric fields (size offset, size byte count, header size, skip and
// approximate size), not for the extension, signatures, category or check box.
bool RawSettingDlg::digitsOnly(int id) {
    return id == IDC_SET_SIZE_OFFSET || id == IDC_SET_SIZE_BYTES || id == IDC_SET_HEADER_SIZE || id == IDC_SET_SKIP ||
           id == IDC_SET_APPROX;
}

// Collects every control's value as its box text, unconverted; only the check box becomes a bool.
SignatureFields RawSettingDlg::fields() const {
    SignatureFields f;
    f.extension = text(IDC_SET_EXTENSION);
    f.startSignature = text(IDC_SET_START);
    f.endSignature = text(IDC_SET_END);
    f.sizeOffset = text(IDC_SET_SIZE_OFFSET);
    f.sizeByteCount = text(IDC_SET_SIZE_BYTES);
    f.sizeIncludesHeader = isChecked(IDC_SET_INCLUDES_HEADER);
    f.headerSize = text(IDC_SET_HEADER_SIZE);
    f.skipSize = text(IDC_SET_SKIP);
    f.approxFileSize = text(IDC_SET_APPROX);
    f.category = text(IDC_SET_CATEGORY);
    return f;
}

// Dropping the stream closes the file, and the path is cleared with it so the two stay in step.
void RawSettingDlg::closeTarget() {
    target_.reset();
    targetPath_.clear();
}

// Rejects an empty path and folders first; on any failure target_ is left unset, since onBrowse
// has already closed the earlier one.
bool RawSettingDlg::openTarget(const std::string& path) {
    if (path.empty() || platform::isDirectory(path)) {
        messageBox(kCannotCreate);
        return false;
    }
    if (!platform::pathExists(path)) {
        // Only a path that names nothing yet becomes a new, empty list.
        std::ofstream create(path, std::ios::binary | std::ios::app);
        if (!create) {
            messageBox(kCannotCreate);
            return false;
        }
    }
    // An in|out stream opens only an existing file, which is why a missing path is created first
    // above.
    auto file = std::make_unique<std::fstream>(path, std::ios::in | std::ios::out | std::ios::binary);
    if (!file->is_open()) {
        messageBox(kCannotCreate);
        return false;
    }
    if (!readsAsSignatureList(*file)) {
        messageBox(kNotValid);
        return false;
    }
    // The check left the stream at its end or in a failed state; clearing the flags lets later
    // seeks and writes work.
    file->clear();
    target_ = std::move(file);
    targetPath_ = path;
    return true;
}

// A cancelled dialog or no file service gives an empty path, which openTarget reports as not
// creatable; the path box shows a path only once its file is open.
void RawSettingDlg::onBrowse() {
    std::optional<std::string> chosen;
    if (services().files) chosen = services().files->saveFile("Save As", "");
    // Whatever happens, the earlier target list is given up.
    closeTarget();
    setText(IDC_SET_PATH, "");
    const std::string path = chosen.value_or(std::string());
    if (openTarget(path)) setText(IDC_SET_PATH, path);
}

void RawSettingDlg::onSave() {
    if (!target_) return;  // no target list: nothing, and nothing said
    // Clears flags an earlier write may have set, then measures the file from its end to see how
    // many bytes of records it holds.
    target_->clear();
    target_->seekp(0, std::ios::end);
    const std::streamoff length = target_->tellp();
    // The length is in bytes, so the limit is the record count times the record size.
    if (length >= std::streamoff(kMaxListRecords * sigrec::kRecordSize)) {
        messageBox("the list already holds 128 signatures, the most one scan can use..");
        return;
    }
    Diagnostics said;
    // The record goes at the end position sought above; each diagnostic the writer reports is
    // shown as its own message box.
    writeSignatureRecord(target_.get(), fields(), said);
    for (const Diagnostic& d : said.take()) messageBox(d.text);
}

// Ids outside the help range are ignored; inside it, the offset picks the row's tip, and the
// extension's button switches to its after-click text.
void RawSettingDlg::onHelpButton(int id) {
    if (id < IDC_SET_HELP_FIRST || id > IDC_SET_HELP_LAST) return;
    const std::size_t i = static_cast<std::size_t>(id - IDC_SET_HELP_FIRST);
    setToolTip(id, id == IDC_SET_HELP_FIRST ? kExtensionHelpAfterClick : kFieldRows[i].help);
}

// The list file is closed before the window goes, and the result is kept for whoever ran the form.
void RawSettingDlg::end(int result) {
    closeTarget();
    result_ = result;
    destroyWindow();
}

void RawSettingDlg::onOK() { end(ui::IDOK); }

// Cancel stores the Cancel button's id as the result, not IDOK.
void RawSettingDlg::onCancel() { end(IDC_SET_CANCEL); }

}  // namespace kelvara
