#pragma once
// The icons of the tree and list models' icon indexes: the desktop's icon theme where it
// has one, else a built-in drawing, so no item is ever drawn without an icon.

#include <QIcon>

namespace kelvara::gui {

QIcon iconForIndex(int index);
// The icon of a file by its name: the desktop's icon for the name's type (QMimeDatabase
// and the icon theme), else the icon of the name's group index.
QIcon iconForFileName(const QString& name, int groupIndex);
// A named theme icon with a built-in fallback (buttons: "go-next", "go-previous", ...).
QIcon themeIcon(const char* name);

}  // namespace kelvara::gui
