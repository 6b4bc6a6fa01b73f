#pragma once
// A results page over the fake parser with scripted services, shared by the page's tests.
// Every message box is also checked to come from the thread that made the harness (the
// UI thread of the tests): a worker that shows one is a fault.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/MemoryReadSeek.h"
#include "results/FakeVolumeParser.h"
#include "results/VolumeScanDlg.h"
#include "support/TestSupport.h"

namespace kelvara::test {

inline const char* const kDone = "Scanning processing done.Select save button to save the data.";

inline std::string readText(const std::string& path) {
    auto b = readFileBytes(path);
    return std::string(b.begin(), b.end());
}

inline std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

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

// A results page over a fake parser, with scripted services.
struct PageHarness {
    explicit PageHarness(std::unique_ptr<FakeVolumeParser> parser, std::string fileSystem = "ntfs", int mode = 1,
                         bool withReader = true) {
        fake = parser.get();
        auto owned = std::make_shared<std::unique_ptr<FakeVolumeParser>>(std::move(parser));
        VolumeScanSetup setup;
        setup.volume.FILE_SYSTEM = std::move(fileSystem);
        setup.volume.VOLUME = "1";
        setup.scanMode = mode;
        setup.reader = withReader ? &reader : nullptr;
        ui::UiServices services;
        services.messages = &messages;
        services.folders = &folders;
        services.shell = &shell;
        page = std::make_unique<VolumeScanDlg>(
            services, std::move(setup), nullptr,
            [owned](const std::string&) -> std::unique_ptr<VolumeParser> { return std::move(*owned); });
    }
    void scan() {
        page->onInitDialog();
        page->waitForWorker();
    }
    CXHtmlTree& tree() { return page->tree(); }
    TreeItem root() { return tree().getRootItem(); }
    TreeItem child(TreeItem parent, const std::string& text) {
        for (TreeItem c = tree().getChildItem(parent); c != kNoItem; c = tree().getNextSiblingItem(c))
            if (tree().getItemText(c) == text) return c;
        return kNoItem;
    }
    std::vector<std::string> childTexts(TreeItem parent) {
        std::vector<std::string> out;
        for (TreeItem c = tree().getChildItem(parent); c != kNoItem; c = tree().getNextSiblingItem(c))
            out.push_back(tree().getItemText(c));
        return out;
    }
    std::vector<std::string> column(int col) {
        std::vector<std::string> out;
        for (const auto& r : page->list().rows()) out.push_back(r.cells.at(static_cast<std::size_t>(col)));
        return out;
    }
    // Save writes on the page's worker: this waits for it and shows what it posted.
    void save(TreeItem item, const std::optional<std::string>& folder) {
        startSave(item, folder);
        page->waitForWorker();
    }
    void startSave(TreeItem item, const std::optional<std::string>& folder) {
        tree().selectItem(item);
        folders.queueAnswer(folder);
        page->onSave();
    }
    void search(const std::string& pattern) {
        page->setText(IDC_SEARCH_EDIT, pattern);
        page->onSearch();
        page->waitForWorker();
    }
    // The list row whose first column is text, -1 when there is none.
    int row(const std::string& text) {
        for (int r = 0; r < page->list().getItemCount(); ++r)
            if (page->list().getItemText(r, 0) == text) return r;
        return -1;
    }

    MemoryReadSeek reader{std::vector<std::uint8_t>(4096, 0)};
    UiThreadOnly uiThreadOnly;
    ui::ScriptedMessages messages{&uiThreadOnly};
    ui::ScriptedFolderPicker folders;
    ui::RecordingShell shell;
    FakeVolumeParser* fake = nullptr;
    std::unique_ptr<VolumeScanDlg> page;
};

// ROOT: Docs (a.txt, b.txt, c.txt, Sub (d.txt, e.txt)), Pics (only folders: One, Two (x.jpg)),
// top.txt, gone.txt (deleted), Empty (no children), $BadClus inside Docs.
inline std::unique_ptr<FakeVolumeParser> sampleVolume() {
    auto p = std::make_unique<FakeVolumeParser>();
    const EntryRef docs = p->dir("Docs", p->root);
    p->file("a.txt", docs, "alpha");
    p->file("b.txt", docs, "bravo", true);
    p->file("c.txt", docs, "charlie");
    const EntryRef sub = p->dir("Sub", docs);
    p->file("d.txt", sub, "delta");
    p->file("e.txt", sub, "echo");
    const EntryRef pics = p->dir("Pics", p->root);
    p->dir("One", pics);
    const EntryRef two = p->dir("Two", pics);
    p->file("x.jpg", two, "xray");
    p->file("top.txt", p->root, "top");
    p->file("gone.txt", p->root, "gone", true);
    p->dir("Empty", p->root);
    return p;
}

}  // namespace kelvara::test
