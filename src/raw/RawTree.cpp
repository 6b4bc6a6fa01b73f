/*
 * Builds the raw recovery tree from the engine's categories and finds, and maps tree items back to
 * find indexes. fill must run first, because it keeps the tree and engine pointers. It also
 * records the item of every find in items_ and stores each find's index as that item's data.
 * findIndexForItem reverses this mapping and accepts an item only if items_ at its stored index is
 * that same item. findForItem and checkedFinds both build on it.
 */
#include "raw/RawTree.h"

#include <map>
#include <string>

#include "common/Text.h"
#include "widgets/CUseShGetFileInfo.h"

namespace kelvara {

TreeItem RawTree::fill(CXHtmlTree& tree, const myJpg& engine) {
    tree_ = &tree;
    engine_ = &engine;
    const CUseShGetFileInfo icons;
    const int folder = icons.getFolderIconIndex();
    root_ = tree.insertItem("RAW RECOVERY ", folder, folder);
    std::vector<TreeItem> categoryNodes;
    // Finds name their category by text, so each find looks up its parent node by name here.
    std::map<std::string, TreeItem> nodeOf;  // the engine lists each category once
    for (const myJpg::Category& c : engine.categories()) {
        categoryNodes.push_back(tree.insertItem(c.name, folder, folder, root_));
        nodeOf.emplace(c.name, categoryNodes.back());
    }
    tree.expand(root_, ExpandCode::Expand);

    const std::vector<myJpg::Found>& finds = engine.found();
    // A find whose category is not among the engine's categories is skipped and keeps kNoItem. No
    // tree item ever maps back to it.
    items_.assign(finds.size(), kNoItem);
    for (std::size_t i = 0; i < finds.size(); ++i) {
        const myJpg::Found& f = finds[i];
        const auto node = nodeOf.find(f.category);
        if (node == nodeOf.end()) continue;
        const int icon = icons.getFileIconIndex(f.name);
        items_[i] = tree.insertItem(f.name, icon, icon, node->second);
        // The stored data is the find's index, which findIndexForItem reads back.
        tree.setItemData(items_[i], static_cast<std::int64_t>(i));
    }
    // The label uses the engine's own count for the category, not the number of items inserted
    // under it.
    for (std::size_t k = 0; k < categoryNodes.size(); ++k) {
        const myJpg::Category& c = engine.categories()[k];
        if (c.count > 0)
            tree.setItemText(categoryNodes[k], strprintf("%s (%lld)", c.name.c_str(), static_cast<long long>(c.count)));
    }
    return root_;
}

std::optional<std::size_t> RawTree::findIndexForItem(TreeItem item) const {
    // Before fill, tree_ is null and nothing maps.
    if (tree_ == nullptr || item == kNoItem || !tree_->isValid(item)) return std::nullopt;
    const std::int64_t index = tree_->getItemData(item);
    if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) return std::nullopt;
    // The root and other items can carry data that falls inside items_, so a range check alone
    // would not reject them. For example, if the root's data is 0, items_[0] is find 0's item, not
    // the root, so the result is nullopt.
    if (items_[static_cast<std::size_t>(index)] != item) return std::nullopt;
    return static_cast<std::size_t>(index);
}

const myJpg::Found* RawTree::findForItem(TreeItem item) const {
    const std::optional<std::size_t> index = findIndexForItem(item);
    if (!index || *index >= engine_->found().size()) return nullptr;
    return &engine_->found()[*index];
}

std::vector<std::size_t> RawTree::checkedFinds() const {
    std::vector<std::size_t> chosen;
    if (tree_ == nullptr || root_ == kNoItem) return chosen;
    // Only two levels are walked: the root's children as categories and their children as finds. A
    // checked category node is not collected itself, and it does not select its children.
    for (TreeItem cat = tree_->getChildItem(root_); cat != kNoItem; cat = tree_->getNextSiblingItem(cat))
        for (TreeItem item = tree_->getChildItem(cat); item != kNoItem; item = tree_->getNextSiblingItem(item))
            if (tree_->getCheck(item))
                if (const std::optional<std::size_t> index = findIndexForItem(item)) chosen.push_back(*index);
    return chosen;
}

}  // namespace kelvara
