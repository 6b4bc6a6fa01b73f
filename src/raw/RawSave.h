#pragma once
// Writing carved finds into the output folder: each under its item name (made safe, a
// taken name numbered), its bytes streamed from the engine's volume view.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "fs/VolumeParser.h"
#include "raw/RawTree.h"
#include "raw/myJpg.h"

namespace kelvara {

// Writes find number index of the engine into folder. checkpoint, when set, is called
// between the pieces of the find (a paused worker waits there).
ExtractResult saveFind(const myJpg& engine, std::size_t index, const std::string& folder,
                       const std::function<void()>& checkpoint = {});

// One find of one engine: a page keeps the engines of several scans.
struct FindRef {
    const myJpg* engine = nullptr;
    std::size_t index = 0;
};

// What a save on a worker is told and asked while it writes.
struct RawSaveControl {
    // Before each find: how many were handled before it, and the find.
    std::function<void(std::size_t done, const myJpg::Found& find)> beforeFind;
    // True ends the save before the next find; the current one is written whole.
    std::function<bool()> stopRequested;
    // Between the pieces of a find.
    std::function<void()> checkpoint;
};

struct RawSaveSummary {
    std::size_t saved = 0;       // files written completely
    std::size_t incomplete = 0;  // written, but a read or a write failed (see the message)
    std::size_t failed = 0;      // no file could be created
    bool stopped = false;        // stopRequested ended the save before its last find
    std::vector<ExtractResult> results;
    std::vector<std::size_t> findIndexes;  // the find each result belongs to
    // A text for the page's message box, empty for none.
    std::string message;
};

// Saves the finds in their order into folder.
RawSaveSummary saveFinds(const std::vector<FindRef>& finds, const std::string& folder, const RawSaveControl& control = {});

// Saves every checked find of the tree (the root and the category nodes carry no find).
// When nothing of it is checked, saves nothing and the summary's message is "Please
// Select item from tree to save".
RawSaveSummary saveCheckedFinds(const myJpg& engine, const RawTree& tree, const std::string& folder);

}  // namespace kelvara
