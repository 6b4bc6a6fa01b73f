#pragma once
// A Qt table model over a CCheckListCtrl: its columns, cells, and the check box of each
// row; the header's check box is drawn by the view from headerImage(). It follows the
// list's change events, so the list stays the one place the state lives.

#include <QAbstractTableModel>

#include <functional>
#include <string>

#include "widgets/CCheckListCtrl.h"

namespace kelvara::gui {

class ListModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    ListModel(CCheckListCtrl& list, bool checkBoxes, QObject* parent = nullptr);
    ~ListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // A line the tip adds under a row's cells (what the page knows of its entry).
    void setNotes(std::function<std::string(int)> notes) { notes_ = std::move(notes); }

signals:
    // The header's check box changed (all, none, or mixed).
    void headerCheckChanged();

private:
    void onChange(const ListChange& change);

    CCheckListCtrl& list_;
    bool checkBoxes_;
    std::function<std::string(int)> notes_;
};

}  // namespace kelvara::gui
