// kelvara-cli partitions: the partition tables of a disk or image, or a sector-by-sector
// search for boot sectors.

#include <algorithm>
#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/CliSupport.h"
#include "cli/Command.h"
#include "cli/VolumeArgs.h"
#include "partition/Partition.h"

namespace kelvara::cli {
namespace {

// Prints the records as an aligned text table. Every column but the last is padded to its widest
// cell, header included, and columns are split by two spaces.
void printTable(const std::vector<VolumeRecord>& records) {
    // FOUND_BY and NOTE come last, and only when some row has a note: the usual listing
    // stays the four columns the other commands' numbers refer to.
    const bool notes = std::any_of(records.begin(), records.end(), [](const VolumeRecord& r) { return !r.NOTE.empty(); });
    std::vector<std::string> heads = {"VOLUME", "FILE_SYSTEM", "VOLUME_SIZE", "START_SECTOR"};
    if (notes) heads.insert(heads.end(), {"FOUND_BY", "NOTE"});
    std::vector<std::vector<std::string>> rows;
    for (const auto& r : records) {
        // START_SECTOR is the only field turned into text here; the other three are printed as the
        // records hold them.
        rows.push_back({r.VOLUME, r.FILE_SYSTEM, r.VOLUME_SIZE, std::to_string(r.START_SECTOR)});
        if (notes) rows.back().insert(rows.back().end(), {r.FOUND_BY, r.NOTE});
    }
    // width[c] ends as the longest of the header and every cell in column c. A 6-character header
    // over a longest cell of 11 characters gives 11. Rows and heads both gain the two note columns
    // under the same flag, so every row has as many cells as width has entries.
    std::vector<std::size_t> width;
    for (const auto& h : heads) width.push_back(h.size());
    for (const auto& row : rows)
        for (std::size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
    // The last cell is printed with width 0, so it carries no trailing padding, and it ends the
    // line with a newline instead of the two-space gap.
    auto line = [&](const std::vector<std::string>& cells) {
        for (std::size_t c = 0; c < cells.size(); ++c)
            std::printf("%-*s%s", c + 1 < cells.size() ? static_cast<int>(width[c]) : 0, cells[c].c_str(),
                        c + 1 < cells.size() ? "  " : "\n");
    };
    line(heads);
    for (const auto& row : rows) line(row);
}

// Options are bound into values held by shared_ptr, so the run closure, which copies the pointers,
// still sees what parsing later wrote into them.
CommandRun setupPartitions(CLI::App& app) {
    auto* cmd = app.add_subcommand("partitions", "List the partitions of a disk or disk image");
    auto opts = std::make_shared<PartitionOptions>();
    auto source = std::make_shared<std::string>();
    auto json = std::make_shared<bool>(false);
    cmd->add_option("SOURCE", *source, "Block device or disk image file")->required();
    addPartitionOptions(*cmd, *opts);
    cmd->add_flag("--json", *json, "Print JSON");
    return [=]() {
        auto reader = openSource(*source);
        StderrProgress progress;
        const std::vector<VolumeRecord> records = findPartitions(*reader, *opts, progress);
        // The JSON rows also carry SECTOR_COUNT, and they always carry FOUND_BY and NOTE, even
        // when the text table would leave those columns out.
        if (*json) {
            nlohmann::json out = nlohmann::json::array();
            for (const auto& r : records)
                out.push_back({{"VOLUME", r.VOLUME},
                               {"FILE_SYSTEM", r.FILE_SYSTEM},
                               {"VOLUME_SIZE", r.VOLUME_SIZE},
                               {"START_SECTOR", r.START_SECTOR},
                               {"SECTOR_COUNT", r.SECTOR_COUNT},
                               {"FOUND_BY", r.FOUND_BY},
                               {"NOTE", r.NOTE}});
            // An empty result prints "[]" here: the no-result message below is only reached
            // without --json.
            std::printf("%s\n", out.dump(2).c_str());
        } else if (records.empty()) {
            // An empty table says nothing; say what was looked for and what to try next.
            std::printf("%s\n",
                        opts->search
                            ? "No file system found: no NTFS, FAT, exFAT, ext or HFS+ boot structure in the searched sectors."
                            : "No partition table and no file system found at the start of the source; try --search.");
        } else {
            printTable(records);
        }
        // An empty result still exits with kExitOk. Only an exception thrown out of openSource or
        // findPartitions, caught in main, changes the code.
        return kExitOk;
    };
}

// Construction runs during static initialization and appends "partitions" to the list main walks.
// The unnamed namespace keeps this reg apart from the other files' reg.
const CommandRegistration reg("partitions", setupPartitions);

}  // namespace
}  // namespace kelvara::cli
