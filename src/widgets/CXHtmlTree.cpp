/*
 * Keeps the tree's items in one vector indexed by handle: slot 0 is never used, and freed slots
 * are put on free_ and handed out again, newest first. Every public call takes the recursive lock.
 * Structural changes send an AboutTo event before the change and a matching event after it.
 * Check-box changes are found by taking a StateSeen snapshot of the items they can affect,
 * changing the model, and then comparing each item against its snapshot. While smart check is on,
 * every ancestor keeps counts of its descendants, of the checked ones and of the separators, and
 * each mutator adjusts those counts along the parent chain.
 */
#include "widgets/CXHtmlTree.h"

#include <algorithm>

#include "common/ProgressSink.h"

namespace kelvara {

using Lock = std::lock_guard<std::recursive_mutex>;
using Kind = TreeChange::Kind;

// Takes a snapshot of every item before the switch, because turning check boxes or smart check off
// can change what any item shows. The second parameter is ignored, and smart check always starts
// off.
void CXHtmlTree::initialize(bool checkBoxes, bool) {
    Lock lock(mutex_);
    std::vector<StateSeen> before;
    seeAll(before);
    checkBoxes_ = checkBoxes;
    smartCheck_ = false;
    reportStateChanges(before);
}

// Descendant counts are only adjusted by inserts and deletes made while smart check is on.
void CXHtmlTree::setSmartCheckBoxes(bool on) {
    Lock lock(mutex_);
    if (smartCheck_ == on) return;
    std::vector<StateSeen> before;
    seeAll(before);
    smartCheck_ = on;
    reportStateChanges(before);
}

void CXHtmlTree::setChangeListener(ChangeListener listener) {
    Lock lock(mutex_);
    listener_ = std::move(listener);
}

// Gives null for handle 0, for negative handles such as TVI_ROOT, for handles past the end and for
// freed slots, so a handle that was deleted is no longer valid.
CXHtmlTree::Node* CXHtmlTree::node(TreeItem item) {
    if (item <= 0 || static_cast<std::size_t>(item) >= nodes_.size() || !nodes_[item].live) return nullptr;
    return &nodes_[item];
}

const CXHtmlTree::Node* CXHtmlTree::node(TreeItem item) const {
    if (item <= 0 || static_cast<std::size_t>(item) >= nodes_.size() || !nodes_[item].live) return nullptr;
    return &nodes_[item];
}

// TVI_ROOT maps to top_. Any other handle needs a live node, otherwise the result is null.
const std::vector<TreeItem>* CXHtmlTree::childrenOf(TreeItem parent) const {
    if (parent == TVI_ROOT) return &top_;
    const Node* n = node(parent);
    return n ? &n->children : nullptr;
}

// A parent of kNoItem means the node is top-level.
std::vector<TreeItem>& CXHtmlTree::siblingsOf(const Node& n) { return n.parent ? nodes_[n.parent].children : top_; }

bool CXHtmlTree::isValid(TreeItem item) const {
    Lock lock(mutex_);
    return node(item) != nullptr;
}

// Leaves out slot 0 and the freed slots. For example, 6 slots with 2 of them free gives 6 - 1 - 2
// = 3 items.
std::size_t CXHtmlTree::itemCount() const {
    Lock lock(mutex_);
    return nodes_.size() - 1 - free_.size();
}

int CXHtmlTree::childCount(TreeItem parent) const {
    Lock lock(mutex_);
    const std::vector<TreeItem>* children = childrenOf(parent);
    return children ? static_cast<int>(children->size()) : 0;
}

TreeItem CXHtmlTree::childAt(TreeItem parent, int row) const {
    Lock lock(mutex_);
    const std::vector<TreeItem>* children = childrenOf(parent);
    if (!children || row < 0 || static_cast<std::size_t>(row) >= children->size()) return kNoItem;
    return (*children)[static_cast<std::size_t>(row)];
}

int CXHtmlTree::rowOf(TreeItem item) const {
    Lock lock(mutex_);
    const Node* n = node(item);
    return n ? n->row : -1;
}

void CXHtmlTree::notify(unsigned msg, TreeItem item, std::int64_t param) {
    if (owner_) owner_(msg, item, param);
}

void CXHtmlTree::emitChange(const TreeChange& change) {
    if (listener_) listener_(change);
}

// Sends nothing when there is no listener, when the item is dead, or when no bit is set. A
// top-level item reports TVI_ROOT as its parent.
void CXHtmlTree::emitChanged(TreeItem item, unsigned what) {
    const Node* n = node(item);
    if (!listener_ || !n || !what) return;
    emitChange({.kind = Kind::Changed, .item = item, .parent = n->parent ? n->parent : TVI_ROOT, .row = n->row, .what = what});
}

// With smart check on and descendantCount 5, separatorCount 1: checkedCount 0 gives 1,
// checkedCount 4 (that is, 5 - 1) gives 2, and checkedCount 2 gives 3. If the item is also
// disabled and hot, 3 + 4 + 8 = 15.
int CXHtmlTree::stateImageOf(const Node& n) const {
    const XHTMLTREEDATA& r = n.rec;
    int image;
    if (smartCheck_ && r.descendantCount > 0) {
        if (r.checkedCount == 0)
            image = 1;
        else if (r.checkedCount == r.descendantCount - r.separatorCount)
            image = 2;
        else
            image = 3;
    } else {
        image = r.checked ? 2 : 1;
    }
    if (!r.enabled) image += 4;
    if (n.hot) image += 8;
    return image;
}

// A folder counts as checked only when at least one countable descendant exists and all of them
// are checked. An item with no descendants uses its own flag.
bool CXHtmlTree::checkOf(const Node& n) const {
    if (!checkBoxes_) return false;
    const XHTMLTREEDATA& r = n.rec;
    if (!smartCheck_ || r.descendantCount == 0) return r.checked;
    return r.checkedCount != 0 && r.checkedCount == r.descendantCount - r.separatorCount;
}

void CXHtmlTree::seeState(TreeItem item, std::vector<StateSeen>& seen) const {
    if (const Node* n = node(item)) seen.push_back({item, stateImageOf(*n), checkOf(*n)});
}

// Climbs until node() fails, which happens at parent 0 above a top-level item.
void CXHtmlTree::seeChain(TreeItem item, std::vector<StateSeen>& seen) const {
    for (TreeItem a = item; node(a); a = nodes_[a].parent) seeState(a, seen);
}

// Pushes children in reverse so they come off the stack in order, which gives a pre-order walk
// without recursion.
void CXHtmlTree::seeBelow(TreeItem item, std::vector<StateSeen>& seen) const {
    const Node* n = node(item);
    if (!n) return;
    std::vector<TreeItem> stack(n->children.rbegin(), n->children.rend());
    while (!stack.empty()) {
        const TreeItem t = stack.back();
        stack.pop_back();
        seeState(t, seen);
        stack.insert(stack.end(), nodes_[t].children.rbegin(), nodes_[t].children.rend());
    }
}

// With no listener the snapshot stays empty, so the later report does nothing. seeState skips
// freed slots.
void CXHtmlTree::seeAll(std::vector<StateSeen>& seen) const {
    if (!listener_) return;
    for (std::size_t i = 1; i < nodes_.size(); ++i) seeState(static_cast<TreeItem>(i), seen);
}

// Every item whose check box now looks different is reported once, in the order seen.
void CXHtmlTree::reportStateChanges(const std::vector<StateSeen>& before) {
    // Items deleted since the snapshot fail node() and are skipped.
    if (!listener_) return;
    for (const StateSeen& was : before) {
        const Node* n = node(was.item);
        if (n && (stateImageOf(*n) != was.image || checkOf(*n) != was.check)) emitChanged(was.item, TreeChange::State);
    }
}

// The handle is chosen before AboutToInsert so the view hears the handle the item will get. A
// reused handle is the last one freed.
TreeItem CXHtmlTree::insertItem(const std::string& text, int image, int selectedImage, TreeItem parent, bool checked) {
    Lock lock(mutex_);
    if (parent != TVI_ROOT && !node(parent)) return kNoItem;
    const TreeItem item = free_.empty() ? static_cast<TreeItem>(nodes_.size()) : free_.back();
    // The new item always goes at the end, so its row is the current child count.
    const int row = static_cast<int>(childrenOf(parent)->size());
    std::vector<StateSeen> before;
    // Only the parent chain can change its look, because the new leaf changes its ancestors'
    // counts.
    if (listener_ && smartCheck_) seeChain(parent, before);
    emitChange({.kind = Kind::AboutToInsert, .item = item, .parent = parent, .row = row});

    if (!free_.empty()) {
        free_.pop_back();
        // A reused slot is reset so none of the old item's children, data or flags survive.
        nodes_[item] = Node{};
    } else {
        nodes_.emplace_back();
    }
    Node& n = nodes_[item];
    n.live = true;
    n.text = text;
    n.image = image;
    n.selectedImage = selectedImage;
    n.rec.checked = checked;
    n.parent = parent == TVI_ROOT ? kNoItem : parent;
    n.row = row;
    siblingsOf(n).push_back(item);

    // Each ancestor gains one descendant, and one checked descendant if the new item is checked.
    // The recompute afterwards may flip an ancestor's own checked flag.
    if (smartCheck_) {
        for (TreeItem a = n.parent; a; a = nodes_[a].parent) {
            nodes_[a].rec.descendantCount += 1;
            if (checked) nodes_[a].rec.checkedCount += 1;
        }
        recomputeAncestorsAfterCountChange(n.parent);
    }
    emitChange({.kind = Kind::Inserted, .item = item, .parent = parent, .row = row});
    reportStateChanges(before);
    return item;
}

// After a change of counts below them, ancestors re-derive their own check state.
void CXHtmlTree::recomputeAncestorsAfterCountChange(TreeItem parent) {
    // An ancestor whose descendants are all separators has countable 0 and keeps its own flag.
    // With descendantCount 3, separatorCount 1 and checkedCount 2, the ancestor becomes checked.
    for (TreeItem a = parent; a; a = nodes_[a].parent) {
        XHTMLTREEDATA& r = nodes_[a].rec;
        const int countable = r.descendantCount - r.separatorCount;
        if (countable > 0) r.checked = r.checkedCount == countable;
    }
}

// Frees one item whose children are gone; its parent's list of children is left alone.
void CXHtmlTree::deleteLeaf(TreeItem item) {
    // Decrements clamp at 0. n.rec.checked is the leaf's own flag, not its derived check.
    Node& n = nodes_[item];
    if (smartCheck_) {
        for (TreeItem a = n.parent; a; a = nodes_[a].parent) {
            XHTMLTREEDATA& r = nodes_[a].rec;
            r.descendantCount = std::max(0, r.descendantCount - 1);
            if (n.rec.checked) r.checkedCount = std::max(0, r.checkedCount - 1);
            if (n.rec.separator) r.separatorCount = std::max(0, r.separatorCount - 1);
        }
        recomputeAncestorsAfterCountChange(n.parent);
    }
    // A deleted item cannot stay selected.
    if (selected_ == item) selected_ = kNoItem;
    n = Node{};
    free_.push_back(item);
}

void CXHtmlTree::deleteItem(TreeItem item) {
    Lock lock(mutex_);
    Node* n = node(item);
    if (!n) return;
    const TreeItem parent = n->parent ? n->parent : TVI_ROOT;
    const int row = n->row;
    std::vector<StateSeen> before;
    // Snapshot of the ancestors before their counts drop.
    if (listener_ && smartCheck_) seeChain(n->parent, before);
    emitChange({.kind = Kind::AboutToRemove, .item = item, .parent = parent, .row = row});

    // Only the top of the branch leaves a list of siblings; the rest goes with it, so
    // deleting a large folder costs its size and not its size squared.
    std::vector<TreeItem>& siblings = siblingsOf(*n);
    // Removing row 1 from [a,b,c,d] leaves c at row 1 and d at row 2, so row stays each node's
    // index among its siblings.
    siblings.erase(siblings.begin() + row);
    for (std::size_t r = static_cast<std::size_t>(row); r < siblings.size(); ++r) nodes_[siblings[r]].row = static_cast<int>(r);

    // Children first, deepest first, without recursion.
    std::vector<TreeItem> stack{item};
    std::vector<TreeItem> order;
    while (!stack.empty()) {
        TreeItem t = stack.back();
        stack.pop_back();
        order.push_back(t);
        for (TreeItem c : nodes_[t].children) stack.push_back(c);
    }
    for (auto it = order.rbegin(); it != order.rend(); ++it) deleteLeaf(*it);
    emitChange({.kind = Kind::Removed, .item = item, .parent = parent, .row = row});
    reportStateChanges(before);
}

// Clears the whole model at once with no per-item events. The reset pair is sent only if there was
// a top-level item.
void CXHtmlTree::deleteAllItems() {
    Lock lock(mutex_);
    const bool any = !top_.empty();
    if (any) emitChange({.kind = Kind::AboutToReset});
    nodes_.assign(1, Node{});
    free_.clear();
    top_.clear();
    selected_ = kNoItem;
    if (any) emitChange({.kind = Kind::Reset});
}

void CXHtmlTree::setCheck(TreeItem item, bool check) {
    Lock lock(mutex_);
    setCheckLocked(item, check);
}

// The caller holds the lock. Nothing happens when check boxes are off, or when the item is dead,
// disabled or a separator. With smart check on, the snapshot covers the item, everything below it
// and its ancestors.
void CXHtmlTree::setCheckLocked(TreeItem item, bool check) {
    Node* n = node(item);
    if (!checkBoxes_ || !n || !n->rec.enabled || n->rec.separator) return;
    std::vector<StateSeen> seen;
    if (listener_) {
        seeState(item, seen);
        if (smartCheck_) {
            seeBelow(item, seen);
            seeChain(n->parent, seen);
        }
    }
    const bool changed = n->rec.checked != check;
    // before is the number of descendants that were unchecked. Checking an item with 4
    // descendants, 1 of them checked, gives before = 3, so its parent's checkedCount rises by
    // delta = 4.
    const int before = n->rec.descendantCount - n->rec.checkedCount;
    const int beforeChecked = n->rec.checkedCount;
    n->rec.checked = check;
    if (smartCheck_ && changed) {
        // Everything below follows.
        std::vector<TreeItem> stack(n->children.begin(), n->children.end());
        while (!stack.empty()) {
            TreeItem t = stack.back();
            stack.pop_back();
            XHTMLTREEDATA& r = nodes_[t].rec;
            if (r.enabled && !r.separator) {
                r.checked = check;
                r.checkedCount = check ? r.descendantCount - r.separatorCount : 0;
            }
            for (TreeItem c : nodes_[t].children) stack.push_back(c);
        }
        // The item's own count becomes all its countable descendants, or zero.
        n->rec.checkedCount = check ? n->rec.descendantCount - n->rec.separatorCount : 0;
        int delta = check ? before + 1 : -(beforeChecked + 1);
        for (TreeItem a = n->parent; a; a = nodes_[a].parent) {
            XHTMLTREEDATA& r = nodes_[a].rec;
            r.checkedCount = std::max(0, r.checkedCount + delta);
            const bool was = r.checked;
            r.checked = r.checkedCount == r.descendantCount - r.separatorCount;
            // An ancestor that flips its own flag also counts as one more or one fewer checked
            // descendant for those above it. For example, a parent with 2 children, one already
            // checked, gets checkedCount 2 and flips to checked, so the grandparent gets a delta
            // of 2.
            if (r.checked != was) delta += r.checked ? 1 : -1;
        }
    }
    reportStateChanges(seen);
    // The owner is told on every call that gets past the guard, even when the check did not
    // change.
    notify(WM_XHTMLTREE_CHECKBOX_CLICKED, item, check ? 1 : 0);
}

bool CXHtmlTree::getCheck(TreeItem item) const {
    Lock lock(mutex_);
    const Node* n = node(item);
    return n && checkOf(*n);
}

// Counts derived folder checks as well as leaves.
int CXHtmlTree::getCheckedCount() const {
    Lock lock(mutex_);
    int count = 0;
    for (std::size_t i = 1; i < nodes_.size(); ++i)
        if (nodes_[i].live && checkOf(nodes_[i])) ++count;
    return count;
}

int CXHtmlTree::stateImage(TreeItem item) const {
    Lock lock(mutex_);
    const Node* n = node(item);
    return n ? stateImageOf(*n) : 0;
}

const XHTMLTREEDATA* CXHtmlTree::record(TreeItem item) const {
    Lock lock(mutex_);
    const Node* n = node(item);
    return n ? &n->rec : nullptr;
}

void CXHtmlTree::setEnabled(TreeItem item, bool enabled) {
    Lock lock(mutex_);
    Node* n = node(item);
    if (!n || n->rec.enabled == enabled) return;
    n->rec.enabled = enabled;
    emitChanged(item, TreeChange::Enabled | TreeChange::State);  // the state image gains or loses 4
}

// Only the ancestors' separatorCount changes. The ancestors are snapshotted because their
// countable total moves.
void CXHtmlTree::setSeparator(TreeItem item, bool separator) {
    Lock lock(mutex_);
    Node* n = node(item);
    if (!n || n->rec.separator == separator) return;
    std::vector<StateSeen> before;
    if (listener_) seeChain(n->parent, before);
    n->rec.separator = separator;
    for (TreeItem a = n->parent; a; a = nodes_[a].parent)
        nodes_[a].rec.separatorCount = std::max(0, nodes_[a].rec.separatorCount + (separator ? 1 : -1));
    emitChanged(item, TreeChange::Separator);
    reportStateChanges(before);
}

bool CXHtmlTree::isExpanded(TreeItem item) const {
    Lock lock(mutex_);
    const Node* n = node(item);
    return n && n->rec.expanded;
}

// Disabled and childless items are ignored. hasBeenExpanded is set whenever the item ends up
// expanded, even if nothing changed.
void CXHtmlTree::expand(TreeItem item, ExpandCode code) {
    Lock lock(mutex_);
    Node* n = node(item);
    if (!n || !n->rec.enabled || n->children.empty()) return;
    const bool was = n->rec.expanded;
    // Toggle inverts the current state. The other two codes force it.
    bool now = code == ExpandCode::Collapse ? false : code == ExpandCode::Expand ? true : !was;
    n->rec.expanded = now;
    if (now) n->rec.hasBeenExpanded = true;
    if (now == was) return;
    emitChanged(item, TreeChange::Expanded);
    notify(WM_XHTMLTREE_ITEM_EXPANDED, item, now ? 1 : 0);
}

std::string CXHtmlTree::getItemText(TreeItem item) const {
    Lock lock(mutex_);
    const Node* n = node(item);
    return n ? n->text : std::string();
}

void CXHtmlTree::setItemText(TreeItem item, const std::string& text) {
    Lock lock(mutex_);
    Node* n = node(item);
    if (!n || n->text == text) return;
    n->text = text;
    emitChanged(item, TreeChange::Text);
}

int CXHtmlTree::getItemImage(TreeItem item) const {
    Lock lock(mutex_);
    const Node* n = node(item);
    return n ? n->image : -1;
}

int CXHtmlTree::getItemSelectedImage(TreeItem item) const {
    Lock lock(mutex_);
    const Node* n = node(item);
    return n ? n->selectedImage : -1;
}

void CXHtmlTree::setItemImage(TreeItem item, int image, int selectedImage) {
    Lock lock(mutex_);
    Node* n = node(item);
    if (!n || (n->image == image && n->selectedImage == selectedImage)) return;
    n->image = image;
    n->selectedImage = selectedImage;
    emitChanged(item, TreeChange::Image);
}

void CXHtmlTree::setItemData(TreeItem item, std::int64_t data) {
    Lock lock(mutex_);
    Node* n = node(item);
    if (!n || n->data == data) return;
    n->data = data;
    emitChanged(item, TreeChange::Data);
}

std::int64_t CXHtmlTree::getItemData(TreeItem item) const {
    Lock lock(mutex_);
    const Node* n = node(item);
    return n ? n->data : 0;
}

void CXHtmlTree::setItemColor(TreeItem item, std::uint32_t rgb) {
    Lock lock(mutex_);
    Node* n = node(item);
    if (!n || n->color == rgb) return;
    n->color = rgb;
    emitChanged(item, TreeChange::Color);
}

std::uint32_t CXHtmlTree::getItemColor(TreeItem item) const {
    Lock lock(mutex_);
    const Node* n = node(item);
    return n ? n->color : kDefaultColor;
}

TreeItem CXHtmlTree::getRootItem() const {
    Lock lock(mutex_);
    return top_.empty() ? kNoItem : top_.front();
}

TreeItem CXHtmlTree::getChildItem(TreeItem item) const {
    Lock lock(mutex_);
    const std::vector<TreeItem>* children = childrenOf(item);
    return children && !children->empty() ? children->front() : kNoItem;
}

TreeItem CXHtmlTree::getNextSiblingItem(TreeItem item) const {
    Lock lock(mutex_);
    const Node* n = node(item);
    if (!n) return kNoItem;
    const std::vector<TreeItem>& siblings = n->parent ? nodes_[n->parent].children : top_;
    const std::size_t next = static_cast<std::size_t>(n->row) + 1;
    return next < siblings.size() ? siblings[next] : kNoItem;
}

TreeItem CXHtmlTree::getParentItem(TreeItem item) const {
    Lock lock(mutex_);
    const Node* n = node(item);
    return n ? n->parent : kNoItem;
}

// Disabled or invalid items are ignored without any report.
void CXHtmlTree::selectItem(TreeItem item) {
    Lock lock(mutex_);
    const Node* n = node(item);
    if (n && n->rec.enabled) selected_ = item;
}

// The lock scope ends before notify, so the owner runs without the model's lock. selectItem locks
// again, which the recursive mutex allows.
void CXHtmlTree::clickLabel(TreeItem item) {
    {
        Lock lock(mutex_);
        if (!node(item)) return;
        selectItem(item);
    }
    notify(WM_TREE_LABEL_CLICK, item, kHitOnLabel);
}

// The check change is reported inside setCheckLocked, so the change of hot mark is reported on its
// own after it.
void CXHtmlTree::clickCheckBox(TreeItem item) {
    Lock lock(mutex_);
    Node* n = node(item);
    if (!n || !n->rec.enabled || n->rec.separator) return;
    setCheckLocked(item, !n->rec.checked);
    selectItem(item);
    // The hot mark moves to the clicked box: a change of its own, after the check's.
    std::vector<StateSeen> before;
    // Snapshot of the items that lose the hot mark and of the clicked one, because the hot mark
    // moves the state image by 8.
    if (listener_) {
        for (std::size_t i = 1; i < nodes_.size(); ++i)
            if (nodes_[i].live && nodes_[i].hot && static_cast<TreeItem>(i) != item) seeState(static_cast<TreeItem>(i), before);
        seeState(item, before);
    }
    // This covers slot 0 and the freed slots too, so at most one item stays hot.
    for (auto& other : nodes_) other.hot = false;
    if ((n = node(item))) n->hot = true;
    reportStateChanges(before);
}

// Acts on the current selection. setCheckLocked still rejects disabled items.
void CXHtmlTree::pressSpace() {
    Lock lock(mutex_);
    Node* n = node(selected_);
    if (!checkBoxes_ || !n || n->rec.separator) return;
    setCheckLocked(selected_, !n->rec.checked);
}

}  // namespace kelvara
