#pragma once
// The application: the services the pages show things through, the ScanSettings the
// wizard pages fill for the scan, the current reader, and the two hooks through which
// the front end learns which page to show and when the about box is asked for.

#include <functional>
#include <memory>
#include <string>

#include "app/ScanSettings.h"
#include "device/FileReadSeek.h"
#include "ui/UiServices.h"

namespace kelvara {

namespace ui {
class CDialog;
}

// The product's web page and manual: the project's own manual, installed with the
// program (a local page), and its web address.
inline constexpr const char* kProductWebPageUrl = "https://www.kelvara.example/";

class CKelvaraApp {
public:
    explicit CKelvaraApp(ui::UiServices services, std::string manualUrl = {});
    ~CKelvaraApp();
    CKelvaraApp(const CKelvaraApp&) = delete;
    CKelvaraApp& operator=(const CKelvaraApp&) = delete;

    const ui::UiServices& services() const { return services_; }
    ScanSettings settings;

    // The current reader: replaced by the drive page's Next and before every partition
    // scan; nullptr before the first.
    FileReadSeek* reader() const { return reader_.get(); }
    // Destroys the current reader (its users must have ended) and makes a new one,
    // not yet opened.
    FileReadSeek& replaceReader();
    void destroyReader();

    const std::string& manualUrl() const { return manualUrl_; }
    const std::string& webPageUrl() const { return webPageUrl_; }

    // Set by the front end. onShowPage: page is now the one on screen (after Next or
    // Back). onShowAbout: the about box, shown modally.
    std::function<void(ui::CDialog& page)> onShowPage;
    std::function<void()> onShowAbout;
    // Called just before a page object is deleted, so its view goes first.
    std::function<void(ui::CDialog& page)> onPageDeleting;
    // A page run modally by another (the signature setting page): the front end shows
    // page, already initialised, and returns once the page is destroyed (OK, Cancel).
    // The opener deletes the page after the call. Without a front end it returns at once.
    std::function<void(ui::CDialog& page)> onRunModal;
    void showPage(ui::CDialog& page) const;
    void showAbout() const;
    void runModal(ui::CDialog& page) const;
    void pageDeleting(ui::CDialog& page) const;

private:
    ui::UiServices services_;
    std::unique_ptr<FileReadSeek> reader_;
    std::string manualUrl_;
    std::string webPageUrl_ = kProductWebPageUrl;
};

}  // namespace kelvara
