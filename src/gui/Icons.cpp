/*
 * Turns the models' icon indexes and file names into icons. For each group it tries the desktop
 * theme, then a drawn page icon, then the style's standard icon. Results are kept in
 * function-local static maps, so each index and each extension is worked out once per run.
 * QApplication::style() is used, so an application object must exist before the first call.
 */
#include "gui/Icons.h"

#include <QApplication>
#include <QMimeDatabase>
#include <QPainter>
#include <QStyle>

#include <map>
#include <utility>

#include "widgets/CUseShGetFileInfo.h"

namespace kelvara::gui {

namespace {

// The theme names of the icon groups, and the style's own icon when the theme has none.
struct IconName {
    const char* theme;
    QStyle::StandardPixmap fallback;
};

// An index matching no case gets the generic text icon; 0 and 20 share the drive icon.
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

// Used only by themeIcon, which has no drawn fallback: it goes straight from the theme to the
// style icon.
QIcon withFallback(const char* theme, QStyle::StandardPixmap fallback) {
    QIcon icon = QIcon::fromTheme(QString::fromLatin1(theme));
    if (icon.isNull()) icon = QApplication::style()->standardIcon(fallback);
    return icon;
}

// Without an icon theme, a kind of file still gets an icon of its own: a page with a
// coloured band and a short word.
QIcon drawnFileIcon(const char* word, QColor band) {
    // A 32x32 transparent page with a grey outline inset from the edges. A coloured band wider
    // than the page crosses its lower part, and the word is centred in the band in 9 px bold
    // white.
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(120, 120, 120), 1.5));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(5.5, 1.5, 21, 29), 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(band);
    p.drawRect(QRectF(2, 17, 28, 11));
    QFont f = p.font();
    f.setPixelSize(9);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(2, 17, 28, 11), Qt::AlignCenter, QString::fromLatin1(word));
    return QIcon(pm);
}

// Only groups 10 to 19 have drawings. Any other index returns a null icon, so iconForIndex falls
// through to the style icon (kFolderIcon with no theme "folder" ends at SP_DirIcon).
QIcon groupFallback(int index) {
    switch (index) {
    case 10: return drawnFileIcon("IMG", QColor(46, 139, 87));
    case 11: return drawnFileIcon("TXT", QColor(90, 90, 90));
    case 12: return drawnFileIcon("PDF", QColor(190, 30, 45));
    case 13: return drawnFileIcon("DOC", QColor(43, 87, 154));
    case 14: return drawnFileIcon("XLS", QColor(33, 115, 70));
    case 15: return drawnFileIcon("PPT", QColor(208, 68, 35));
    case 16: return drawnFileIcon("SND", QColor(142, 68, 173));
    case 17: return drawnFileIcon("VID", QColor(211, 84, 0));
    case 18: return drawnFileIcon("ZIP", QColor(127, 96, 0));
    case 19: return drawnFileIcon("EXE", QColor(52, 73, 94));
    default: return {};
    }
}

}  // namespace

QIcon iconForIndex(int index) {
    // Never cleared, so a theme change after the first lookup of an index is not seen.
    static std::map<int, QIcon> cache;
    auto it = cache.find(index);
    if (it != cache.end()) return it->second;
    const IconName n = nameFor(index);
    QIcon icon = QIcon::fromTheme(QString::fromLatin1(n.theme));
    if (icon.isNull()) icon = groupFallback(index);
    if (icon.isNull()) icon = QApplication::style()->standardIcon(n.fallback);
    return cache[index] = icon;
}

QIcon iconForFileName(const QString& name, int groupIndex) {
    static std::map<QString, QIcon> byExtension;
    // The extension is the text after the last dot, lowercased: "Report.PDF" gives "pdf",
    // "a.tar.gz" gives "gz", ".bashrc" gives "bashrc". A name with no dot gives an empty
    // extension.
    const qsizetype dot = name.lastIndexOf('.');
    const QString ext = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    auto it = byExtension.find(ext);
    // A null icon is cached rather than a group icon, because the same extension may come with
    // different group indexes; each such call then falls back to its own group.
    if (it != byExtension.end()) return it->second.isNull() ? iconForIndex(groupIndex) : it->second;
    QIcon icon;
    if (!ext.isEmpty()) {
        static const QMimeDatabase mimes;
        // MatchExtension looks only at the name and never opens a file. isDefault rules out the
        // catch-all octet-stream type, whose icon would say nothing.
        const QMimeType type = mimes.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
        if (type.isValid() && !type.isDefault()) {
            icon = QIcon::fromTheme(type.iconName());
            if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
        }
    }
    // Empty and unmatched extensions are cached too (as null), so the MIME database is asked once
    // per extension.
    byExtension[ext] = icon;
    return icon.isNull() ? iconForIndex(groupIndex) : icon;
}

QIcon themeIcon(const char* name) {
    // The style's own picture where the desktop's theme has none of that name.
    static const std::pair<const char*, QStyle::StandardPixmap> fallbacks[] = {
        {"go-next", QStyle::SP_ArrowForward},
        {"go-previous", QStyle::SP_ArrowBack},
        {"process-stop", QStyle::SP_MediaStop},
        {"media-playback-stop", QStyle::SP_MediaStop},
        {"media-playback-pause", QStyle::SP_MediaPause},
        {"media-playback-start", QStyle::SP_MediaPlay},
        {"document-open", QStyle::SP_DialogOpenButton},
        {"document-save", QStyle::SP_DialogSaveButton},
        {"document-properties", QStyle::SP_FileDialogDetailedView},
        {"drive-harddisk", QStyle::SP_DriveHDIcon},
        {"edit-find", QStyle::SP_FileDialogContentsView},
        {"application-exit", QStyle::SP_DialogCloseButton},
        {"dialog-ok", QStyle::SP_DialogOkButton},
        {"dialog-cancel", QStyle::SP_DialogCancelButton},
        {"dialog-information", QStyle::SP_MessageBoxInformation},
    };
    const QString n = QString::fromLatin1(name);
    // The help names always get the style's help icon, whatever the theme holds.
    if (n == "help-contents" || n == "help-browser") return QApplication::style()->standardIcon(QStyle::SP_DialogHelpButton);
    // Used for any name missing from the table above.
    QStyle::StandardPixmap fallback = QStyle::SP_CommandLink;
    for (const auto& [theme, pixmap] : fallbacks)
        if (n == QLatin1String(theme)) fallback = pixmap;
    return withFallback(name, fallback);
}

}  // namespace kelvara::gui
