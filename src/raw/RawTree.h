#pragma once
// The raw recovery page's tree of carved finds, built from what the carver returned:
// "RAW RECOVERY " at the top, a folder per category, each find under its category. The
// tree's items lead back to the finds they stand for.

#include <cstddef>
#include <optional>
#include <vector>

#include "raw/myJpg.h"
#include "widgets/CXHtmlTree.h"

namespace kelvara {

class RawTree {
public:
    // Inserts the finds of engine's last scan at the top of tree: "RAW RECOVERY " (folder
    // icon, data 0), below it one folder per category in the engine's order (the bare
    // name while it holds no find, "Images (7)" once it does), below each its finds in
    // the order they were made (the file icon of the name, data = the find's index).
    // The root is expanded when it has a category, nothing else is. Returns the root.
    // The engine and the tree must outlive this object, and the engine must not scan
    // again while it is used.
    TreeItem fill(CXHtmlTree& tree, const myJpg& engine);

    TreeItem rootItem() const { return root_; }
    CXHtmlTree* tree() const { return tree_; }

    // The find an item of this tree stands for: none for the root, a category node or
    // any item fill did not insert.
    const myJpg::Found* findForItem(TreeItem item) const;
    std::optional<std::size_t> findIndexForItem(TreeItem item) const;

    // The finds whose items are checked, in the tree's order (category by category).
    std::vector<std::size_t> checkedFinds() const;

private:
    CXHtmlTree* tree_ = nullptr;
    const myJpg* engine_ = nullptr;
    TreeItem root_ = kNoItem;
    std::vector<TreeItem> items_;  // per find index
};

}  // namespace kelvara
