#pragma once
// The signature setting page (template 155), run modally from the raw recovery page's
// Setting button: the user describes one signature in ten fields and appends it, as a
// 171-byte record, to a signature list of their choice. A chosen list that exists is
// appended to, never emptied; a new file is made only for a path that does not exist.

#include <fstream>
#include <memory>
#include <string>

#include "app/WizardPage.h"
#include "raw/SignatureRecord.h"

namespace kelvara {

enum RawSettingControl : int {
    IDC_SET_EXTENSION = 1292,        // "File Extention :"
    IDC_SET_START = 1293,            // "Starting Signature :"
    IDC_SET_END = 1294,              // "Ending Signature :"
    IDC_SET_SIZE_OFFSET = 1295,      // "Offset to Size Byte :", digits only
    IDC_SET_SIZE_BYTES = 1296,       // "Number Of Bytes In Size :", digits only
    IDC_SET_INCLUDES_HEADER = 1255,  // check box "Size includes header size"
    IDC_SET_HEADER_SIZE = 1297,      // "Header size :", digits only
    IDC_SET_SKIP = 1298,             // "Size_to_skip_WhileParsing :", digits only
    IDC_SET_APPROX = 1299,           // "Approx file size :", digits only
    IDC_SET_CATEGORY = 1300,         // "Put Under Category :"
    IDC_SET_PATH = 1303,             // the target list's path
    IDC_SET_BROWSE = 1229,           // "..."
    IDC_SET_SAVE = 1269,             // "Save"
    IDC_SET_HELP_FIRST = 1306,       // help buttons 1306 .. 1315, one beside each field
    IDC_SET_HELP_LAST = 1315,
    IDC_SET_OK = ui::IDOK,  // "OK"
    IDC_SET_CANCEL = 2,     // "Cancel"
    // Labels and pictures the template gives no id.
    IDC_SET_BANNER = 5000,
    IDC_SET_FIELDS_GROUP = 5001,  // "File Setting:"
    IDC_SET_PATH_GROUP = 5002,    // "Select Path to Save Entries"
    IDC_SET_LABEL_FIRST = 5010,   // the ten field labels, 5010 .. 5019, in the order above
};

class RawSettingDlg : public WizardPage {
public:
    // A list holds no more signatures than one scan can use.
    static constexpr std::size_t kMaxListRecords = 128;

    RawSettingDlg(CKelvaraApp& app, ui::CDialog* owner);
    ~RawSettingDlg() override;

    void onInitDialog() override;
    // "...": the save-as dialog picks the target list.
    void onBrowse();
    // "Save": appends one record made of the ten fields.
    void onSave();
    // A click on a help button (1306 .. 1315) sets its tool tip again.
    void onHelpButton(int id);
    // OK, Cancel and the window's close end the page and close the target list.
    void onOK();
    void onCancel() override;

    // The fields whose edits take digits only (the front end filters what is typed).
    static bool digitsOnly(int id);
    // The ten fields as the record conversion takes them.
    SignatureFields fields() const;
    bool hasTargetList() const { return target_ != nullptr; }
    const std::string& targetPath() const { return targetPath_; }
    // IDOK or IDC_SET_CANCEL once the page ended, else 0.
    int result() const { return result_; }

private:
    void closeTarget();
    void end(int result);
    // Opens path as the target list: an existing list is kept as it is, a missing file
    // is created. Shows why when it cannot.
    bool openTarget(const std::string& path);

    std::unique_ptr<std::fstream> target_;
    std::string targetPath_;
    int result_ = 0;
};

}  // namespace kelvara
