#pragma once
// The volume page (template 134): lists the partitions of the chosen drive, from its
// partition tables (scanned right here, they are a few sectors) or from a boot-sector
// search of the whole drive on the page's worker, whose rows appear as they are found.
// The user may filter the rows, add a custom volume and override the start, end and
// kind of the chosen row, then goes on to the recovery-mode page, or to the raw
// recovery page when the kind is "RAW".

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/WizardPage.h"
#include "partition/Partition.h"
#include "partition/VolumeRecord.h"
#include "ui/PageSink.h"
#include "ui/WorkerThread.h"
#include "widgets/CCheckListCtrl.h"

namespace kelvara {

enum PopulateDriveControl : int {
    IDC_VOLUME_LIST = 1031,            // report list: VOLUME, FILE_SYSTEM, VOLUME_SIZE, START_SECTOR
    IDC_FILTER_ENTRIES = 1229,         // "Filter Entries"
    IDC_ADD_CUSTOM_VOLUME = 1160,      // "Add Custom Volume"
    IDC_CUSTOM_SETTINGS = 1131,        // check "Custom Settings For Selected Volume "
    IDC_SELECTED_VOLUME_LABEL = 1142,  // "Selected Volume :"
    IDC_SELECTED_VOLUME = 1143,        // the chosen row's VOLUME text
    IDC_START_SECTOR_LABEL = 1147,     // "Start Sector:"
    IDC_START_SECTOR = 1146,           // number edit
    IDC_START_SPIN = 1145,             // spin of the start edit
    IDC_END_SECTOR_LABEL = 1148,       // "End Sector :"
    IDC_END_SECTOR = 1149,             // number edit
    IDC_END_SPIN = 1151,               // spin of the end edit
    IDC_TREAT_AS_LABEL = 1134,         // "Treat file system as:"
    IDC_TREAT_AS = 1152,               // sorted drop-down: "EXTX", "HFS+", "NTFS", "RAW"
    IDC_CUSTOM_GROUP = 1133,           // group box around the custom settings
    IDC_SEARCH_PROGRESS = 1254,        // progress bar
    IDC_VOLUME_STATUS = 1316,          // status line
    IDC_SEARCH_STOP = 1034,            // "Stop"
    IDC_VOLUME_BACK = 1036,            // "Back"
    IDC_VOLUME_NEXT = 1046,            // "Next"
    // Pause and Resume of the search worker; the template has no ids for them.
    IDC_SEARCH_PAUSE = 5001,   // "Pause"
    IDC_SEARCH_RESUME = 5002,  // "Resume"
};

class PopulateDriveDlg : public WizardPage {
public:
    PopulateDriveDlg(CKelvaraApp& app, ui::CDialog* owner);
    ~PopulateDriveDlg() override;

    // Controls, then the table scan (partitionScanMode 1) or the search worker (2).
    void onInitDialog() override;

    // Buttons.
    void onStop();
    void onPause();
    void onResume();
    void onFilter();
    void onAddCustomVolume();
    void onNext();
    // The front end has set the check state of 1131 already.
    void onCustomSettingsChanged();

    // List events: the selection moved to row (-1: none), a row was clicked.
    void onListSelectionChanged(int row);
    void onListClick(int row);
    // A spin of an edit (IDC_START_SPIN or IDC_END_SPIN) moved by delta (-1 up, +1 down).
    void onSpin(int spinId, int delta);

    // The rows; each row's data is the index of its record. Every change of the rows is
    // signalled as a change of IDC_VOLUME_LIST, whose selection is the chosen row.
    const CCheckListCtrl& list() const { return list_; }
    CCheckListCtrl& list() { return list_; }
    const std::vector<VolumeRecord>& records() const { return records_; }
    std::string toolTip(int id) const;
    bool searchRunning() const { return worker_.exists(); }
    // Waits for the search worker to end (its end is then posted to the UI thread).
    void waitForWorker() { worker_.join(); }

protected:
    // Back, EXIT and Close: the search is stopped and joined, and what it posted dropped.
    void stopWork() override;

private:
    void setToolTip(int id, const std::string& text) { toolTips_[id] = text; }
    void enableCustomControls(bool on);
    void runTableScan();
    void startSearch();
    void searchWorker(const ReadSource& reader);
    // On the UI thread: a record the search found, and the search's end.
    void addFoundRecord(const VolumeRecord& record);
    void endSearch();
    void setSearchControls(bool running);
    int insertRow(int row, std::size_t recordIndex);
    // Tells the front end that the rows changed: a change of the list control's id.
    void listChanged();
    // The record index of a list row, -1 when there is none.
    int recordOfRow(int row) const;

    // Passes the search's progress on to the page and is where the worker pauses; also
    // keeps a Stop pressed before the search began (the search clears its flag at start).
    class SearchSink final : public ProgressSink {
    public:
        explicit SearchSink(PopulateDriveDlg& page);
        void setRange(std::int64_t low, std::int64_t high) override;
        void setPos(std::int64_t pos) override;
        void setStatus(const std::string& text) override;

    private:
        void stopPoint();
        PopulateDriveDlg& page_;
        ui::PageSink sink_;
    };

    CCheckListCtrl list_;
    std::vector<VolumeRecord> records_;
    std::unique_ptr<Partition> scanner_;
    SearchSink searchSink_;
    ui::WorkerThread worker_;
    std::atomic<std::uint8_t> stopRequested_{0};
    bool recordEdited_ = false;
    std::map<int, std::string> toolTips_;
};

}  // namespace kelvara
