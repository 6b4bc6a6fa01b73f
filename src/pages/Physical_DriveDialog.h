#pragma once
// The drive page (template 130), the first page and the main window: the mounted volumes
// and the physical drives in one tree. Disk images the user adds are listed as physical
// drives and are one for every later page. Next opens the chosen source read-only as the
// current reader and goes on to the volume information page (a volume) or the
// parsing-mode page (a drive).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/WizardPage.h"
#include "partition/VolumeRecord.h"
#include "platform/Drives.h"
#include "platform/SingleInstance.h"
#include "widgets/CXHtmlTree.h"

namespace kelvara {

inline constexpr const char* kVolumesRootText = "VOLUMES:";
inline constexpr const char* kDrivesRootText = "PHYSICAL DRIVES:";
inline constexpr const char* kSelectSourceText = "Please select a volume or a drive..";
inline constexpr const char* kInvalidHandleText = "invalid handle ...";
inline constexpr const char* kAnotherInstanceText = "Another instance of application is already running";

// Where the page's lists come from; an empty function means the machine's own list.
// Tests give fixed lists.
struct DriveSources {
    std::function<std::vector<platform::PhysicalDrive>()> drives;  // listPhysicalDrives
    std::function<std::vector<VolumeRecord>()> volumes;            // listMountedVolumes
};

class Physical_DriveDialog : public WizardPage {
public:
    enum Control : int {
        IDC_TREE = 1022,
        IDC_NEXT = 1003,
        IDC_OPEN_DISK_IMAGE = 1004,  // "Open Disk Image..."
        IDC_GROUP = 5000,            // group box "Currently system contains:"
        IDC_PROMPT = 5001,           // "Select volume or drive to continue the recovery process "
        IDC_STATUS = 5002,           // status line: why a source could not be opened
    };

    Physical_DriveDialog(CKelvaraApp& app, ui::CDialog* owner = nullptr, DriveSources sources = {});

    // Controls, both roots, the drives, then the volumes (each volume's kind read from
    // its own first sectors), both roots expanded; images added before are listed last.
    void onInitDialog() override;
    void onNext();
    // Asks the file picker for an image and lists it as a drive (selected).
    void onOpenDiskImage();
    // The front end calls it after changing the tree's selection: clears the status line.
    void onTreeSelChanged();

    // Lists an image file (or any readable device) under "PHYSICAL DRIVES:" and selects
    // it; start-up passes the image of its command line here, before or after
    // onInitDialog. An image listed already is selected again, not listed twice. False
    // (with the message and the reason in the status line) when it cannot be opened.
    bool addDiskImage(const std::string& path);

    CXHtmlTree& tree() { return tree_; }
    const CXHtmlTree& tree() const { return tree_; }
    TreeItem volumesRoot() const { return volumesRoot_; }
    TreeItem drivesRoot() const { return drivesRoot_; }
    // Drive number n (an item's data) is drives()[n]; a volume item's data indexes volumes().
    const std::vector<platform::PhysicalDrive>& drives() const { return drives_; }
    const std::vector<VolumeRecord>& volumes() const { return volumes_; }

    // The status-line text for a source that could not be opened.
    static std::string openFailureText(const std::string& path, const std::string& errorText);

private:
    // Replaces the current reader and opens it on path; on failure the message box and
    // the reason in the status line.
    bool openSource(const std::string& path);
    bool canOpen(const std::string& path);
    void reportOpenFailure(const std::string& path, const std::string& errorText);
    TreeItem appendDrive(const platform::PhysicalDrive& drive);
    void listDiskImage(const std::string& path);

    DriveSources sources_;
    CXHtmlTree tree_;
    TreeItem volumesRoot_ = kNoItem;
    TreeItem drivesRoot_ = kNoItem;
    std::vector<platform::PhysicalDrive> drives_;
    std::vector<VolumeRecord> volumes_;
    std::vector<std::string> pendingImages_;
    bool initialised_ = false;
};

// Start-up's single-instance rule: the lock for the life of the process, or nothing
// after showing "Another instance of application is already running" (the process then
// ends without a page).
std::optional<platform::InstanceLock> claimSingleInstance(const ui::UiServices& services,
                                                          const std::string& lockFolder = platform::instanceLockFolder());

}  // namespace kelvara
