#include "gui/Icons.h"

#include <QApplication>
#include <QStyle>

#include <map>

#include "widgets/CUseShGetFileInfo.h"

namespace kelvara::gui {

namespace {

// The theme names of the icon groups, and the style's own icon when the theme has none.
struct IconName {
    const char* theme;
    QStyle::StandardPixmap fallback;
};

IconName nameFor(int index) {
    switch (index) {
        case CUseShGetFileInfo::kFolderIcon: return {"folder", QStyle::SP_DirIcon};
        case CUseShGetFileInfo::kPlaceholderIcon: return {"content-loading", QStyle::SP_BrowserReload};
        case 10: return {"image-x-generic", QStyle::SP_FileIcon};
        case 11: return {"text-x-generic", QStyle::SP_FileIcon};
        case 12: return {"application-pdf", QStyle::SP_FileIcon};
        case 13: return {"x-office-document", QStyle::SP_FileIcon};
        case 14: return {"x-office-spreadsheet", QStyle::SP_FileIcon};
        case 15: return {"x-office-presentation", QStyle::SP_FileIcon};
        case 16: return {"audio-x-generic", QStyle::SP_MediaVolume};
        case 17: return {"video-x-generic", QStyle::SP_MediaPlay};
        case 18: return {"package-x-generic", QStyle::SP_FileIcon};
        case 19: return {"application-x-executable", QStyle::SP_ComputerIcon};
        case 0:  // the drive page's one image: drives and volumes
        case 20: return {"drive-harddisk", QStyle::SP_DriveHDIcon};
        default: return {"text-x-generic", QStyle::SP_FileIcon};
    }
}

QIcon withFallback(const char* theme, QStyle::StandardPixmap fallback) {
    QIcon icon = QIcon::fromTheme(QString::fromLatin1(theme));
    if (icon.isNull()) icon = QApplication::style()->standardIcon(fallback);
    return icon;
}

}  // namespace

QIcon iconForIndex(int index) {
    static std::map<int, QIcon> cache;
    auto it = cache.find(index);
    if (it != cache.end()) return it->second;
    const IconName n = nameFor(index);
    return cache[index] = withFallback(n.theme, n.fallback);
}

QIcon themeIcon(const char* name) {
    const QString n = QString::fromLatin1(name);
    QStyle::StandardPixmap fallback = QStyle::SP_CommandLink;
    if (n == "go-next") fallback = QStyle::SP_ArrowForward;
    else if (n == "go-previous") fallback = QStyle::SP_ArrowBack;
    else if (n == "help-contents" || n == "help-browser") return QApplication::style()->standardIcon(QStyle::SP_DialogHelpButton);
    else if (n == "process-stop" || n == "media-playback-stop") fallback = QStyle::SP_MediaStop;
    else if (n == "media-playback-pause") fallback = QStyle::SP_MediaPause;
    else if (n == "media-playback-start") fallback = QStyle::SP_MediaPlay;
    else if (n == "document-open") fallback = QStyle::SP_DialogOpenButton;
    else if (n == "document-save") fallback = QStyle::SP_DialogSaveButton;
    else if (n == "drive-harddisk") fallback = QStyle::SP_DriveHDIcon;
    else if (n == "edit-find") fallback = QStyle::SP_FileDialogContentsView;
    else if (n == "application-exit") fallback = QStyle::SP_DialogCloseButton;
    return withFallback(name, fallback);
}

}  // namespace kelvara::gui
