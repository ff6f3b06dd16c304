// The window's own button and icon pictures, drawn with QPainter in the flat dark style and
// looked up by the resource names the layouts use ("BtnClose", "BtnCloseH", "Btn100", "Info" ...).
#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>

namespace qm::ui {

// Window colours.
inline const QColor kWindowColor{0x40, 0x4A, 0x57};
inline const QColor kFrameColor{0x52, 0x5F, 0x70};
inline const QColor kStripColor{0x33, 0x3B, 0x46};
inline const QColor kAccentColor{0x46, 0x86, 0xC1};
inline const QColor kControlFrameColor{0x6D, 0x7D, 0x94};
inline const QColor kTabHighlightColor{0x3E, 0x66, 0x8D};

// The picture of Name, drawn at the window's device pixel ratio; a null pixmap for an unknown
// name. Names ending in "H" are the hot (mouse over) variants.
QPixmap Picture(const QString& name, qreal dpr = 1.0);
// The program icon at several sizes.
QIcon ProgramIcon();
QImage ProgramIconImage(int size);
// The style sheet every window of the program shares.
QString WindowStyleSheet();

}  // namespace qm::ui
