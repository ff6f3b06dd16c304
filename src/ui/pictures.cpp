/*
 * Draws the program's button faces, title-bar glyphs, small markers and program icon with QPainter
 * at run time, and builds the shared style sheet. Picture() maps a resource name to a pixmap: it
 * strips a trailing H from listed names to pick the hover look, then hands a drawing lambda to
 * Glyph() or calls Face(). Both paint through a Canvas sized for the device pixel ratio.
 * WindowStyleSheet() first calls StylePictureDir(), which on its first call writes arrow and
 * check-mark PNGs into a temporary folder that lives until the process ends. The sheet refers to
 * those files by path only when that folder was written.
 */
#include "ui/pictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>

namespace qm::ui {

namespace {

// Pairs a transparent pixmap with a painter already begun on it, so drawing code works in logical
// units while the pixmap holds physical pixels; Done() ends the painter and must be called before
// the pixmap is used.
struct Canvas {
    QPixmap pix;
    QPainter p;
    // The physical size is the logical size times dpr, rounded: 70 × 25 at dpr 1.5 gives a 105 ×
    // 38 pixmap, and setting the ratio on it makes it report about 70 × 25 logical units again.
    Canvas(int w, int h, qreal dpr) : pix(QSize(qRound(w * dpr), qRound(h * dpr))) {
        pix.setDevicePixelRatio(dpr);
        pix.fill(Qt::transparent);
        p.begin(&pix);
        p.setRenderHint(QPainter::Antialiasing);
    }
    QPixmap Done() {
        p.end();
        return pix;
    }
};

// Round caps and joins keep the short strokes of the 24-unit glyphs from ending in hard corners;
// Glyph() uses the default width of 1.6.
QPen Line(const QColor& c, qreal w = 1.6) {
    return QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// A flat rounded button face; Hot lightens it.
QPixmap Face(int w, int h, bool hot, qreal dpr, const QColor& base = kAccentColor) {
    Canvas c(w, h, dpr);
    c.p.setPen(Qt::NoPen);
    // lighter(125) raises the colour's brightness by a quarter for the hover state.
    c.p.setBrush(hot ? base.lighter(125) : base);
    // Inset by half a unit on each side: a 70 × 25 face fills 0.5..69.5 by 0.5..24.5, with 3-unit
    // corners.
    c.p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 3, 3);
    return c.Done();
}

// A 24 x 24 title-bar glyph on a hover square.
template <typename Draw>
QPixmap Glyph(bool hot, qreal dpr, Draw draw, const QColor& hotColor = QColor(0x52, 0x5F, 0x70)) {
    // The hover square covers the whole 24 × 24 canvas and is drawn first, so the white strokes
    // land on top; its default colour has the same value as kFrameColor.
    Canvas c(24, 24, dpr);
    if (hot) {
        c.p.setPen(Qt::NoPen);
        c.p.setBrush(hotColor);
        c.p.drawRoundedRect(QRectF(0, 0, 24, 24), 3, 3);
    }
    // Every glyph lambda starts with a white 1.6-wide pen and no brush; a lambda that fills, such
    // as the help dot, sets its own brush.
    c.p.setPen(Line(Qt::white));
    c.p.setBrush(Qt::NoBrush);
    draw(c.p);
    return c.Done();
}

// Outlines a folder inside r. The tab runs 2 units below the top to 38% of the width, then slopes
// down to 4.5 units at 48%, and the body runs to the right and bottom edges. For r = (5, 5.5, 14,
// 12), the tab ends at x 10.32 and the slope meets the body at x 11.72, y 10.
void DrawFolder(QPainter& p, QRectF r) {
    QPainterPath path;
    path.moveTo(r.left(), r.top() + 2);
    path.lineTo(r.left() + r.width() * 0.38, r.top() + 2);
    path.lineTo(r.left() + r.width() * 0.48, r.top() + 4.5);
    path.lineTo(r.right(), r.top() + 4.5);
    path.lineTo(r.right(), r.bottom());
    path.lineTo(r.left(), r.bottom());
    path.closeSubpath();
    p.drawPath(path);
}

}  // namespace

// Scales a 64-unit design to size × size: at size 16 the scale is 0.25, so the 60-unit backdrop
// becomes 15 pixels. The transparent fill keeps the rounded corners clear.
QImage ProgramIconImage(int size) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);
    // Two stacked picture cards with an arrow: many images turned into others.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x33, 0x3B, 0x46));
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    p.setBrush(kControlFrameColor);
    p.drawRoundedRect(QRectF(10, 12, 30, 24), 3, 3);
    p.setBrush(kAccentColor);
    p.drawRoundedRect(QRectF(22, 26, 32, 26), 3, 3);
    p.setBrush(QColor(0xE2, 0xF0, 0xF6));
    QPainterPath hill;
    hill.moveTo(25, 49);
    hill.lineTo(34, 37);
    hill.lineTo(40, 44);
    hill.lineTo(44, 40);
    hill.lineTo(51, 49);
    hill.closeSubpath();
    p.drawPath(hill);
    p.drawEllipse(QPointF(45, 32), 2.8, 2.8);
    p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // A downward arrow: a shaft from y 48 up to 40, with its head at the bottom.
    p.drawLine(QPointF(14, 48), QPointF(14, 40));
    p.drawPolyline(QPolygonF({QPointF(10, 44), QPointF(14, 48), QPointF(18, 44)}));
    return img;
}

// Renders the icon at seven sizes, so the icon system can pick the nearest one instead of scaling
// a single image.
QIcon ProgramIcon() {
    QIcon icon;
    for (int s : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(QPixmap::fromImage(ProgramIconImage(s)));
    return icon;
}

QPixmap Picture(const QString& nameIn, qreal dpr) {
    QString name = nameIn;
    bool hot = false;
    // Only these names have a hover variant. "BtnCloseH" becomes "BtnClose" with hot set, while a
    // name ending in H outside the list, such as "InfoH", is looked up unchanged and falls through
    // to the null pixmap.
    static const QStringList kHotCapable = {"BtnFolder",  "BtnHelp",   "BtnMin",       "BtnMax",
                                            "BtnRestore", "BtnClose",  "BtnMenu",      "Btn70",
                                            "Btn100",     "BtnAdd",    "BtnStart",     "BtnClear",
                                            "BtnOpenMB",  "BtnSaveMB", "BtnWriteText", "BtnCancel"};
    if (name.endsWith('H') && kHotCapable.contains(name.left(name.size() - 1))) {
        hot = true;
        name.chop(1);
    }
    if (name == "BtnClose") {
        // The close glyph passes its own hover colour; its cross runs corner to corner from 7.5 to
        // 16.5, centred on 12.
        return Glyph(
            hot, dpr,
            [](QPainter& p) {
                p.drawLine(QPointF(7.5, 7.5), QPointF(16.5, 16.5));
                p.drawLine(QPointF(16.5, 7.5), QPointF(7.5, 16.5));
            },
            QColor(0xC8, 0x3C, 0x3C));
    }
    if (name == "BtnMin")
        return Glyph(hot, dpr,
                     [](QPainter& p) { p.drawLine(QPointF(7, 15.5), QPointF(17, 15.5)); });
    if (name == "BtnMax")
        return Glyph(hot, dpr, [](QPainter& p) { p.drawRect(QRectF(7.5, 7.5, 9, 9)); });
    if (name == "BtnRestore") {
        return Glyph(hot, dpr, [](QPainter& p) {
            // The front window is the 8-unit square at 6.5, 9.5. The polyline draws only the parts
            // of the back square (9.5..17.5 by 6.5..14.5) that lie outside it, starting on the
            // front square's top edge and ending on its right edge.
            p.drawRect(QRectF(6.5, 9.5, 8, 8));
            p.drawPolyline(QPolygonF({QPointF(9.5, 9.5), QPointF(9.5, 6.5), QPointF(17.5, 6.5),
                                      QPointF(17.5, 14.5), QPointF(14.5, 14.5)}));
        });
    }
    if (name == "BtnMenu") {
        return Glyph(hot, dpr, [](QPainter& p) {
            // Three bars spaced 4 units apart, at y 8, 12 and 16.
            for (qreal y : {8.0, 12.0, 16.0}) p.drawLine(QPointF(6.5, y), QPointF(17.5, y));
        });
    }
    if (name == "BtnHelp") {
        return Glyph(hot, dpr, [](QPainter& p) {
            p.drawEllipse(QPointF(12, 12), 7.5, 7.5);
            QPainterPath q;
            q.moveTo(9.5, 10);
            // The first curve is the hook of the question mark above y 10; the second bends the
            // stem down to 12, 14.
            q.cubicTo(9.5, 6.8, 14.5, 6.8, 14.5, 10);
            q.cubicTo(14.5, 12, 12, 12, 12, 14);
            p.drawPath(q);
            // The dot is filled white, and the inherited 1.6 pen around its 0.6 radius makes it
            // larger than the radius alone.
            p.setBrush(Qt::white);
            p.drawEllipse(QPointF(12, 16.8), 0.6, 0.6);
        });
    }
    if (name == "BtnFolder")
        return Glyph(hot, dpr, [](QPainter& p) { DrawFolder(p, QRectF(5, 5.5, 14, 12)); });
    if (name == "Btn70") return Face(70, 25, hot, dpr);
    if (name == "Btn100") return Face(100, 25, hot, dpr);
    // BtnCancel draws the same 70 × 25 face as Btn70.
    if (name == "BtnCancel") return Face(70, 25, hot, dpr);
    if (name == "BtnAdd" || name == "BtnStart") {
        // 130 x 50 face with a glyph at the left; the caption is drawn by the button.
        Canvas c(130, 50, dpr);
        c.p.setPen(Qt::NoPen);
        c.p.setBrush(hot ? kAccentColor.lighter(125) : kAccentColor);
        // Drawn inline instead of through Face() because this face has a corner radius of 4, not
        // 3; the glyph below is centred on 23, 25.
        c.p.drawRoundedRect(QRectF(0.5, 0.5, 129, 49), 4, 4);
        c.p.setPen(Line(Qt::white, 2.2));
        c.p.setBrush(Qt::NoBrush);
        if (name == "BtnAdd") {
            // Add: a 22-unit rounded square and a plus sign, both centred on 23, 25.
            c.p.drawRoundedRect(QRectF(12, 14, 22, 22), 3, 3);
            c.p.drawLine(QPointF(23, 19), QPointF(23, 31));
            c.p.drawLine(QPointF(17, 25), QPointF(29, 25));
        } else {
            // Start: a circle of radius 11 on the same centre, with a filled triangle; the pen is
            // removed so the triangle has no outline.
            c.p.drawEllipse(QPointF(23, 25), 11, 11);
            c.p.setBrush(Qt::white);
            c.p.setPen(Qt::NoPen);
            c.p.drawPolygon(QPolygonF({QPointF(20, 19), QPointF(29, 25), QPointF(20, 31)}));
        }
        return c.Done();
    }
    if (name == "BtnClear") {
        return Glyph(hot, dpr, [](QPainter& p) {
            // A top bar at y 8, an 8 × 10 box hanging from it, a short bar above at y 6, and two
            // vertical strokes inside the box.
            p.drawLine(QPointF(6, 8), QPointF(18, 8));
            p.drawRect(QRectF(8, 8, 8, 10));
            p.drawLine(QPointF(10, 6), QPointF(14, 6));
            p.drawLine(QPointF(10.7, 11), QPointF(10.7, 15.5));
            p.drawLine(QPointF(13.3, 11), QPointF(13.3, 15.5));
        });
    }
    if (name == "BtnOpenMB")
        return Glyph(hot, dpr, [](QPainter& p) { DrawFolder(p, QRectF(4.5, 5.5, 15, 12)); });
    if (name == "BtnSaveMB") {
        return Glyph(hot, dpr, [](QPainter& p) {
            // An outer rounded square, with a 7 × 4 rectangle on its top edge and an 8 × 6
            // rectangle on its bottom edge.
            p.drawRoundedRect(QRectF(5.5, 5.5, 13, 13), 1.5, 1.5);
            p.drawRect(QRectF(8.5, 5.5, 7, 4));
            p.drawRect(QRectF(8, 12.5, 8, 6));
        });
    }
    if (name == "BtnWriteText") {
        return Glyph(hot, dpr, [](QPainter& p) {
            // Two strokes forming a T: a bar at y 7 and a stem down from its middle.
            p.drawLine(QPointF(7, 7), QPointF(17, 7));
            p.drawLine(QPointF(12, 7), QPointF(12, 18));
        });
    }
    if (name == "Info") {
        // Drawn without Glyph() and without a pen: an accent disc with a white dot and a rounded
        // white bar. It has no hover variant.
        Canvas c(24, 24, dpr);
        c.p.setPen(Qt::NoPen);
        c.p.setBrush(kAccentColor);
        c.p.drawEllipse(QRectF(1, 1, 22, 22));
        c.p.setBrush(Qt::white);
        c.p.drawEllipse(QPointF(12, 7.2), 1.6, 1.6);
        c.p.drawRoundedRect(QRectF(10.6, 10, 2.8, 8.5), 1, 1);
        return c.Done();
    }
    if (name == "PosMark") {
        Canvas c(16, 16, dpr);
        c.p.setPen(Qt::NoPen);
        c.p.setBrush(Qt::white);
        c.p.drawEllipse(QRectF(3, 3, 10, 10));
        return c.Done();
    }
    if (name == "FileIcon") {
        Canvas c(16, 16, dpr);
        // The outline pen is 1.1 wide; the polygon inside is filled with no pen.
        c.p.setPen(Line(QColor(0xE2, 0xF0, 0xF6), 1.1));
        c.p.setBrush(kAccentColor);
        c.p.drawRoundedRect(QRectF(2.5, 3.5, 11, 9), 1.2, 1.2);
        c.p.setBrush(QColor(0xE2, 0xF0, 0xF6));
        c.p.setPen(Qt::NoPen);
        c.p.drawPolygon(QPolygonF(
            {QPointF(4, 11), QPointF(7, 7.5), QPointF(9, 9.5), QPointF(10.5, 8), QPointF(12, 11)}));
        return c.Done();
    }
    // Rendered at 32 × dpr pixels from the program-icon drawing, e.g. 48 pixels at dpr 1.5.
    if (name == "AppIcon") return QPixmap::fromImage(ProgramIconImage(qRound(32 * dpr)));
    // Unknown names give a null pixmap.
    return {};
}

namespace {

// Style sheets take pictures by file name: the arrow and check mark pictures are written once
// per process into a private temporary folder.
QString StylePictureDir() {
    // Created on the first call; as a static it lives until the process exits, when QTemporaryDir
    // removes it with its contents.
    static QTemporaryDir dir;
    // The lambda runs once, on the first call, even with concurrent callers, because a static
    // local is initialised only once.
    static const bool written = [] {
        if (!dir.isValid()) return false;
        auto save = [](const QString& file, int w, int h, auto draw) {
            // Images are drawn at twice the logical size: down.png is 18 × 12 pixels for a 9 × 6
            // picture.
            QImage img(w * 2, h * 2, QImage::Format_ARGB32_Premultiplied);
            img.fill(Qt::transparent);
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(2, 2);
            draw(p);
            p.end();
            img.setDevicePixelRatio(2);
            img.save(dir.filePath(file));
        };
        auto tri = [](QPainter& p, QPolygonF poly) {
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            p.drawPolygon(poly);
        };
        save("down.png", 9, 6, [&](QPainter& p) {
            // The down arrow's base spans the top edge from 0.5 to 8.5, and its point reaches 4.5,
            // 5.5; up.png mirrors it vertically.
            tri(p, QPolygonF({QPointF(0.5, 0.5), QPointF(8.5, 0.5), QPointF(4.5, 5.5)}));
        });
        save("up.png", 9, 6, [&](QPainter& p) {
            tri(p, QPolygonF({QPointF(0.5, 5.5), QPointF(8.5, 5.5), QPointF(4.5, 0.5)}));
        });
        save("check.png", 13, 13, [](QPainter& p) {
            p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(QPolygonF({QPointF(3, 6.5), QPointF(5.5, 9), QPointF(10, 3.8)}));
        });
        return true;
    }();
    // An empty string tells WindowStyleSheet() that the folder could not be made.
    return written ? dir.path() : QString();
}

}  // namespace

// Without the picture folder, the combo and spin boxes keep their default arrows, and a checked
// box shows only its accent fill.
QString WindowStyleSheet() {
    const QString pics = StylePictureDir();
    QString arrows;
    if (!pics.isEmpty()) {
        // .arg() replaces every %1 with the folder path. These rules are appended after the base
        // sheet, so the later check-box rule adds the check image to the base rule's accent fill.
        arrows =
            QStringLiteral(
                "QComboBox::drop-down { border: none; width: 18px; }"
                "QComboBox::down-arrow { image: url(%1/down.png); width: 9px; height: 6px; }"
                "QSpinBox { padding-right: 16px; }"
                "QSpinBox::up-button { subcontrol-origin: border; subcontrol-position: top right; "
                "width: 16px; background: #525F70; border: none; }"
                "QSpinBox::down-button { subcontrol-origin: border; subcontrol-position: bottom "
                "right; width: 16px; background: #525F70; border: none; }"
                "QSpinBox::up-button:hover, QSpinBox::down-button:hover { background: #4686C1; }"
                "QSpinBox::up-arrow { image: url(%1/up.png); width: 9px; height: 6px; }"
                "QSpinBox::down-arrow { image: url(%1/down.png); width: 9px; height: 6px; }"
                "QCheckBox::indicator:checked { image: url(%1/check.png); }")
                .arg(pics);
    }
    // Colours are written as literals that repeat the header's constants (#404A57 is kWindowColor,
    // #4686C1 is kAccentColor), so changing a constant does not change the sheet. The strip and
    // panel rules apply only to widgets given those dynamic properties.
    return QStringLiteral(R"(
QWidget { color: white; }
QWidget#FrmConvert, QDialog { background: #404A57; }
QToolTip { color: white; background: #333B46; border: 1px solid #6D7D94; }
QLabel { background: transparent; }
QWidget[strip="true"] { background: #333B46; }
QFrame[panel="true"] { background: #404A57; border: 1px solid #525F70; }
QComboBox, QSpinBox, QLineEdit { background: #404A57; border: 1px solid #6D7D94; padding: 1px 4px; min-height: 20px; }
QComboBox:focus, QSpinBox:focus, QLineEdit:focus { border-color: #4686C1; }
QComboBox:disabled, QSpinBox:disabled { color: #8C98A8; border-color: #525F70; }
QComboBox QAbstractItemView { background: #404A57; selection-background-color: #4686C1; border: 1px solid #6D7D94; }
QCheckBox, QRadioButton { background: transparent; spacing: 5px; }
QCheckBox::indicator, QRadioButton::indicator { width: 13px; height: 13px; border: 1px solid #6D7D94; background: #333B46; }
QRadioButton::indicator { border-radius: 7px; }
QCheckBox::indicator:checked { background: #4686C1; border-color: #4686C1; }
QRadioButton::indicator:checked { background: qradialgradient(cx:0.5, cy:0.5, radius:0.5, fx:0.5, fy:0.5, stop:0 white, stop:0.45 white, stop:0.55 #4686C1, stop:1 #4686C1); border-color: #4686C1; }
QCheckBox::indicator:focus, QRadioButton::indicator:focus { border-color: #E2F0F6; }
QCheckBox:disabled, QRadioButton:disabled, QLabel:disabled { color: #8C98A8; }
QGroupBox { border: 1px solid #525F70; margin-top: 9px; padding-top: 6px; }
QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 3px; }
QTabWidget::pane { border: 1px solid #525F70; background: #404A57; top: -1px; }
QTabBar::tab { background: #333B46; padding: 4px 14px; border: 1px solid #525F70; border-bottom: none; margin-right: 1px; }
QTabBar::tab:selected { background: #3E668D; }
QTabBar::tab:hover { background: #4686C1; }
QTreeWidget { background: #404A57; alternate-background-color: #45505E; border: 1px solid #525F70; selection-background-color: #4686C1; selection-color: white; outline: 0; }
QTreeWidget::item:selected:!active { background: #3E668D; }
QHeaderView::section { background: #333B46; color: white; border: none; border-right: 1px solid #525F70; border-bottom: 1px solid #525F70; padding: 3px 6px; }
QProgressBar { background: #333B46; border: 1px solid #6D7D94; height: 12px; text-align: center; }
QProgressBar::chunk { background: #4686C1; }
QMenu { background: #333B46; border: 1px solid #6D7D94; padding: 2px; }
QMenu::item { padding: 4px 22px 4px 22px; }
QMenu::item:selected { background: #4686C1; }
QMenu::item:disabled { color: #7D8898; }
QMenu::separator { height: 1px; background: #525F70; margin: 3px 6px; }
QScrollBar:vertical { background: #333B46; width: 12px; }
QScrollBar::handle:vertical { background: #6D7D94; min-height: 20px; }
QScrollBar:horizontal { background: #333B46; height: 12px; }
QScrollBar::handle:horizontal { background: #6D7D94; min-width: 20px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QMessageBox QLabel { color: white; }
QMessageBox QPushButton, QFileDialog QPushButton, QColorDialog QPushButton { background: #4686C1; border: none; padding: 4px 16px; min-width: 60px; }
)") + arrows;
}

}  // namespace qm::ui
