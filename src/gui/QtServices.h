#pragma once
// The services the pages show things through, drawn with Qt: message boxes, the folder
// and file pickers, and opening a web address. They are called on the UI thread only
// (workers post to it).

#include <QWidget>

#include "ui/UiServices.h"

namespace kelvara::gui {

class QtMessages final : public MessageService {
public:
    MessageAnswer show(const std::string& text, const std::string& caption, MessageIcon icon, MessageButtons buttons) override;
    // The window boxes are centred on.
    void setParent(QWidget* parent) { parent_ = parent; }

private:
    QWidget* parent_ = nullptr;
};

class QtFolderPicker final : public ui::FolderPicker {
public:
    std::optional<std::string> browseForFolder(const std::string& title) override;
};

class QtFilePicker final : public ui::FilePicker {
public:
    std::optional<std::string> openFile(const std::string& title, const std::string& filter) override;
    std::optional<std::string> saveFile(const std::string& title, const std::string& filter) override;
};

class QtShell final : public ui::ShellService {
public:
    void openUrl(const std::string& url) override;
};

}  // namespace kelvara::gui
