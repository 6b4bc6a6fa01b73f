#pragma once
// The panel beside a file list that shows the chosen file: a picture, text, or the first
// bytes in hex (what the page's preview read), or a line saying why there is nothing.

#include <QStackedWidget>

#include "results/FilePreview.h"

class QLabel;
class QPlainTextEdit;

namespace kelvara::gui {

class PreviewPanel final : public QStackedWidget {
public:
    explicit PreviewPanel(QWidget* parent);
    void show(const Preview& p);
    int shownKind() const { return currentIndex(); }

private:
    void showMessage(const QString& text);
    QLabel* message_;
    QLabel* picture_;
    QPlainTextEdit* text_;
    QPlainTextEdit* hex_;
};

}  // namespace kelvara::gui
