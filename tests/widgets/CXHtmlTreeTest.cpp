/*
 * Tests CXHtmlTree with smart check boxes, and the icon lookup of CUseShGetFileInfo. With smart
 * boxes, checking a folder checks everything below it, and a folder shows checked only when its
 * counted children all are, mixed otherwise. Fixtures build ROOT > Docs > f0 f1 f2. Tests observe
 * the owner callback (message, item, parameter) and the change listener. ChangeLog turns each
 * notification into a line and checks at that moment that the row queries do, or do not yet, show
 * the change. normalised sorts each run of "changed" lines so that the order within one
 * propagation does not matter. rowsAgree cross-checks the row queries against the sibling links,
 * and a random walk keeps a copy built only from notifications and compares it with the tree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>

#include "common/ProgressSink.h"
#include "widgets/CUseShGetFileInfo.h"
#include "widgets/CXHtmlTree.h"

using namespace kelvara;

namespace {

// Smart boxes are switched on before any item exists, and every owner message is recorded for the
// tests to inspect.
struct TreeFixture : ::testing::Test {
    void SetUp() override {
        tree.initialize();
        tree.setSmartCheckBoxes(true);
        tree.setOwner([this](unsigned msg, TreeItem item, std::int64_t p) { sent.push_back({msg, item, p}); });
        root = tree.insertItem("ROOT", 3, 3);
        folder = tree.insertItem("Docs", 3, 3, root);
        for (int i = 0; i < 3; ++i) files[i] = tree.insertItem("f" + std::to_string(i), 2, 2, folder);
    }
    struct Sent {
        unsigned msg;
        TreeItem item;
        std::int64_t param;
    };
    CXHtmlTree tree;
    std::vector<Sent> sent;
    TreeItem root{}, folder{}, files[3]{};
};

}  // namespace

// As asserted, state image 2 is checked and 3 is mixed. After f1 is unchecked only f0 and f2 count
// as checked, which gives 2; after it is rechecked all five items count: ROOT, Docs and three
// files.
TEST_F(TreeFixture, CheckingAFolderChecksItsFilesAndUncheckingOneMakesItMixed) {
    tree.setCheck(folder, true);
    for (TreeItem f : files) EXPECT_TRUE(tree.getCheck(f));
    EXPECT_TRUE(tree.getCheck(folder));
    EXPECT_TRUE(tree.getCheck(root));
    EXPECT_EQ(tree.stateImage(folder), 2);

    tree.setCheck(files[1], false);
    EXPECT_FALSE(tree.getCheck(folder));
    EXPECT_EQ(tree.stateImage(folder), 3);
    EXPECT_EQ(tree.stateImage(root), 3);
    EXPECT_EQ(tree.getCheckedCount(), 2);

    // Checking the last unchecked file re-evaluates the folder and its parent at once.
    tree.setCheck(files[1], true);
    EXPECT_TRUE(tree.getCheck(folder));
    EXPECT_TRUE(tree.getCheck(root));
    EXPECT_EQ(tree.getCheckedCount(), 5);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().msg, WM_XHTMLTREE_CHECKBOX_CLICKED);
    EXPECT_EQ(sent.back().item, files[1]);
}

// An unchecked child added to a checked folder makes it mixed. Removing it makes the folder
// checked again, with 3 descendants for Docs and 4 for ROOT (Docs plus its files). Deleting Docs
// leaves ROOT alone, with no children.
TEST_F(TreeFixture, InsertingAndDeletingChildrenReevaluatesTheFolder) {
    tree.setCheck(folder, true);
    TreeItem extra = tree.insertItem("new", 2, 2, folder);
    EXPECT_EQ(tree.stateImage(folder), 3);
    EXPECT_FALSE(tree.getCheck(folder));
    // Deleting the only unchecked child turns the folder checked again.
    tree.deleteItem(extra);
    EXPECT_TRUE(tree.getCheck(folder));
    EXPECT_EQ(tree.stateImage(folder), 2);
    EXPECT_EQ(tree.record(folder)->descendantCount, 3);
    EXPECT_EQ(tree.record(root)->descendantCount, 4);
    // Deleting a branch removes everything below it.
    tree.deleteItem(folder);
    EXPECT_EQ(tree.itemCount(), 1u);
    EXPECT_EQ(tree.record(root)->descendantCount, 0);
    EXPECT_FALSE(tree.itemHasChildren(root));
}

// A label click selects the item and sends WM_TREE_LABEL_CLICK with param 4. Space toggles the
// selected item and reports the new state, 1 for checked. Expanding a folder that is already
// expanded sends nothing.
TEST_F(TreeFixture, UserActionsNotifyTheOwner) {
    sent.clear();
    tree.clickLabel(files[0]);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].msg, WM_TREE_LABEL_CLICK);
    EXPECT_EQ(sent[0].param, 4);
    EXPECT_EQ(tree.getSelectedItem(), files[0]);

    tree.pressSpace();
    EXPECT_TRUE(tree.getCheck(files[0]));
    EXPECT_EQ(sent.back().msg, WM_XHTMLTREE_CHECKBOX_CLICKED);
    EXPECT_EQ(sent.back().param, 1);

    tree.expand(folder, ExpandCode::Expand);
    EXPECT_EQ(sent.back().msg, WM_XHTMLTREE_ITEM_EXPANDED);
    EXPECT_TRUE(tree.record(folder)->hasBeenExpanded);
    const std::size_t n = sent.size();
    tree.expand(folder, ExpandCode::Expand);  // no change, no message
    EXPECT_EQ(sent.size(), n);
}

// Extensions are matched without regard to case, a name without an extension gets the generic
// icon, and the folder index differs from that of an unknown extension.
TEST(FileIcons, IndexesFollowTheExtension) {
    CUseShGetFileInfo icons;
    EXPECT_EQ(icons.getFileIconIndex("README"), CUseShGetFileInfo::kGenericFileIcon);
    EXPECT_EQ(icons.getFileIconIndex("a.JPG"), icons.getFileIconIndex("b.jpg"));
    EXPECT_NE(icons.getFileIconIndex("a.jpg"), icons.getFileIconIndex("a.pdf"));
    EXPECT_NE(icons.getFolderIconIndex(), 0);
    EXPECT_NE(icons.getFolderIconIndex(), icons.getFileIconIndex("x.unknownext"));
}

// --- What a view hears -------------------------------------------------------------

namespace {

// Writes down what the tree tells a view (and its owner, in the same log), reading the
// getters at the moment of each change so the log shows what a view would draw. It also
// checks at every step that the rows it is told match the tree's own at that moment.
struct ChangeLog {
    // Owner messages go into the same log as the changes, so their order relative to the changes
    // is also checked.
    explicit ChangeLog(CXHtmlTree& t) : tree(t) {
        tree.setChangeListener([this](const TreeChange& c) { hear(c); });
        tree.setOwner([this](unsigned msg, TreeItem item, std::int64_t p) {
            lines.push_back("owner " + std::to_string(msg) + " " + std::to_string(item) + " " + std::to_string(p));
        });
    }

    void hear(const TreeChange& c) {
        const std::string where = std::to_string(c.item) + " " + std::to_string(c.parent) + " " + std::to_string(c.row);
        switch (c.kind) {
        // Before the insert the handle is not valid yet and the row equals the current child
        // count, so in every case the new item goes at the end.
        case TreeChange::Kind::AboutToInsert:
            EXPECT_FALSE(tree.isValid(c.item));
            EXPECT_EQ(tree.childCount(c.parent), c.row);
            lines.push_back("about-insert " + where);
            break;
        // Once inserted the item is already at its row and the count has grown by one. Top-level
        // items are reported under TVI_ROOT, but getParentItem returns kNoItem for them.
        case TreeChange::Kind::Inserted:
            EXPECT_EQ(tree.childAt(c.parent, c.row), c.item);
            EXPECT_EQ(tree.rowOf(c.item), c.row);
            EXPECT_EQ(tree.childCount(c.parent), c.row + 1);
            EXPECT_EQ(tree.getParentItem(c.item), c.parent == TVI_ROOT ? kNoItem : c.parent);
            lines.push_back("inserted " + where);
            break;
        case TreeChange::Kind::AboutToRemove:
            EXPECT_EQ(tree.childAt(c.parent, c.row), c.item);
            lines.push_back("about-remove " + where);
            break;
        // By the time Removed arrives, the handle is invalid and the reported row no longer holds
        // it.
        case TreeChange::Kind::Removed:
            EXPECT_FALSE(tree.isValid(c.item));
            EXPECT_NE(tree.childAt(c.parent, c.row), c.item);
            lines.push_back("removed " + where);
            break;
        // Only sent when there is something to remove; a reset of an empty tree is not announced
        // at all.
        case TreeChange::Kind::AboutToReset:
            EXPECT_GT(tree.itemCount(), 0u);
            lines.push_back("about-reset");
            break;
        case TreeChange::Kind::Reset:
            EXPECT_EQ(tree.itemCount(), 0u);
            lines.push_back("reset");
            break;
        // what is a bit mask, so one event can carry several fields, such as "state=5- enabled=0"
        // when an item is disabled.
        case TreeChange::Kind::Changed: {
            EXPECT_EQ(tree.childAt(c.parent, c.row), c.item);
            std::string line = "changed " + std::to_string(c.item);
            if (c.what & TreeChange::Text) line += " text=" + tree.getItemText(c.item);
            if (c.what & TreeChange::Image)
                line += " image=" + std::to_string(tree.getItemImage(c.item)) + "/" +
                        std::to_string(tree.getItemSelectedImage(c.item));
            if (c.what & TreeChange::Color) line += " color=" + std::to_string(tree.getItemColor(c.item));
            if (c.what & TreeChange::Data) line += " data=" + std::to_string(tree.getItemData(c.item));
            if (c.what & TreeChange::State)
                line += " state=" + std::to_string(tree.stateImage(c.item)) + (tree.getCheck(c.item) ? "+" : "-");
            if (c.what & TreeChange::Expanded) line += std::string(" expanded=") + (tree.isExpanded(c.item) ? "1" : "0");
            if (c.what & TreeChange::Enabled) line += std::string(" enabled=") + (tree.record(c.item)->enabled ? "1" : "0");
            if (c.what & TreeChange::Separator) line += std::string(" separator=") + (tree.record(c.item)->separator ? "1" : "0");
            lines.push_back(line);
            break;
        }
        }
    }

    CXHtmlTree& tree;
    std::vector<std::string> lines;
};

// The order among the items of one propagation is the tree's business: runs of
// "changed" lines are compared as sets.
std::vector<std::string> normalised(std::vector<std::string> lines) {
    // Each run ends at the first line that does not start with "changed ". That line stays in
    // place, and the next run starts after it. Example: {"changed b", "changed a", "owner x",
    // "changed c"} becomes {"changed a", "changed b", "owner x", "changed c"}.
    for (auto it = lines.begin(); it != lines.end();) {
        auto end = std::find_if(it, lines.end(), [](const std::string& l) { return l.rfind("changed ", 0) != 0; });
        std::sort(it, end);
        it = end == lines.end() ? end : end + 1;
    }
    return lines;
}

// Builds expected lines in exactly the format ChangeLog writes, so the two can be compared as
// strings.
std::string at(const char* what, TreeItem item, TreeItem parent, int row) {
    return std::string(what) + " " + std::to_string(item) + " " + std::to_string(parent) + " " + std::to_string(row);
}
std::string changed(TreeItem item, const std::string& rest) { return "changed " + std::to_string(item) + " " + rest; }
std::string owner(unsigned msg, TreeItem item, int param) {
    return "owner " + std::to_string(msg) + " " + std::to_string(item) + " " + std::to_string(param);
}

// ROOT > Docs > f0 f1 f2, smart check boxes, as the results page builds it.
struct SmallTree {
    // The same shape as TreeFixture but with no owner installed, so ChangeLog can install its own.
    SmallTree() {
        tree.initialize();
        tree.setSmartCheckBoxes(true);
        root = tree.insertItem("ROOT", 3, 3);
        folder = tree.insertItem("Docs", 3, 3, root);
        for (int i = 0; i < 3; ++i) files[i] = tree.insertItem("f" + std::to_string(i), 2, 2, folder);
    }
    CXHtmlTree tree;
    TreeItem root{}, folder{}, files[3]{};
    TreeItem extra{};  // one more item a case's setup may add
};

}  // namespace

// Each case uses a fresh SmallTree, runs setup unrecorded, then compares the normalised log with
// the expected lines. expected is a function because handles such as the new child's are only
// known after act.
TEST(CXHtmlTreeChanges, EachChangeIsAnnouncedAsAViewNeedsIt) {
    using T = SmallTree;
    // The state image followed by the getCheck sign: 1 is unchecked, 2 is checked, and 3 is mixed,
    // which is not counted as checked.
    const std::string unchecked = "state=1-", checked = "state=2+", mixed = "state=3-";
    struct Case {
        const char* name;
        std::function<void(T&)> setup;  // not written down
        std::function<void(T&)> act;
        std::function<std::vector<std::string>(const T&)> expected;
    };
    const Case cases[] = {
        {"text",
         {},
         [](T& t) { t.tree.setItemText(t.files[0], "g"); },
         [](const T& t) { return std::vector<std::string>{changed(t.files[0], "text=g")}; }},
        {"same text",
         {},
         [](T& t) { t.tree.setItemText(t.files[0], "f0"); },
         [](const T&) { return std::vector<std::string>{}; }},
        {"colour",
         {},
         [](T& t) { t.tree.setItemColor(t.files[1], kRed); },
         [](const T& t) { return std::vector<std::string>{changed(t.files[1], "color=" + std::to_string(kRed))}; }},
        {"same colour",
         {},
         [](T& t) { t.tree.setItemColor(t.files[1], kDefaultColor); },
         [](const T&) { return std::vector<std::string>{}; }},
        {"data",
         {},
         [](T& t) { t.tree.setItemData(t.files[2], 42); },
         [](const T& t) { return std::vector<std::string>{changed(t.files[2], "data=42")}; }},
        {"image",
         {},
         [](T& t) { t.tree.setItemImage(t.folder, 3, 4); },
         [](const T& t) { return std::vector<std::string>{changed(t.folder, "image=3/4")}; }},
        {"expand, then again",
         {},
         [](T& t) {
             // The second expand changes nothing, so the result is one change and one owner
             // message with param 1.
             t.tree.expand(t.folder, ExpandCode::Expand);
             t.tree.expand(t.folder, ExpandCode::Expand);
         },
         [](const T& t) {
             return std::vector<std::string>{changed(t.folder, "expanded=1"), owner(WM_XHTMLTREE_ITEM_EXPANDED, t.folder, 1)};
         }},
        {"disable",
         {},
         [](T& t) { t.tree.setEnabled(t.files[0], false); },
         [](const T& t) { return std::vector<std::string>{changed(t.files[0], "state=5- enabled=0")}; }},
        {"separator makes the folder's other files all it counts", [](T& t) { t.tree.setCheck(t.files[1], true); },
         [](T& t) {
             // f1 was checked in setup. Once f0 and f2 are separators, f1 is the only child the
             // folder counts, so the folder is announced as checked.
             t.tree.setSeparator(t.files[0], true);
             t.tree.setSeparator(t.files[2], true);
         },
         [&](const T& t) {
             return std::vector<std::string>{changed(t.files[0], "separator=1"), changed(t.files[2], "separator=1"),
                                             changed(t.folder, checked)};
         }},
        {"insert an unchecked child",
         {},
         [](T& t) { t.tree.insertItem("new", 2, 2, t.folder); },
         [](const T& t) {
             // The new item's handle is read from row 3 of Docs after the act.
             const TreeItem n = t.tree.childAt(t.folder, 3);
             return std::vector<std::string>{at("about-insert", n, t.folder, 3), at("inserted", n, t.folder, 3)};
         }},
        {"insert a checked child into an unchecked folder",
         {},
         [](T& t) { t.tree.insertItem("new", 2, 2, t.folder, true); },
         [&](const T& t) {
             // A checked child in an unchecked folder makes Docs mixed, and then ROOT.
             const TreeItem n = t.tree.childAt(t.folder, 3);
             return std::vector<std::string>{at("about-insert", n, t.folder, 3), at("inserted", n, t.folder, 3),
                                             changed(t.folder, mixed), changed(t.root, mixed)};
         }},
        {"insert at the top level",
         {},
         [](T& t) { t.tree.insertItem("RAW", 3, 3); },
         [](const T& t) {
             // ROOT holds row 0 at the top level, so the new top-level item lands in row 1.
             const TreeItem n = t.tree.childAt(TVI_ROOT, 1);
             return std::vector<std::string>{at("about-insert", n, TVI_ROOT, 1), at("inserted", n, TVI_ROOT, 1)};
         }},
        {"delete a branch",
         {},
         [](T& t) { t.tree.deleteItem(t.folder); },
         [](const T& t) {
             // Only the branch itself is announced; its three files disappear with it and get no
             // events of their own.
             return std::vector<std::string>{at("about-remove", t.folder, t.root, 0), at("removed", t.folder, t.root, 0)};
         }},
        {"delete the only unchecked file",
         [](T& t) {
             // Docs is checked first and then gets an unchecked child, which makes it mixed, so
             // deleting that child makes Docs and ROOT checked again.
             t.tree.setCheck(t.folder, true);
             t.extra = t.tree.insertItem("new", 2, 2, t.folder);
         },
         [](T& t) { t.tree.deleteItem(t.extra); },
         [&](const T& t) {
             return std::vector<std::string>{at("about-remove", t.extra, t.folder, 3), at("removed", t.extra, t.folder, 3),
                                             changed(t.folder, checked), changed(t.root, checked)};
         }},
        {"delete all",
         {},
         [](T& t) { t.tree.deleteAllItems(); },
         [](const T&) {
             return std::vector<std::string>{"about-reset", "reset"};
         }},
        {"delete all of nothing", [](T& t) { t.tree.deleteAllItems(); }, [](T& t) { t.tree.deleteAllItems(); },
         [](const T&) { return std::vector<std::string>{}; }},
        {"check a folder",
         {},
         [](T& t) { t.tree.setCheck(t.folder, true); },
         [&](const T& t) {
             // Checking Docs announces each file, Docs and ROOT, followed by one owner message for
             // Docs with param 1.
             return std::vector<std::string>{changed(t.files[0], checked), changed(t.files[1], checked),
                                             changed(t.files[2], checked), changed(t.folder, checked),
                                             changed(t.root, checked),     owner(WM_XHTMLTREE_CHECKBOX_CLICKED, t.folder, 1)};
         }},
        {"check a folder that has a sibling: the parent turns mixed", [](T& t) { t.tree.insertItem("other", 2, 2, t.root); },
         [](T& t) { t.tree.setCheck(t.folder, true); },
         [&](const T& t) {
             // The unchecked sibling "other" keeps ROOT mixed even though Docs is now fully
             // checked.
             return std::vector<std::string>{changed(t.files[0], checked), changed(t.files[1], checked),
                                             changed(t.files[2], checked), changed(t.folder, checked),
                                             changed(t.root, mixed),       owner(WM_XHTMLTREE_CHECKBOX_CLICKED, t.folder, 1)};
         }},
        {"check a mixed folder",
         [](T& t) {
             // f1 and f2 are already checked, so checking the folder changes only f0, Docs and
             // ROOT.
             t.tree.setCheck(t.files[1], true);
             t.tree.setCheck(t.files[2], true);
         },
         [](T& t) { t.tree.setCheck(t.folder, true); },
         [&](const T& t) {
             return std::vector<std::string>{changed(t.files[0], checked), changed(t.folder, checked), changed(t.root, checked),
                                             owner(WM_XHTMLTREE_CHECKBOX_CLICKED, t.folder, 1)};
         }},
        {"uncheck one file of a checked folder", [](T& t) { t.tree.setCheck(t.folder, true); },
         [](T& t) { t.tree.setCheck(t.files[1], false); },
         [&](const T& t) {
             // The owner's param is the new state, 0 here, and the message names the file that was
             // clicked.
             return std::vector<std::string>{changed(t.files[1], unchecked), changed(t.folder, mixed), changed(t.root, mixed),
                                             owner(WM_XHTMLTREE_CHECKBOX_CLICKED, t.files[1], 0)};
         }},
        {"check the last unchecked file",
         [](T& t) {
             t.tree.setCheck(t.files[0], true);
             t.tree.setCheck(t.files[2], true);
         },
         [](T& t) { t.tree.setCheck(t.files[1], true); },
         [&](const T& t) {
             return std::vector<std::string>{changed(t.files[1], checked), changed(t.folder, checked), changed(t.root, checked),
                                             owner(WM_XHTMLTREE_CHECKBOX_CLICKED, t.files[1], 1)};
         }},
        {"check a checked file: the owner hears it, a view does not", [](T& t) { t.tree.setCheck(t.files[0], true); },
         [](T& t) { t.tree.setCheck(t.files[0], true); },
         [](const T& t) { return std::vector<std::string>{owner(WM_XHTMLTREE_CHECKBOX_CLICKED, t.files[0], 1)}; }},
        {"a click checks, then moves the hot mark", [](T& t) { t.tree.clickCheckBox(t.files[0]); },
         [](T& t) { t.tree.clickCheckBox(t.files[1]); },
         [&](const T& t) {
             // The second click checks f1 and tells the owner. After that, f0 is announced again,
             // and f1 is announced once more with state image 10.
             return std::vector<std::string>{changed(t.files[1], checked), owner(WM_XHTMLTREE_CHECKBOX_CLICKED, t.files[1], 1),
                                             changed(t.files[0], checked), changed(t.files[1], "state=10+")};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        T t;
        if (c.setup) c.setup(t);
        // The log is attached only after setup, so setup's own events are not compared.
        ChangeLog log(t.tree);
        c.act(t);
        EXPECT_EQ(normalised(log.lines), normalised(c.expected(t)));
    }
}

namespace {

// The rows a view gets from childAt/rowOf/childCount agree with the sibling links and the
// parents everywhere in the tree.
::testing::AssertionResult rowsAgree(const CXHtmlTree& tree) {
    // Depth-first from TVI_ROOT along getChildItem and getNextSiblingItem; row counts positions
    // along each sibling chain.
    std::vector<TreeItem> parents{TVI_ROOT};
    std::size_t seen = 0;
    while (!parents.empty()) {
        const TreeItem p = parents.back();
        parents.pop_back();
        int row = 0;
        for (TreeItem c = tree.getChildItem(p); c; c = tree.getNextSiblingItem(c), ++row) {
            if (tree.childAt(p, row) != c || tree.rowOf(c) != row)
                return ::testing::AssertionFailure() << "item " << c << " at row " << row << " of " << p;
            if (tree.getParentItem(c) != (p == TVI_ROOT ? kNoItem : p))
                return ::testing::AssertionFailure() << "item " << c << " has the wrong parent";
            parents.push_back(c);
            ++seen;
        }
        // After the last linked child, childCount must equal the number of links, and childAt one
        // row past the end must give kNoItem.
        if (tree.childCount(p) != row || tree.childAt(p, row) != kNoItem)
            return ::testing::AssertionFailure() << p << " counts " << tree.childCount(p) << " children, links " << row;
    }
    // Each reachable item is counted once, so a total below itemCount means an item no sibling
    // chain reaches.
    if (seen != tree.itemCount()) return ::testing::AssertionFailure() << "reached " << seen << " of " << tree.itemCount();
    return ::testing::AssertionSuccess();
}

std::vector<std::string> childTexts(const CXHtmlTree& tree, TreeItem parent) {
    std::vector<std::string> out;
    for (int r = 0; r < tree.childCount(parent); ++r) out.push_back(tree.getItemText(tree.childAt(parent, r)));
    return out;
}

}  // namespace

// Docs-like folder with 60 children c0..c59; each seventh one (0, 7, ..., 56, nine in all) gets
// one grandchild.
TEST(CXHtmlTreeChanges, RowsStayInStepThroughInsertsAndDeletes) {
    CXHtmlTree tree;
    tree.initialize();
    tree.setSmartCheckBoxes(true);
    const TreeItem folder = tree.insertItem("folder", 3, 3);
    std::vector<TreeItem> items;
    std::vector<std::string> expected;
    for (int i = 0; i < 60; ++i) {
        items.push_back(tree.insertItem("c" + std::to_string(i), 2, 2, folder));
        expected.push_back("c" + std::to_string(i));
        if (i % 7 == 0) tree.insertItem("below", 2, 2, items.back());
    }
    ASSERT_TRUE(rowsAgree(tree));
    EXPECT_EQ(tree.childCount(folder), 60);
    EXPECT_EQ(tree.childCount(TVI_ROOT), 1);
    EXPECT_EQ(tree.rowOf(folder), 0);
    // Out-of-range queries give empty answers: row -1 gives kNoItem, kNoItem has no children, and
    // its row is -1.
    EXPECT_EQ(tree.childAt(folder, -1), kNoItem);
    EXPECT_EQ(tree.childCount(kNoItem), 0);
    EXPECT_EQ(tree.rowOf(kNoItem), -1);

    // First, last, one in the middle (with a child), then every third of what is left.
    for (int i : {0, 59, 28}) {
        // c28 is one of the children with a grandchild, so this also deletes a branch.
        tree.deleteItem(items[static_cast<std::size_t>(i)]);
        expected.erase(std::find(expected.begin(), expected.end(), "c" + std::to_string(i)));
        ASSERT_TRUE(rowsAgree(tree));
    }
    // Walking from the last row down by three keeps the smaller row numbers valid after each
    // delete. From 57 children this removes rows 56, 53, ..., 2, nineteen in all, which leaves 38.
    for (int r = tree.childCount(folder) - 1; r >= 0; r -= 3) {
        tree.deleteItem(tree.childAt(folder, r));
        expected.erase(expected.begin() + r);
    }
    ASSERT_TRUE(rowsAgree(tree));
    EXPECT_EQ(childTexts(tree, folder), expected);

    // Freed handles come back at the end of their new parent.
    const TreeItem again = tree.insertItem("again", 2, 2, folder);
    // After the deletes 38 children remain, so the new item sits at row 38, the last one.
    EXPECT_EQ(tree.rowOf(again), static_cast<int>(expected.size()));
    EXPECT_EQ(tree.childAt(folder, tree.childCount(folder) - 1), again);
    ASSERT_TRUE(rowsAgree(tree));
    tree.deleteAllItems();
    EXPECT_EQ(tree.childCount(TVI_ROOT), 0);
    // After the reset the old folder handle is no longer valid, so its row is -1.
    EXPECT_EQ(tree.rowOf(folder), -1);
    ASSERT_TRUE(rowsAgree(tree));
}

// What a Qt adapter relies on: a copy of the tree kept only from the notifications (the
// about-to events checked against the copy before it changes) stays equal to the tree.
TEST(CXHtmlTreeChanges, AShadowBuiltFromTheNotificationsMatchesTheTree) {
    CXHtmlTree tree;
    tree.initialize();
    tree.setSmartCheckBoxes(true);
    // Maps TVI_ROOT and every live item to its children in row order, so its size is one more than
    // itemCount.
    std::map<TreeItem, std::vector<TreeItem>> shadow{{TVI_ROOT, {}}};
    bool broken = false;
    // Asking for a parent the shadow does not know marks the run as broken instead of creating an
    // entry.
    auto kidsOf = [&](TreeItem parent) -> std::vector<TreeItem>* {
        auto it = shadow.find(parent);
        if (it == shadow.end()) broken = true;
        return it == shadow.end() ? nullptr : &it->second;
    };
    auto holds = [&](TreeItem parent, int row, TreeItem item) {
        std::vector<TreeItem>* kids = kidsOf(parent);
        const bool ok =
            kids && row >= 0 && static_cast<std::size_t>(row) < kids->size() && (*kids)[static_cast<std::size_t>(row)] == item;
        if (!ok) broken = true;
        return ok;
    };
    tree.setChangeListener([&](const TreeChange& c) {
        switch (c.kind) {
        case TreeChange::Kind::AboutToInsert:
            // The row must equal the parent's current child count in the shadow, and the handle
            // must not already be tracked.
            if (std::vector<TreeItem>* kids = kidsOf(c.parent)) broken |= kids->size() != static_cast<std::size_t>(c.row);
            broken |= shadow.count(c.item) != 0;
            break;
        case TreeChange::Kind::Inserted:
            if (std::vector<TreeItem>* kids = kidsOf(c.parent);
                kids && c.row >= 0 && static_cast<std::size_t>(c.row) <= kids->size()) {
                kids->insert(kids->begin() + c.row, c.item);
                // operator[] creates the new item's empty child list.
                shadow[c.item];
            } else {
                broken = true;
            }
            break;
        case TreeChange::Kind::AboutToRemove:
        // Both events must name an item the shadow already has at that row under that parent.
        case TreeChange::Kind::Changed: holds(c.parent, c.row, c.item); break;
        case TreeChange::Kind::Removed:
            // The tree announces only the branch root, so the whole subtree is removed from the
            // shadow here, each child list being copied before its entry is erased.
            if (holds(c.parent, c.row, c.item)) {
                kidsOf(c.parent)->erase(kidsOf(c.parent)->begin() + c.row);
                std::vector<TreeItem> gone{c.item};
                while (!gone.empty()) {
                    const TreeItem g = gone.back();
                    gone.pop_back();
                    gone.insert(gone.end(), shadow[g].begin(), shadow[g].end());
                    shadow.erase(g);
                }
            }
            break;
        case TreeChange::Kind::AboutToReset: break;
        // A reset leaves only the empty TVI_ROOT entry.
        case TreeChange::Kind::Reset: shadow = {{TVI_ROOT, {}}}; break;
        }
    });
    auto sameAsTree = [&]() -> ::testing::AssertionResult {
        if (broken) return ::testing::AssertionFailure() << "a notification did not fit the shadow";
        // The minus one discounts the TVI_ROOT entry, which is not an item.
        if (shadow.size() - 1 != tree.itemCount())
            return ::testing::AssertionFailure() << "shadow holds " << shadow.size() - 1 << " of " << tree.itemCount();
        for (const auto& [parent, kids] : shadow) {
            if (parent != TVI_ROOT && !tree.isValid(parent)) return ::testing::AssertionFailure() << parent << " is gone";
            if (tree.childCount(parent) != static_cast<int>(kids.size()))
                return ::testing::AssertionFailure() << parent << " has " << tree.childCount(parent) << " children";
            for (std::size_t r = 0; r < kids.size(); ++r)
                if (tree.childAt(parent, static_cast<int>(r)) != kids[r])
                    return ::testing::AssertionFailure() << "row " << r << " of " << parent << " differs";
        }
        // Once the shadow matches, the tree's own links are checked as well.
        return rowsAgree(tree);
    };

    // A fixed seed makes the random walk the same on every run, so a failure can be repeated.
    std::mt19937 rng(20240611u);
    std::vector<TreeItem> handed;  // every handle the tree gave out; some are gone
    // Makes at most eight random picks among handles given out so far. It can return kNoItem even
    // when live items exist, and callers then skip the step.
    auto anyLive = [&]() -> TreeItem {
        for (int tries = 0; tries < 8 && !handed.empty(); ++tries) {
            const TreeItem t = handed[rng() % handed.size()];
            if (tree.isValid(t)) return t;
        }
        return kNoItem;
    };
    std::size_t inserts = 0, deletes = 0, resets = 0, largest = 0;
    for (int step = 1; step <= 3000; ++step) {
        // Out of 100: below 60 inserts (below 6 always at the top level), 60 to 74 deletes, 75 to
        // 89 sets a check, 90 to 98 sets text, and 99 resets only on steps divisible by seven.
        const unsigned roll = rng() % 100;
        if (roll < 60) {
            const TreeItem under = roll < 6 ? kNoItem : anyLive();
            // With no live parent the item goes to the top level, and about one insert in three is
            // made checked.
            handed.push_back(tree.insertItem("n" + std::to_string(step), 2, 2, under ? under : TVI_ROOT, rng() % 3 == 0));
            ++inserts;
        } else if (roll < 75) {
            if (const TreeItem t = anyLive()) {
                tree.deleteItem(t);
                ++deletes;
            }
        } else if (roll < 90) {
            if (const TreeItem t = anyLive()) tree.setCheck(t, rng() % 2 == 0);
        } else if (roll < 99) {
            if (const TreeItem t = anyLive()) tree.setItemText(t, "t" + std::to_string(step));
        } else if (step % 7 == 0) {
            tree.deleteAllItems();
            ++resets;
        }
        largest = std::max(largest, tree.itemCount());
        // Comparing every 50 steps keeps the run short while still reporting near the step that
        // broke.
        if (step % 50 == 0) {
            ASSERT_TRUE(sameAsTree()) << "after step " << step;
        }
    }
    ASSERT_TRUE(sameAsTree());
    // The walk did what it is meant to: a tree of some size, built and cut down many times.
    EXPECT_GT(largest, 200u);
    EXPECT_GT(deletes, 300u);
    EXPECT_GT(inserts, 1500u);
    EXPECT_GE(resets, 1u);
}
