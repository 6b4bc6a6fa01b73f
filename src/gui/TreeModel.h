#pragma once
// A Qt item model over a CXHtmlTree: rows, texts, icons, red for deleted entries, the
// tri-state check boxes as the tree holds them. It follows the tree's change events
// (inserts, removals, resets, changes), so the tree stays the one place the state lives.

#include <QAbstractItemModel>

#include <functional>
#include <string>

#include "widgets/CXHtmlTree.h"

namespace kelvara::gui {

class TreeModel final : public QAbstractItemModel {
    Q_OBJECT
public:
    TreeModel(CXHtmlTree& tree, bool checkBoxes, QObject* parent = nullptr);
    ~TreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    TreeItem itemOf(const QModelIndex& index) const;
    // A line the tip adds under an item's text (what the page knows of its entry).
    void setNotes(std::function<std::string(TreeItem)> notes) { notes_ = std::move(notes); }
    QModelIndex indexOf(TreeItem item) const;

signals:
    // The tree opened or closed an item itself.
    void expandedChanged(const QModelIndex& index, bool expanded);

private:
    void onChange(const TreeChange& change);
    QModelIndex parentIndex(TreeItem parent) const;

    CXHtmlTree& tree_;
    bool checkBoxes_;
    std::function<std::string(TreeItem)> notes_;
};

}  // namespace kelvara::gui
