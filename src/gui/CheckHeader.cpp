/*
 * Draws a check box at the left of section 0, widens that section to fit it, and turns presses on
 * the box into boxClicked instead of a sort click. The header never changes its own state: whoever
 * handles boxClicked must call setCheckState, which repaints the viewport only when the state
 * really changes.
 */
#include "gui/CheckHeader.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>

namespace kelvara::gui {

namespace {

// Gap between section 0's left edge and the box; sectionSizeFromContents adds it on both sides of
// the box.
constexpr int kMargin = 4;

QSize boxSize(const QWidget* w) {
    const int side = w->style()->pixelMetric(QStyle::PM_IndicatorWidth);
    return {side, w->style()->pixelMetric(QStyle::PM_IndicatorHeight)};
}

}  // namespace

CheckHeader::CheckHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setSectionsClickable(true);
    setDefaultAlignment(Qt::AlignCenter);
}

void CheckHeader::setCheckState(Qt::CheckState state) {
    if (state == state_) return;
    state_ = state;
    viewport()->update();
}

// Uses section 0's viewport position, so the box follows horizontal scrolling and a moved section.
// It is centred on the whole header's height.
QRect CheckHeader::boxRect() const {
    const QSize s = boxSize(this);
    const int x = sectionViewportPosition(0) + kMargin;
    return QRect(QPoint(x, (height() - s.height()) / 2), s);
}

void CheckHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    if (logicalIndex != 0) {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        return;
    }
    // The section as usual (its text centred, clear of the box), then the box at its left.
    painter->save();
    // Saved and restored so the base class's pen, brush or clip changes do not reach the box drawn
    // below.
    QHeaderView::paintSection(painter, rect, logicalIndex);
    painter->restore();
    const QSize s = boxSize(this);
    QStyleOptionButton box;
    box.rect = QRect(QPoint(rect.left() + kMargin, rect.top() + (rect.height() - s.height()) / 2), s);
    box.state = QStyle::State_Enabled | (state_ == Qt::Checked            ? QStyle::State_On
                                         : state_ == Qt::PartiallyChecked ? QStyle::State_NoChange
                                                                          : QStyle::State_Off);
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, this);
}

QSize CheckHeader::sectionSizeFromContents(int logicalIndex) const {
    QSize s = QHeaderView::sectionSizeFromContents(logicalIndex);
    if (logicalIndex == 0) s.rwidth() += boxSize(this).width() + 2 * kMargin;
    return s;
}

void CheckHeader::mousePressEvent(QMouseEvent* event) {
    // The hit area is 2 px larger than the box on each side; any other press goes to the base
    // class and sorts as usual.
    if (boxRect().adjusted(-2, -2, 2, 2).contains(event->position().toPoint())) {
        emit boxClicked();
        event->accept();
        return;
    }
    QHeaderView::mousePressEvent(event);
}

}  // namespace kelvara::gui
