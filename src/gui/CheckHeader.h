#pragma once
// A list header with a check box in its first section: it shows whether every row, no row
// or some rows are checked, and a click on the box checks or unchecks every row. Clicks
// on the other sections (and beside the box) sort as usual.

#include <QHeaderView>

#include <functional>

namespace kelvara::gui {

class CheckHeader final : public QHeaderView {
    Q_OBJECT
public:
    explicit CheckHeader(QWidget* parent = nullptr);
    void setCheckState(Qt::CheckState state);
    Qt::CheckState checkState() const { return state_; }
    // The box's rectangle within section 0 (for tests and hit testing).
    QRect boxRect() const;

signals:
    void boxClicked();

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent* event) override;
    QSize sectionSizeFromContents(int logicalIndex) const override;

private:
    Qt::CheckState state_ = Qt::Unchecked;
};

}  // namespace kelvara::gui
