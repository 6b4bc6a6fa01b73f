/*
 * Stacks four pages: a message label, a scrolled picture, a read-only text view, and an unwrapped
 * fixed-font view for hex. show() picks one by the preview's kind and fills it. The indexes 0 to 3
 * follow the addWidget order in the constructor, which show(), showMessage() and shownKind() all
 * rely on.
 */
#include "gui/PreviewPanel.h"

#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScrollArea>

namespace kelvara::gui {

namespace {

QString q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

PreviewPanel::PreviewPanel(QWidget* parent) : QStackedWidget(parent) {
    message_ = new QLabel(tr("Choose a file in the list to see it here."), this);
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    picture_ = new QLabel(this);
    picture_->setAlignment(Qt::AlignCenter);
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(picture_);
    scroll->setWidgetResizable(true);
    text_ = new QPlainTextEdit(this);
    text_->setReadOnly(true);
    hex_ = new QPlainTextEdit(this);
    hex_->setReadOnly(true);
    hex_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    hex_->setLineWrapMode(QPlainTextEdit::NoWrap);
    addWidget(message_);
    addWidget(scroll);
    addWidget(text_);
    addWidget(hex_);
    setMinimumWidth(180);
}

void PreviewPanel::show(const Preview& p) {
    switch (p.kind) {
    case Preview::Kind::Image: {
        QImage image;
        // Bytes Qt cannot decode fall through to the message page.
        if (image.loadFromData(p.bytes.data(), static_cast<int>(p.bytes.size()))) {
            // Scaled down to fit 480x480 with its aspect kept, never up: 1200x600 becomes 480x240,
            // while 100x50 stays 100x50.
            picture_->setPixmap(QPixmap::fromImage(image).scaled(QSize(480, 480).boundedTo(image.size()), Qt::KeepAspectRatio,
                                                                 Qt::SmoothTransformation));
            setCurrentIndex(1);
            return;
        }
        showMessage(tr("This picture cannot be drawn (it may be damaged)."));
        return;
    }
    case Preview::Kind::Text:
        text_->setPlainText(q(p.text));
        setCurrentIndex(2);
        return;
    case Preview::Kind::Hex:
        hex_->setPlainText(q(p.text));
        setCurrentIndex(3);
        return;
    case Preview::Kind::None:
        // An empty message falls back to the constructor's prompt.
        showMessage(p.message.empty() ? tr("Choose a file in the list to see it here.") : q(p.message));
        return;
    }
}

void PreviewPanel::showMessage(const QString& text) {
    message_->setText(text);
    setCurrentIndex(0);
}

}  // namespace kelvara::gui
