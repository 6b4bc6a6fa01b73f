/*
 * Qt versions of the page services: a message box whose icon, buttons and answer are mapped
 * between the service enums and QMessageBox, file and folder dialogs whose empty result becomes no
 * value, and opening an address through the desktop. The message box refuses to open off the UI
 * thread and returns a fixed answer.
 */
#include "gui/QtServices.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QThread>
#include <QUrl>

namespace kelvara::gui {

namespace {

QString q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The Qt file dialogs return an empty string on cancel, so that becomes nullopt.
std::optional<std::string> chosen(const QString& path) {
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
}

}  // namespace

MessageAnswer QtMessages::show(const std::string& text, const std::string& caption, MessageIcon icon, MessageButtons buttons) {
    // A box belongs to the UI thread; a worker that got here would wait on it.
    if (QThread::currentThread() != qApp->thread())
        return buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
    // With no parent set the box opens unowned.
    QMessageBox box(parent_);
    box.setWindowTitle(q(caption));
    box.setText(q(text));
    switch (icon) {
    case MessageIcon::Information: box.setIcon(QMessageBox::Information); break;
    case MessageIcon::Question: box.setIcon(QMessageBox::Question); break;
    case MessageIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case MessageIcon::Error: box.setIcon(QMessageBox::Critical); break;
    }
    switch (buttons) {
    case MessageButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case MessageButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case MessageButtons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    }
    switch (box.exec()) {
    case QMessageBox::Yes: return MessageAnswer::Yes;
    case QMessageBox::No: return MessageAnswer::No;
    case QMessageBox::Cancel: return MessageAnswer::Cancel;
    // Any result not listed above, Ok included, is reported as Ok.
    default: return MessageAnswer::Ok;
    }
}

std::optional<std::string> QtFolderPicker::browseForFolder(const std::string& title) {
    // The pickers are parented to whichever window is active, not to the message box's parent_.
    return chosen(QFileDialog::getExistingDirectory(QApplication::activeWindow(), q(title)));
}

std::optional<std::string> QtFilePicker::openFile(const std::string& title, const std::string& filter) {
    return chosen(QFileDialog::getOpenFileName(QApplication::activeWindow(), q(title), QString(), q(filter)));
}

std::optional<std::string> QtFilePicker::saveFile(const std::string& title, const std::string& filter) {
    return chosen(QFileDialog::getSaveFileName(QApplication::activeWindow(), q(title), QString(), q(filter)));
}

void QtShell::openUrl(const std::string& url) { QDesktopServices::openUrl(QUrl(q(url))); }

}  // namespace kelvara::gui
