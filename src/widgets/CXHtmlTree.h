#pragma once
// The results tree as a model: items with text, images, colour and a data word, one
// check box each with smart propagation (checking a folder checks everything below it;
// a partly checked folder shows the mixed state), and notifications to the owner. The
// front ends only draw it.
//
// Two kinds of listener. The owner hears what the user did (a check box clicked, an item
// expanded, a label clicked). The change listener is for views: it hears about every
// change of the model, structural ones before and after they happen, so a view can keep
// its own indexes in step. All changes are made on the UI thread, and both listeners are
// called on the thread that made the change. The change listener is called with the
// model's (recursive) lock held and the model consistent: it may call the const getters,
// but must not change the model. Nothing is reported when nothing changed.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kelvara {

using TreeItem = std::int32_t;
constexpr TreeItem kNoItem = 0;
constexpr TreeItem TVI_ROOT = -0x10000;  // parent of the top-level items

// Registered message numbers of the tree's notifications.
constexpr unsigned WM_XHTMLTREE_CHECKBOX_CLICKED = 0xC100;
constexpr unsigned WM_XHTMLTREE_ITEM_EXPANDED = 0xC101;
constexpr std::int64_t kHitOnLabel = 4;  // TVHT_ONITEMLABEL

constexpr std::uint32_t kDefaultColor = 0xFFFFFFFF;
constexpr std::uint32_t kRed = 0x0000FF;  // RGB(255, 0, 0) as the platform packs it

enum class ExpandCode { Collapse = 1, Expand = 2, Toggle = 3 };

// One change of the tree, as a view needs to hear it. A check that spreads, or an insert
// or removal that changes the counts above it, reports every item whose check box now
// looks different, once each, after the structural change.
struct TreeChange {
    enum class Kind {
        AboutToInsert,  // item: the handle the new item will get; parent and row: where
        Inserted,       // item, parent, row
        AboutToRemove,  // item (with everything below it), parent, row
        Removed,        // the same; item is no longer valid and may be handed out again
        AboutToReset,   // every item goes
        Reset,
        Changed,  // item, parent, row; what: the bits below
    };
    // What changed in a Changed: any of these bits.
    enum What : unsigned {
        Text = 1u << 0,
        Image = 1u << 1,  // the image or the selected image
        Color = 1u << 2,
        Data = 1u << 3,
        State = 1u << 4,  // the state image or getCheck
        Expanded = 1u << 5,
        Enabled = 1u << 6,
        Separator = 1u << 7,
    };
    Kind kind = Kind::Changed;
    TreeItem item = kNoItem;
    TreeItem parent = kNoItem;  // TVI_ROOT for top-level items; kNoItem for a reset
    int row = -1;               // the item's place among parent's children
    unsigned what = 0;
};

struct XHTMLTREEDATA {
    bool checked = false;
    bool enabled = true;
    bool separator = false;
    bool expanded = false;
    bool hasBeenExpanded = false;
    std::int32_t descendantCount = 0;
    std::int32_t checkedCount = 0;
    std::int32_t separatorCount = 0;
};

class CXHtmlTree {
public:
    // msg, item, parameter (the new state, or the hit flags for WM_TREE_LABEL_CLICK).
    using OwnerNotify = std::function<void(unsigned, TreeItem, std::int64_t)>;

    using ChangeListener = std::function<void(const TreeChange&)>;

    void initialize(bool checkBoxes = true, bool toolTips = true);
    void setSmartCheckBoxes(bool on);
    void setOwner(OwnerNotify notify) { owner_ = std::move(notify); }
    void setChangeListener(ChangeListener listener);

    TreeItem insertItem(const std::string& text, int image, int selectedImage, TreeItem parent = TVI_ROOT, bool checked = false);
    void deleteItem(TreeItem item);
    void deleteAllItems();

    void setCheck(TreeItem item, bool check);
    bool getCheck(TreeItem item) const;
    int getCheckedCount() const;
    void expand(TreeItem item, ExpandCode code);

    std::string getItemText(TreeItem item) const;
    void setItemText(TreeItem item, const std::string& text);
    int getItemImage(TreeItem item) const;
    int getItemSelectedImage(TreeItem item) const;
    void setItemImage(TreeItem item, int image, int selectedImage);
    void setItemData(TreeItem item, std::int64_t data);
    std::int64_t getItemData(TreeItem item) const;
    void setItemColor(TreeItem item, std::uint32_t rgb);
    std::uint32_t getItemColor(TreeItem item) const;

    TreeItem getRootItem() const;                // first top-level item
    TreeItem getChildItem(TreeItem item) const;  // TVI_ROOT gives the first top-level item
    TreeItem getNextSiblingItem(TreeItem item) const;
    TreeItem getParentItem(TreeItem item) const;  // kNoItem for top-level items
    bool itemHasChildren(TreeItem item) const { return getChildItem(item) != kNoItem; }
    bool isValid(TreeItem item) const;
    std::size_t itemCount() const;

    // Rows among siblings, in constant time. parent is TVI_ROOT for the top level. Items
    // are appended to their parent; deleting one moves up the rows of the siblings after it.
    int childCount(TreeItem parent) const;             // 0 for an invalid parent
    TreeItem childAt(TreeItem parent, int row) const;  // kNoItem when out of range
    int rowOf(TreeItem item) const;                    // -1 for an invalid item

    TreeItem getSelectedItem() const { return selected_; }
    void selectItem(TreeItem item);

    // The state image index: 1 unchecked, 2 checked, 3 mixed; +4 disabled; +8 hot.
    int stateImage(TreeItem item) const;
    const XHTMLTREEDATA* record(TreeItem item) const;
    void setEnabled(TreeItem item, bool enabled);
    void setSeparator(TreeItem item, bool separator);
    bool isExpanded(TreeItem item) const;

    // User actions as the front end reports them.
    void clickLabel(TreeItem item);     // selects, then WM_TREE_LABEL_CLICK with 4
    void clickCheckBox(TreeItem item);  // toggles an enabled item's check and selects it
    void pressSpace();                  // toggles the selected item's check

private:
    struct Node {
        std::string text;
        int image = 0, selectedImage = 0;
        std::int64_t data = 0;
        std::uint32_t color = kDefaultColor;
        TreeItem parent = kNoItem;
        int row = 0;  // index in the parent's children
        std::vector<TreeItem> children;
        bool live = false;
        bool hot = false;
        XHTMLTREEDATA rec;
    };
    Node* node(TreeItem item);
    const Node* node(TreeItem item) const;
    void notify(unsigned msg, TreeItem item, std::int64_t param);
    void emitChange(const TreeChange& change);
    void emitChanged(TreeItem item, unsigned what);
    const std::vector<TreeItem>* childrenOf(TreeItem parent) const;  // TVI_ROOT or an item
    std::vector<TreeItem>& siblingsOf(const Node& n);                // n's parent's children
    void deleteLeaf(TreeItem item);
    void setCheckLocked(TreeItem item, bool check);
    void recomputeAncestorsAfterCountChange(TreeItem parent);

    // What a view shows of a check box, taken before a change and compared after it.
    struct StateSeen {
        TreeItem item;
        int image;
        bool check;
    };
    int stateImageOf(const Node& n) const;
    bool checkOf(const Node& n) const;
    void seeState(TreeItem item, std::vector<StateSeen>& seen) const;
    void seeChain(TreeItem item, std::vector<StateSeen>& seen) const;  // item and its ancestors
    void seeBelow(TreeItem item, std::vector<StateSeen>& seen) const;  // every descendant
    void seeAll(std::vector<StateSeen>& seen) const;
    void reportStateChanges(const std::vector<StateSeen>& before);

    std::vector<Node> nodes_{1};  // index 0 is no item
    std::vector<TreeItem> top_;
    std::vector<TreeItem> free_;
    TreeItem selected_ = kNoItem;
    bool checkBoxes_ = true;
    bool smartCheck_ = false;
    OwnerNotify owner_;
    ChangeListener listener_;
    mutable std::recursive_mutex mutex_;
};

}  // namespace kelvara
