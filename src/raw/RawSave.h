#pragma once
// Writing carved finds into the output folder: each under its item name (made safe, a
// taken name numbered), its bytes streamed from the engine's volume view.

#include <cstddef>
#include <string>
#include <vector>

#include "fs/VolumeParser.h"
#include "raw/RawTree.h"
#include "raw/myJpg.h"

namespace kelvara {

// Writes find number index of the engine into folder.
ExtractResult saveFind(const myJpg& engine, std::size_t index, const std::string& folder);

struct RawSaveSummary {
    std::size_t saved = 0;       // files written completely
    std::size_t incomplete = 0;  // written, but a read or a write failed (see the message)
    std::size_t failed = 0;      // no file could be created
    std::vector<ExtractResult> results;
    std::vector<std::size_t> findIndexes;  // the find each result belongs to
    // A text for the page's message box, empty for none.
    std::string message;
};

// Saves every checked find of the tree (the root and the category nodes carry no find).
// When nothing of it is checked, saves nothing and the summary's message is "Please
// Select item from tree to save".
RawSaveSummary saveCheckedFinds(const myJpg& engine, const RawTree& tree, const std::string& folder);

}  // namespace kelvara
