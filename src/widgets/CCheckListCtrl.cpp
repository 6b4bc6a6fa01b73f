/*
 * Keeps the check-box list's columns and rows behind one recursive mutex and reports each change
 * to the change listener as it happens. Structural changes are bracketed by an AboutTo event and a
 * done event, and row edits send Changed. Mutators note headerImage_ first, change the rows, let
 * itemStateChanged() recompute the header from them, then send HeaderChanged if it moved. Because
 * the mutex is recursive, a listener may call the const getters during a notification.
 */
#include "widgets/CCheckListCtrl.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace kelvara {

using Lock = std::lock_guard<std::recursive_mutex>;

void CCheckListCtrl::setOwner(OwnerNotify notify) {
    Lock lock(mutex_);
    owner_ = std::move(notify);
}

void CCheckListCtrl::setChangeListener(ChangeListener listener) {
    Lock lock(mutex_);
    listener_ = std::move(listener);
}

void CCheckListCtrl::emitChange(const ListChange& change) {
    if (listener_) listener_(change);
}

void CCheckListCtrl::emitChanged(int row, int lastRow, ListChange::What what, int column) {
    emitChange({.kind = ListChange::Kind::Changed, .row = row, .lastRow = lastRow, .what = what, .column = column});
}

void CCheckListCtrl::emitHeaderIfChanged(int before) {
    if (headerImage_ != before) emitChange({.kind = ListChange::Kind::HeaderChanged});
}

int CCheckListCtrl::insertColumn(int column, const std::string& text, int format, int width) {
    Lock lock(mutex_);
    // An out-of-range column, negative included, appends: with 3 columns, insertColumn(7, ...)
    // inserts at 3 and returns 3.
    if (column < 0 || static_cast<std::size_t>(column) > columns_.size()) column = static_cast<int>(columns_.size());
    emitChange({.kind = ListChange::Kind::AboutToInsertColumn, .column = column});
    columns_.insert(columns_.begin() + column, ListColumn{text, format, width});
    emitChange({.kind = ListChange::Kind::ColumnInserted, .column = column});
    return column;
}

std::vector<ListColumn> CCheckListCtrl::columns() const {
    Lock lock(mutex_);
    return columns_;
}

void CCheckListCtrl::setExtendedStyle(std::uint32_t style) {
    Lock lock(mutex_);
    style_ = style;
}

std::uint32_t CCheckListCtrl::extendedStyle() const {
    Lock lock(mutex_);
    return style_;
}

bool CCheckListCtrl::initHeaderCheckBox() {
    Lock lock(mutex_);
    if (headerReady_) return true;
    const int header = headerImage_;
    // The header starts unchecked without looking at the rows already present; it follows them
    // from the next insert or check change.
    headerImage_ = 1;
    headerReady_ = true;
    emitHeaderIfChanged(header);
    return true;
}

bool CCheckListCtrl::headerReady() const {
    Lock lock(mutex_);
    return headerReady_;
}

int CCheckListCtrl::headerImage() const {
    Lock lock(mutex_);
    return headerImage_;
}

ListRow* CCheckListCtrl::rowAt(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return nullptr;
    return &rows_[static_cast<std::size_t>(row)];
}

const ListRow* CCheckListCtrl::rowAt(int row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return nullptr;
    return &rows_[static_cast<std::size_t>(row)];
}

int CCheckListCtrl::insertItem(int row, const std::string& text) {
    Lock lock(mutex_);
    // Clamped like columns: a negative or past-the-end row appends, and the returned index is
    // where the row went.
    if (row < 0 || static_cast<std::size_t>(row) > rows_.size()) row = static_cast<int>(rows_.size());
    const int header = headerImage_;
    emitChange({.kind = ListChange::Kind::AboutToInsert, .row = row, .lastRow = row});
    ListRow r;
    // A new row gets one cell per column, or one cell when there are no columns yet, with the text
    // in cell 0.
    r.cells.assign(columns_.empty() ? 1 : columns_.size(), std::string());
    r.cells[0] = text;
    rows_.insert(rows_.begin() + row, std::move(r));
    // A new row is unchecked (state image 1), so once the header is ready, an all-checked header
    // drops back to unchecked.
    itemStateChanged();
    emitChange({.kind = ListChange::Kind::Inserted, .row = row, .lastRow = row});
    emitHeaderIfChanged(header);
    return row;
}

void CCheckListCtrl::setItemText(int row, int column, const std::string& text) {
    Lock lock(mutex_);
    ListRow* r = rowAt(row);
    if (!r || column < 0) return;
    const std::size_t c = static_cast<std::size_t>(column);
    // A cell past the end reads as empty, so an empty text there changes nothing a view shows.
    const bool changed = c < r->cells.size() ? r->cells[c] != text : !text.empty();
    if (c >= r->cells.size()) r->cells.resize(c + 1);
    r->cells[c] = text;
    if (changed) emitChanged(row, row, ListChange::What::Cell, column);
}

std::string CCheckListCtrl::getItemText(int row, int column) const {
    Lock lock(mutex_);
    const ListRow* r = rowAt(row);
    if (!r || column < 0 || static_cast<std::size_t>(column) >= r->cells.size()) return {};
    return r->cells[static_cast<std::size_t>(column)];
}

void CCheckListCtrl::setItemData(int row, std::int64_t data) {
    Lock lock(mutex_);
    ListRow* r = rowAt(row);
    if (!r || r->data == data) return;
    r->data = data;
    emitChanged(row, row, ListChange::What::Data);
}

std::int64_t CCheckListCtrl::getItemData(int row) const {
    Lock lock(mutex_);
    const ListRow* r = rowAt(row);
    return r ? r->data : 0;
}

void CCheckListCtrl::deleteAllItems() {
    Lock lock(mutex_);
    // Nothing is reported for a list that is already empty, and the header image is left as it
    // was.
    if (rows_.empty()) return;
    emitChange({.kind = ListChange::Kind::AboutToReset});
    rows_.clear();
    emitChange({.kind = ListChange::Kind::Reset});
}

int CCheckListCtrl::getItemCount() const {
    Lock lock(mutex_);
    return static_cast<int>(rows_.size());
}

std::vector<ListRow> CCheckListCtrl::rows() const {
    Lock lock(mutex_);
    return rows_;
}

// The list's own item-changed handling: the header box shows checked exactly when no
// row is unchecked.
void CCheckListCtrl::itemStateChanged() {
    if (!headerReady_) return;
    bool anyUnchecked = false;
    // Only state image 1 counts as unchecked. An empty list has no unchecked row, so its header
    // shows checked (2).
    for (const auto& r : rows_) anyUnchecked = anyUnchecked || r.stateImage == 1;
    headerImage_ = anyUnchecked ? 1 : 2;
}

void CCheckListCtrl::setCheck(int row, bool check) {
    Lock lock(mutex_);
    ListRow* r = rowAt(row);
    if (!r) return;
    const int was = r->stateImage;
    const int header = headerImage_;
    r->stateImage = check ? 2 : 1;
    itemStateChanged();
    // Setting a row to the state it already has reports nothing for the row. The header is still
    // recomputed and reported if it moved.
    if (r->stateImage != was) emitChanged(row, row, ListChange::What::Check);
    emitHeaderIfChanged(header);
}

bool CCheckListCtrl::getCheck(int row) const {
    Lock lock(mutex_);
    const ListRow* r = rowAt(row);
    return r && r->stateImage == 2;
}

void CCheckListCtrl::sortItems(const RowLess& less) {
    Lock lock(mutex_);
    std::vector<int> order(rows_.size());
    std::iota(order.begin(), order.end(), 0);
    // Indexes are sorted rather than rows, so the result can be checked against the identity and
    // kept as lastOrder_: rows B, A, C sorted by name give order 1, 0, 2, meaning new row 0 was
    // old row 1.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return less(rows_[static_cast<std::size_t>(a)], rows_[static_cast<std::size_t>(b)]); });
    if (std::is_sorted(order.begin(), order.end())) return;  // nothing moves
    emitChange({.kind = ListChange::Kind::AboutToReorder});
    std::vector<ListRow> sorted;
    sorted.reserve(rows_.size());
    for (int from : order) sorted.push_back(std::move(rows_[static_cast<std::size_t>(from)]));
    rows_ = std::move(sorted);
    lastOrder_ = std::move(order);
    emitChange({.kind = ListChange::Kind::Reordered});
}

std::vector<int> CCheckListCtrl::lastOrder() const {
    Lock lock(mutex_);
    return lastOrder_;
}

void CCheckListCtrl::clickHeader(int column) {
    Lock lock(mutex_);
    if (column != 0 || !headerReady_) return;
    const int header = headerImage_;
    // A click toggles the header and then makes every row match it: header 1 becomes 2 and all
    // rows are checked, whatever mix they had.
    headerImage_ = headerImage_ == 1 ? 2 : 1;
    const int state = headerImage_ == 2 ? 2 : 1;
    // Rows that change are reported as runs, so checking 20,000 rows is one change.
    std::vector<std::pair<int, int>> runs;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].stateImage == state) continue;
        const int row = static_cast<int>(i);
        // A row extends the last run only when it directly follows it: changed rows 3, 4, 5 and 9
        // give runs (3,5) and (9,9), so two events are sent.
        if (!runs.empty() && runs.back().second == row - 1)
            runs.back().second = row;
        else
            runs.emplace_back(row, row);
        rows_[i].stateImage = state;
    }
    for (const auto& [first, last] : runs) emitChanged(first, last, ListChange::What::Check);
    emitHeaderIfChanged(header);
}

void CCheckListCtrl::clickCheckBox(int row) {
    // The owner is copied under the lock and called with the lock released. The row is looked up
    // again afterwards because the owner may have changed the list in between, and a row that no
    // longer exists is not toggled.
    OwnerNotify owner;
    {
        Lock lock(mutex_);
        if (!rowAt(row)) return;
        owner = owner_;
    }
    if (owner) owner(NM_CLICK_LIST, row, 1);
    Lock lock(mutex_);
    if (ListRow* r = rowAt(row)) {
        const int header = headerImage_;
        r->stateImage = r->stateImage == 2 ? 1 : 2;
        itemStateChanged();
        emitChanged(row, row, ListChange::What::Check);
        emitHeaderIfChanged(header);
    }
}

}  // namespace kelvara
