#pragma once
// What the wizard page tests share: an application with scripted services, an opener
// page, and small disk images written to a scratch folder.

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/CKelvaraApp.h"
#include "support/DiskBuilder.h"
#include "support/TestSupport.h"
#include "ui/Dialog.h"
#include "ui/UiServices.h"

namespace kelvara::test {

struct WizardHarness {
    ui::UiServices services() {
        ui::UiServices s;
        s.messages = &messages;
        s.shell = &shell;
        return s;
    }

    ui::ScriptedMessages messages;
    ui::RecordingShell shell;
    CKelvaraApp app{services()};
};

// Writes bytes to a file in dir and returns its path.
inline std::string writeImage(const ScratchDir& dir, const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = dir.file(name);
    writeFileBytes(path, bytes);
    return path;
}

// A sparse image of `bytes` length: the blocks given are written, the rest is a hole.
inline std::string writeSparseImage(const ScratchDir& dir, const std::string& name, std::uint64_t bytes,
                                    const std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>>& blocks) {
    const std::string path = dir.file(name);
    std::fstream f(path, std::ios::out | std::ios::binary | std::ios::trunc);
    for (const auto& [offset, data] : blocks) {
        f.seekp(static_cast<std::streamoff>(offset));
        f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    f.seekp(static_cast<std::streamoff>(bytes - 1));
    f.put('\0');
    return path;
}

// Polls until done() or the time is up; true when done.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace kelvara::test
