/*
 * Tests CCheckListCtrl, a list with a check box per row and one in the header of the first column.
 * The fixture makes two columns and five unchecked rows; tests click header and row boxes and read
 * the row checks, the header image and the owner callback. As the assertions show, the header
 * image is 1 while any row is unchecked and 2 when all are checked. ListLog turns every change
 * notification and owner call into a line, reading the getters as each one arrives. The
 * table-driven test then compares the exact sequence a view would see, including the actions that
 * must announce nothing.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "widgets/CCheckListCtrl.h"

using namespace kelvara;

namespace {

// Every test starts from two columns, the header box set up, and rows row0 to row4, all unchecked.
struct ListFixture : ::testing::Test {
    void SetUp() override {
        list.insertColumn(0, "File(s) List", LVCFMT_LEFT, 80);
        list.insertColumn(1, "Size", LVCFMT_LEFT, 80);
        list.initHeaderCheckBox();
        for (int i = 0; i < 5; ++i) list.appendItem("row" + std::to_string(i));
    }
    // Counts through getCheck, the same way a caller would read the list.
    int checkedRows() const {
        int n = 0;
        for (int r = 0; r < list.getItemCount(); ++r) n += list.getCheck(r) ? 1 : 0;
        return n;
    }
    CCheckListCtrl list;
};

}  // namespace

// With five unchecked rows the header shows 1. A click on column 0 checks every row and shows 2, a
// second click clears them, and a click on column 1 is ignored.
TEST_F(ListFixture, HeaderClickChecksAndUnchecksEveryRow) {
    EXPECT_EQ(list.headerImage(), 1);
    list.clickHeader(0);
    EXPECT_EQ(checkedRows(), 5);
    EXPECT_EQ(list.headerImage(), 2);
    list.clickHeader(0);
    EXPECT_EQ(checkedRows(), 0);
    EXPECT_EQ(list.headerImage(), 1);
    list.clickHeader(1);  // other columns change nothing
    EXPECT_EQ(checkedRows(), 0);
    EXPECT_EQ(list.headerImage(), 1);
}

// After checking all rows, unchecking row 2 drops the header to 1 and rechecking it restores 2.
// Appending an unchecked row drops the header to 1 again, because it now has one unchecked row.
TEST_F(ListFixture, HeaderFollowsTheRows) {
    list.clickHeader(0);
    list.clickCheckBox(2);
    EXPECT_FALSE(list.getCheck(2));
    EXPECT_EQ(list.headerImage(), 1);
    list.clickCheckBox(2);
    EXPECT_EQ(list.headerImage(), 2);
    list.appendItem("new");  // an unchecked row joins
    EXPECT_EQ(list.headerImage(), 1);
}

// The owner reads getCheck before the toggle is applied: the first click sees false and the second
// sees true, which gives {false, true}. The header box was set to 2 by the header click, and
// calling initHeaderCheckBox again returns true but does not reset it.
TEST_F(ListFixture, RowClickNotifiesBeforeTheToggleAndInitIsOnce) {
    std::vector<bool> seen;
    list.setOwner([&](unsigned code, int row, std::int64_t onBox) {
        EXPECT_EQ(code, NM_CLICK_LIST);
        EXPECT_EQ(onBox, 1);
        seen.push_back(list.getCheck(row));
    });
    list.clickCheckBox(0);
    list.clickCheckBox(0);
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));
    list.clickHeader(0);
    EXPECT_TRUE(list.initHeaderCheckBox());
    EXPECT_EQ(list.headerImage(), 2);  // a second init leaves the header alone
}

// --- What a view hears -------------------------------------------------------------

namespace {

// Writes down what the list tells a view (and its owner, in the same log), reading the
// getters at the moment of each change so the log shows what a view would draw.
struct ListLog {
    // Both the listener and the owner write into the same vector, so the log keeps the order in
    // which the list calls them.
    explicit ListLog(CCheckListCtrl& l) : list(l) {
        list.setChangeListener([this](const ListChange& c) { hear(c); });
        // The check state is read at the time of the owner call, so "-" on a click shows the box
        // has not been toggled yet.
        list.setOwner([this](unsigned, int row, std::int64_t) {
            lines.push_back("owner click " + std::to_string(row) + (list.getCheck(row) ? "+" : "-"));
        });
    }
    void hear(const ListChange& c) {
        const std::string row = std::to_string(c.row);
        switch (c.kind) {
        // Sent before the row exists, so the count is still the old one: inserting at 2 into five
        // rows logs "about-insert 2 of 5" and then "inserted 2=mid of 6".
        case ListChange::Kind::AboutToInsert:
            EXPECT_EQ(c.lastRow, c.row);
            lines.push_back("about-insert " + row + " of " + std::to_string(list.getItemCount()));
            break;
        case ListChange::Kind::Inserted:
            EXPECT_EQ(c.lastRow, c.row);
            lines.push_back("inserted " + row + "=" + list.getItemText(c.row, 0) + " of " + std::to_string(list.getItemCount()));
            break;
        // Both reset events print the row count, before and after, such as "about-reset 5" then
        // "reset 0".
        case ListChange::Kind::AboutToReset: lines.push_back("about-reset " + std::to_string(list.getItemCount())); break;
        case ListChange::Kind::Reset: lines.push_back("reset " + std::to_string(list.getItemCount())); break;
        case ListChange::Kind::Changed: {
            // A Changed event covers the range row..lastRow. For checks, one sign is printed per
            // row, so checking all five rows in one event reads "changed 0..4 check=+++++".
            std::string line = "changed " + row + ".." + std::to_string(c.lastRow);
            switch (c.what) {
            case ListChange::What::Cell:
                line += " cell " + std::to_string(c.column) + "=" + list.getItemText(c.row, c.column);
                break;
            case ListChange::What::Check:
                line += " check=";
                for (int r = c.row; r <= c.lastRow; ++r) line += list.getCheck(r) ? "+" : "-";
                break;
            case ListChange::What::Data: line += " data=" + std::to_string(list.getItemData(c.row)); break;
            }
            lines.push_back(line);
            break;
        }
        case ListChange::Kind::HeaderChanged: lines.push_back("header=" + std::to_string(list.headerImage())); break;
        case ListChange::Kind::AboutToInsertColumn:
            lines.push_back("about-column " + std::to_string(c.column) + " of " + std::to_string(list.columns().size()));
            break;
        case ListChange::Kind::ColumnInserted:
            lines.push_back("column " + std::to_string(c.column) + "=" + list.columns()[static_cast<std::size_t>(c.column)].text);
            break;
        // The first row's text is read before the sort and again after it. lastOrder gives, for
        // each new position, the row's old index, so "4 3 2 1 0" is a full reversal.
        case ListChange::Kind::AboutToReorder: lines.push_back("about-reorder " + list.getItemText(0, 0)); break;
        case ListChange::Kind::Reordered: {
            std::string line = "reordered";
            for (int from : list.lastOrder()) line += " " + std::to_string(from);
            lines.push_back(line + " first=" + list.getItemText(0, 0));
            break;
        }
        }
    }
    CCheckListCtrl& list;
    std::vector<std::string> lines;
};

}  // namespace

// Each case builds the fixture's list again, runs setup unrecorded, then records only the act and
// compares it line by line with the expected log.
TEST(CCheckListCtrlChanges, EachChangeIsAnnouncedAsAViewNeedsIt) {
    using L = CCheckListCtrl;
    using Lines = std::vector<std::string>;
    struct Case {
        const char* name;
        std::function<void(L&)> setup;  // not written down
        std::function<void(L&)> act;
        Lines expected;
    };
    // Some notable expectations: setting the text a cell already has, or empty text past the last
    // column, announces nothing, while non-empty text at column 5 is announced. Appending to a
    // fully checked list announces the header change after the insert.
    const Case cases[] = {
        {"insert in the middle", {}, [](L& l) { l.insertItem(2, "mid"); }, {"about-insert 2 of 5", "inserted 2=mid of 6"}},
        {"append to a fully checked list",
         [](L& l) { l.clickHeader(0); },
         [](L& l) { l.appendItem("new"); },
         {"about-insert 5 of 5", "inserted 5=new of 6", "header=1"}},
        {"empty the list", {}, [](L& l) { l.deleteAllItems(); }, {"about-reset 5", "reset 0"}},
        {"empty an empty list", [](L& l) { l.deleteAllItems(); }, [](L& l) { l.deleteAllItems(); }, {}},
        {"a cell", {}, [](L& l) { l.setItemText(1, 1, "4 KB"); }, {"changed 1..1 cell 1=4 KB"}},
        {"the same cell text", {}, [](L& l) { l.setItemText(1, 0, "row1"); }, {}},
        {"an empty cell past the end", {}, [](L& l) { l.setItemText(1, 5, ""); }, {}},
        {"a cell past the end", {}, [](L& l) { l.setItemText(1, 5, "x"); }, {"changed 1..1 cell 5=x"}},
        {"data, twice",
         {},
         [](L& l) {
             // Only the first store changes the data word; the identical second one is not
             // announced.
             l.setItemData(3, 7);
             l.setItemData(3, 7);
         },
         {"changed 3..3 data=7"}},
        {"check a row", {}, [](L& l) { l.setCheck(2, true); }, {"changed 2..2 check=+"}},
        {"check a checked row", [](L& l) { l.setCheck(2, true); }, [](L& l) { l.setCheck(2, true); }, {}},
        {"check the last unchecked row",
         [](L& l) {
             // Rows 0 to 3 are checked in setup, so checking row 4 makes every row checked and the
             // header change follows the row's own change.
             for (int r = 0; r < 4; ++r) l.setCheck(r, true);
         },
         [](L& l) { l.setCheck(4, true); },
         {"changed 4..4 check=+", "header=2"}},
        {"a click on a box: the owner first, then the change",
         {},
         [](L& l) { l.clickCheckBox(0); },
         {"owner click 0-", "changed 0..0 check=+"}},
        {"check all", {}, [](L& l) { l.clickHeader(0); }, {"changed 0..4 check=+++++", "header=2"}},
        {"check all with some checked",
         [](L& l) {
             // With rows 1 and 3 already checked, checking all announces only rows 0, 2 and 4,
             // each as its own single-row change, not as one range.
             l.setCheck(1, true);
             l.setCheck(3, true);
         },
         [](L& l) { l.clickHeader(0); },
         {"changed 0..0 check=+", "changed 2..2 check=+", "changed 4..4 check=+", "header=2"}},
        {"uncheck all", [](L& l) { l.clickHeader(0); }, [](L& l) { l.clickHeader(0); }, {"changed 0..4 check=-----", "header=1"}},
        {"another column's header", {}, [](L& l) { l.clickHeader(1); }, {}},
        {"a column", {}, [](L& l) { l.insertColumn(1, "Date", LVCFMT_LEFT, 60); }, {"about-column 1 of 2", "column 1=Date"}},
        {"a sort that moves rows",
         {},
         [](L& l) { l.sortItems([](const ListRow& a, const ListRow& b) { return a.cells[0] > b.cells[0]; }); },
         {"about-reorder row0", "reordered 4 3 2 1 0 first=row4"}},
        {"a sort that moves nothing",
         {},
         [](L& l) { l.sortItems([](const ListRow& a, const ListRow& b) { return a.cells[0] < b.cells[0]; }); },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCheckListCtrl l;
        l.insertColumn(0, "File(s) List", LVCFMT_LEFT, 80);
        l.insertColumn(1, "Size", LVCFMT_LEFT, 80);
        l.initHeaderCheckBox();
        for (int i = 0; i < 5; ++i) l.appendItem("row" + std::to_string(i));
        // Setup runs before the log is attached, so its changes are not written down.
        if (c.setup) c.setup(l);
        // ListLog installs its own owner callback, and its lines cover only what act does.
        ListLog log(l);
        c.act(l);
        EXPECT_EQ(log.lines, c.expected);
    }
}

// Sorting moves whole rows: cells, data word and check box travel together, and rows
// that compare equal keep their order.
TEST_F(ListFixture, SortingMovesWholeRowsAndIsStable) {
    // Sizes by row: row0 30, row1 10, row2 30, row3 20, row4 10. Data is 100 plus the row number,
    // and rows 2 and 4 are checked.
    const int sizes[] = {30, 10, 30, 20, 10};
    for (int r = 0; r < 5; ++r) {
        list.setItemText(r, 1, std::to_string(sizes[r]));
        list.setItemData(r, 100 + r);
    }
    list.setCheck(2, true);
    list.setCheck(4, true);
    // Compares the numbers in cell 1, so "10" sorts before "20". A stable ascending sort gives
    // row1 and row4 (10), row3 (20), then row0 and row2 (30), keeping equal sizes in their old
    // order.
    auto bySize = [](const ListRow& a, const ListRow& b) { return std::stoi(a.cells[1]) < std::stoi(b.cells[1]); };
    list.sortItems(bySize);
    std::vector<std::string> names, checks;
    for (const ListRow& r : list.rows()) {
        names.push_back(r.cells[0]);
        checks.push_back(std::to_string(r.data) + (r.stateImage == 2 ? "+" : "-"));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"row1", "row4", "row3", "row0", "row2"}));
    EXPECT_EQ(checks, (std::vector<std::string>{"101-", "104+", "103-", "100-", "102+"}));
    // Three rows are still unchecked after the sort, so the header remains 1.
    EXPECT_EQ(list.lastOrder(), (std::vector<int>{1, 4, 3, 0, 2}));
    EXPECT_EQ(list.headerImage(), 1);
}

// On an empty list the first initHeaderCheckBox announces the header as 1, and the second call
// announces nothing.
TEST(CCheckListCtrlChanges, SettingUpTheHeaderIsAChange) {
    CCheckListCtrl list;
    ListLog log(list);
    list.initHeaderCheckBox();
    list.initHeaderCheckBox();
    EXPECT_EQ(log.lines, (std::vector<std::string>{"header=1"}));
}
