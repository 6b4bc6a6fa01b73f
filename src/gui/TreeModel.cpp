/*
 * A one-column Qt item model over a CXHtmlTree, in which an index's internal id is the TreeItem
 * handle itself and rows and children come from the tree. The tree keeps all state: the model asks
 * it for text, icon, colour and check state, passes check clicks to it, and turns its change
 * events into Qt's begin/end insert, remove and reset calls, dataChanged, and expandedChanged. The
 * listener set in the constructor is cleared in the destructor.
 */
#include "gui/TreeModel.h"

#include <QBrush>
#include <QColor>

#include "gui/Icons.h"
#include "widgets/CUseShGetFileInfo.h"

namespace kelvara::gui {

TreeModel::TreeModel(CXHtmlTree& tree, bool checkBoxes, QObject* parent)
    : QAbstractItemModel(parent), tree_(tree), checkBoxes_(checkBoxes) {
    tree_.setChangeListener([this](const TreeChange& c) { onChange(c); });
}

TreeModel::~TreeModel() { tree_.setChangeListener(nullptr); }

TreeItem TreeModel::itemOf(const QModelIndex& index) const {
    // An invalid index stands for no item.
    return index.isValid() ? static_cast<TreeItem>(index.internalId()) : kNoItem;
}

QModelIndex TreeModel::indexOf(TreeItem item) const {
    if (!tree_.isValid(item)) return {};
    // The row is taken from the tree each time rather than stored.
    return createIndex(tree_.rowOf(item), 0, static_cast<quintptr>(item));
}

QModelIndex TreeModel::parentIndex(TreeItem parent) const {
    // Both the root and no item map to the invalid index, Qt's mark of the top level.
    return parent == TVI_ROOT || parent == kNoItem ? QModelIndex() : indexOf(parent);
}

QModelIndex TreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0) return {};
    const TreeItem p = parent.isValid() ? itemOf(parent) : TVI_ROOT;
    const TreeItem item = tree_.childAt(p, row);
    // An invalid parent index means the tree's root; a kNoItem from childAt gives an invalid
    // index.
    return item == kNoItem ? QModelIndex() : createIndex(row, 0, static_cast<quintptr>(item));
}

QModelIndex TreeModel::parent(const QModelIndex& child) const {
    const TreeItem item = itemOf(child);
    if (!tree_.isValid(item)) return {};
    return parentIndex(tree_.getParentItem(item));
}

int TreeModel::rowCount(const QModelIndex& parent) const {
    // Only column 0 has children.
    if (parent.column() > 0) return 0;
    return tree_.childCount(parent.isValid() ? itemOf(parent) : TVI_ROOT);
}

int TreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant TreeModel::data(const QModelIndex& index, int role) const {
    const TreeItem item = itemOf(index);
    if (!tree_.isValid(item)) return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: {
        std::string t = tree_.getItemText(item);
        // Only the tool tip gets the note, on a new line in parentheses, when notes_ is set and
        // returns text.
        if (role == Qt::ToolTipRole && notes_)
            if (const std::string note = notes_(item); !note.empty()) t += "\n(" + note + ")";
        return QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()));
    }
    case Qt::DecorationRole: {
        const int image = tree_.getItemImage(item);
        // Folders, placeholders and the drive page's items keep their own icons.
        if (image <= CUseShGetFileInfo::kFolderIcon && image != CUseShGetFileInfo::kGenericFileIcon) return iconForIndex(image);
        const std::string t = tree_.getItemText(item);
        return iconForFileName(QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size())), image);
    }
    case Qt::ForegroundRole:
        // Colours are packed as the platform packs them: red in the low byte.
        if (tree_.getItemColor(item) == kRed) return QBrush(QColor(200, 0, 0));
        return {};
    case Qt::CheckStateRole:
        if (!checkBoxes_) return {};
        // The low two bits of the state image: 2 is checked, 3 partly checked, anything else
        // unchecked.
        switch (tree_.stateImage(item) & 3) {
        case 2: return Qt::Checked;
        case 3: return Qt::PartiallyChecked;
        default: return Qt::Unchecked;
        }
    default: return {};
    }
}

bool TreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    const TreeItem item = itemOf(index);
    if (role != Qt::CheckStateRole || !checkBoxes_ || !tree_.isValid(item)) return false;
    // A click on the box: the tree toggles and spreads the check; its events redraw.
    const bool wanted = value.toInt() == Qt::Checked;
    // Clicks only when the state differs, so setting the same state again changes nothing; no
    // dataChanged is emitted here.
    if (tree_.getCheck(item) != wanted) tree_.clickCheckBox(item);
    return true;
}

Qt::ItemFlags TreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (checkBoxes_) f |= Qt::ItemIsUserCheckable;
    return f;
}

void TreeModel::onChange(const TreeChange& c) {
    using Kind = TreeChange::Kind;
    switch (c.kind) {
    // Each begin comes paired with the tree's matching end event, one row at a time.
    case Kind::AboutToInsert: beginInsertRows(parentIndex(c.parent), c.row, c.row); break;
    case Kind::Inserted: endInsertRows(); break;
    case Kind::AboutToRemove: beginRemoveRows(parentIndex(c.parent), c.row, c.row); break;
    case Kind::Removed: endRemoveRows(); break;
    case Kind::AboutToReset: beginResetModel(); break;
    case Kind::Reset: endResetModel(); break;
    case Kind::Changed: {
        // Built from the event's row and item directly, without asking the tree.
        const QModelIndex i = createIndex(c.row, 0, static_cast<quintptr>(c.item));
        // The Expanded bit alone emits only expandedChanged; any other bit in what also emits
        // dataChanged.
        if (c.what & TreeChange::Expanded) emit expandedChanged(i, tree_.isExpanded(c.item));
        if (c.what & ~unsigned(TreeChange::Expanded)) emit dataChanged(i, i);
        break;
    }
    }
}

}  // namespace kelvara::gui
