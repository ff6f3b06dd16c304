// The text watermark editor under the offscreen platform: placing, moving, editing and deleting
// text boxes, the stored composition, damaged files and the rendered watermark.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "core/pipeline.h"
#include "ui/main_window.h"
#include "ui/text_watermark_editor.h"
#include "ui/ui_language.h"
#include "ui/widgets.h"

using namespace qm;
using namespace qm::ui;
namespace fs = std::filesystem;

namespace {

// The language folder in the source tree. Both Lang().Folder and the main window are given it, so
// they read the same translations.
const fs::path kLanguages = fs::path(QM_SOURCE_DIR) / "Languages";

// The store path inside Dir. Every call with the same folder gives the same file, so a dialog and
// the test's own checks agree on it. The QTemporaryDir removes it when the test's scope ends.
fs::path StoreIn(const QTemporaryDir& dir) {
    return fs::path(dir.filePath("Wobj.w").toStdString());
}

// Finds a child widget by object name and logs a warning with the name when none exists. A renamed
// widget can then be traced in the log before the caller uses the null result.
template <typename T>
T* Child(QWidget* w, const char* name) {
    T* c = w->findChild<T*>(name);
    if (!c) qWarning("no child %s", name);
    return c;
}

// Two boxes that differ from the defaults in most fields: bold, shadow, italic, underline, angles
// of -30 and 90, and multi-line and non-Latin text. A stored round trip or a toolbar sync that
// drops a field then fails the equality checks. The second box keeps the default font, size and
// colour.
TWmComposition TwoTexts() {
    TWmComposition c;
    c.Width = 240;
    c.Height = 80;
    c.Opacity = 40;
    c.Background = QColor(10, 120, 200);
    TWmTextObject a;
    a.Text = "Quill\nmark";
    a.Family = "DejaVu Sans";
    a.PointSize = 18;
    a.Color = QColor(200, 30, 30);
    a.Bold = true;
    a.Angle = -30;
    a.Shadow = true;
    a.Box = QRectF(12, 5, 100, 50);
    TWmTextObject b;
    b.Text = QStringLiteral("水印 ©");
    b.Italic = true;
    b.Underline = true;
    b.Angle = 90;
    b.Box = QRectF(130, 20, 100, 50);
    c.Objects = {a, b};
    return c;
}

// Runs Action on the first modal widget of type T that opens.
template <typename T>
void OnModal(std::function<void(T*)> action) {
    // Polls every 10 ms with a single-shot timer until the active modal widget is a T, then runs
    // Action once. It must be set up before the click that opens the dialog, because that click
    // does not return until the dialog closes. The timer fires inside the dialog's own event loop.
    // Action is copied into each lambda, so it outlives the caller's frame.
    QTimer::singleShot(10, [action] {
        if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget())) {
            action(w);
            return;
        }
        OnModal<T>(action);
    });
}

// QVERIFY here can only return from this helper. The QFile closes when f leaves scope, so the
// bytes are on disk before a dialog reads the path.
void WriteBytes(const fs::path& file, const QByteArray& bytes) {
    QFile f(QString::fromStdString(file.string()));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

}  // namespace

class TTextWatermarkTest : public QObject {
    Q_OBJECT

  private slots:
    // Runs once before every other slot. It selects Chinese, so the text compared in
    // mainWindowButtonOpensTheEditorAndTakesItsWatermark and the widgets' labels come from that
    // language. screenshots switches languages and ends by selecting Chinese again.
    void initTestCase() {
        Lang().Folder = kLanguages;
        SelectLanguage(kChineseLanguage);
    }

    void addMoveEditAndDeleteTextBoxes() {
        QTemporaryDir dir;
        // The two numbers are the size a new composition gets (200 x 50, as
        // storedCompositionReopensEqual checks).
        TFrmTextWatermark dlg(nullptr, "T", 200, 50, StoreIn(dir));
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QCOMPARE(dlg.TextItems().size(), 0);
        // Toolbar settings become the new box's look.
        Child<QSpinBox>(&dlg, "SpinEditFontSize")->setValue(20);
        Child<QToolButton>(&dlg, "BtnBold")->setChecked(true);
        Child<QSpinBox>(&dlg, "SpinEditAngle")->setValue(15);
        Child<QCheckBox>(&dlg, "CheckBoxShadow")->setChecked(true);
        auto* add = Child<QPushButton>(&dlg, "BtnAdd");
        // Add stays checked until the next click on the work area places exactly one box there.
        add->click();
        QVERIFY(add->isChecked());
        TWmView* view = dlg.View();
        // Scene coordinates are mapped to the viewport, so the box lands at (30, 10) whatever the
        // view's offset. The later check allows one pixel for rounding.
        const QPoint at = view->mapFromScene(QPointF(30, 10));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
        QVERIFY(!add->isChecked());  // back to selecting after one box
        QCOMPARE(dlg.TextItems().size(), 1);
        TWmTextItem* item = dlg.TextItems().front();
        QVERIFY(item->isSelected());
        TWmTextObject o = item->Object();
        QCOMPARE(o.Box.size(), QSizeF(100, 50));
        QVERIFY(std::abs(o.Box.x() - 30) <= 1 && std::abs(o.Box.y() - 10) <= 1);
        QCOMPARE(o.PointSize, 20);
        QVERIFY(o.Bold && o.Shadow);
        QCOMPARE(o.Angle, 15);
        // Kept so the arrow keys and the drag are both measured from where the box was placed.
        const QPointF start = o.Box.topLeft();

        // Arrow keys move the selection by one pixel.
        view->setFocus();
        QTest::keyClick(view, Qt::Key_Right);
        QTest::keyClick(view, Qt::Key_Right);
        QTest::keyClick(view, Qt::Key_Up);
        // Two rights and one up: (+2, -1).
        QCOMPARE(item->Object().Box.topLeft(), start + QPointF(2, -1));

        // Dragging with the mouse moves it too.
        const QPoint grab = view->mapFromScene(item->Object().Box.center());
        // The press is at the box centre, so it grabs the box itself rather than an edge. The
        // check asks only for more than 10 and 4 of the 20 by 10 pixels moved.
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, grab);
        QTest::mouseMove(view->viewport(), grab + QPoint(5, 3));
        QTest::mouseMove(view->viewport(), grab + QPoint(20, 10));
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, grab + QPoint(20, 10));
        const QPointF moved = item->Object().Box.topLeft() - (start + QPointF(2, -1));
        QVERIFY2(moved.x() > 10 && moved.y() > 4,
                 qPrintable(QString("%1,%2").arg(moved.x()).arg(moved.y())));

        // Toolbar changes apply to the selected box only in their own aspect.
        Child<QSpinBox>(&dlg, "SpinEditAngle")->setValue(-45);
        // Only the angle changed; the size and bold set earlier are still there.
        o = item->Object();
        QCOMPARE(o.Angle, -45);
        QCOMPARE(o.PointSize, 20);
        QVERIFY(o.Bold);

        // Double click edits in place; typing replaces the selected text.
        const QPoint centre = view->mapFromScene(item->Object().Box.center());
        // The double click starts in-place editing. Keys sent to the viewport then reach the
        // editor, and typing replaces the selected text.
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, centre);
        QVERIFY(item->Editing());
        QTest::keyClicks(view->viewport(), "Draft");
        QTest::keyClick(view->viewport(),
                        Qt::Key_Delete);  // deletes text while editing, not the box
        QCOMPARE(dlg.TextItems().size(), 1);
        // Ends the edit and writes the typed text into the box's object.
        dlg.EndEditing();
        QVERIFY(!item->Editing());
        QCOMPARE(item->Object().Text, QString("Draft"));

        // Replacing the composition while a box is being edited drops the editor safely.
        item->BeginEdit();
        QVERIFY(item->Editing());
        dlg.SetComposition(TwoTexts());
        // Lets pending events run before the new items are used.
        QTest::qWait(10);
        // Selecting a box shows its look in the toolbar without changing other boxes.
        dlg.TextItems()[1]->setSelected(true);
        // Item 1 is the second object of TwoTexts, whose angle is 90 and which is italic.
        QCOMPARE(Child<QSpinBox>(&dlg, "SpinEditAngle")->value(), 90);
        QVERIFY(Child<QToolButton>(&dlg, "BtnItalic")->isChecked());
        // Selecting it changed nothing in the stored composition.
        QCOMPARE(dlg.Composition(), TwoTexts());

        // Delete removes every selected box.
        view->setFocus();
        // Every box is selected, so one Delete key must remove both.
        for (TWmTextItem* i : dlg.TextItems()) i->setSelected(true);
        QTest::keyClick(view, Qt::Key_Delete);
        QCOMPARE(dlg.TextItems().size(), 0);
    }

    void newTextIsBlackAndBoxesFitAndResizeFromTheirGrips() {
        QTemporaryDir dir;
        // A larger work area, so the grown and resized boxes stay inside it.
        TFrmTextWatermark dlg(nullptr, "T", 400, 160, StoreIn(dir));
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        dlg.BtnRealClick();
        // New text is black, readable on the white work area.
        QCOMPARE(Child<QComboBox>(&dlg, "ColorComboBoxFont")->currentData().value<QColor>(),
                 QColor(Qt::black));
        // Places a box directly, without the Add button.
        TWmTextItem* item = dlg.AddTextAt(QPointF(20, 20));
        QCOMPARE(item->Object().Color, QColor(Qt::black));
        QCOMPARE(item->Object().Box.size(), QSizeF(100, 50));

        // A bold 20-point word wider than the box widens it, and the box shows all of it: drawn
        // in its box it looks exactly as drawn in a box far too large to cut anything off.
        Child<QSpinBox>(&dlg, "SpinEditFontSize")->setValue(20);
        Child<QToolButton>(&dlg, "BtnBold")->setChecked(true);
        item->BeginEdit();
        // Text is set on the editor itself. EndEditing then commits it and fits the box to it.
        item->Editor()->setPlainText("SAMPLE");
        dlg.EndEditing();
        TWmTextObject o = item->Object();
        QCOMPARE(o.Text, QString("SAMPLE"));
        QVERIFY2(o.Box.width() > 100, qPrintable(QString::number(o.Box.width())));
        // Draws Obj at the origin on a white 600 x 300 image. The copy is taken by value, so
        // moving the box does not touch o. If any glyph were clipped by the real box, the image
        // would differ from the one drawn in a 590 x 290 box.
        auto draw = [](TWmTextObject obj) {
            obj.Box.moveTopLeft(QPointF(0, 0));
            QImage img(600, 300, QImage::Format_ARGB32_Premultiplied);
            img.fill(Qt::white);
            QPainter p(&img);
            DrawWmText(p, obj);
            return img;
        };
        TWmTextObject unbounded = o;
        unbounded.Box.setSize(QSizeF(590, 290));
        QCOMPARE(draw(o), draw(unbounded));
        // More lines make it taller.
        item->BeginEdit();
        item->Editor()->setPlainText("SAMPLE\nSAMPLE\nSAMPLE");
        // Three 20-point lines need more than 80 pixels, and the box is checked before EndEditing.
        QVERIFY(item->Object().Box.height() > 80);  // grows while typing
        dlg.EndEditing();
        o = item->Object();
        unbounded = o;
        unbounded.Box.setSize(QSizeF(590, 290));
        QCOMPARE(draw(o), draw(unbounded));

        // Dragging the bottom-right corner resizes the box; its top-left corner stays.
        TWmView* view = dlg.View();
        // Press, a half-way move, the full move and release, all in viewport coordinates taken
        // from a scene point.
        auto drag = [&](QPointF from, QPoint by) {
            const QPoint a = view->mapFromScene(from);
            QTest::mousePress(view->viewport(), Qt::LeftButton, {}, a);
            QTest::mouseMove(view->viewport(), a + by / 2);
            QTest::mouseMove(view->viewport(), a + by);
            QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, a + by);
        };
        const QRectF before = item->Object().Box;
        // Pressed one pixel inside the bottom-right corner, so the grip is hit. For example, a box
        // 120 wide must end between 178 and 182 wide.
        drag(before.bottomRight() - QPointF(1, 1), QPoint(60, 30));
        QRectF after = item->Object().Box;
        QCOMPARE(after.topLeft(), before.topLeft());
        QVERIFY2(std::abs(after.width() - (before.width() + 60)) <= 2 &&
                     std::abs(after.height() - (before.height() + 30)) <= 2,
                 qPrintable(QString("%1x%2").arg(after.width()).arg(after.height())));
        // The left edge moves the left side only.
        const QRectF wide = after;
        // The left grip is taken at the edge's middle height. Moving it 15 to the left widens the
        // box by 15, while the right and top edges stay exactly where they were.
        drag(QPointF(wide.left() + 1, wide.center().y()), QPoint(-15, 0));
        after = item->Object().Box;
        QVERIFY(std::abs(after.left() - (wide.left() - 15)) <= 2);
        QCOMPARE(after.right(), wide.right());
        QCOMPARE(after.top(), wide.top());
        // Shrinking stops where the text would be cut off.
        drag(after.bottomRight() - QPointF(1, 1), QPoint(-400, -300));
        o = item->Object();
        QVERIFY(o.Box.width() >= 10 && o.Box.height() >= 10);
        unbounded = o;
        unbounded.Box.setSize(QSizeF(590, 290));
        QCOMPARE(draw(o), draw(unbounded));
    }

    void storedCompositionReopensEqual() {
        QTemporaryDir dir;
        const fs::path store = StoreIn(dir);
        {
            // Scoped, so this dialog is destroyed before the store is opened a second time.
            TFrmTextWatermark dlg(nullptr, "T", 200, 50, store);
            QVERIFY(!dlg.LoadFailed());
            QCOMPARE(dlg.Composition(),
                     TWmComposition{});  // a new composition is 200 x 50, white, clear
            dlg.SetComposition(TwoTexts());
            TImgBitmap target;
            // Finish renders at the composition's own 240 x 80 and writes the store that the next
            // dialog reads.
            QVERIFY(dlg.Finish(target));
            QCOMPARE(target.Width(), 240);
            QCOMPARE(target.Height(), 80);
        }
        QVERIFY(fs::exists(store));
        TFrmTextWatermark again(nullptr, "T", 200, 50, store);
        QVERIFY(!again.LoadFailed());
        QCOMPARE(again.Composition(), TwoTexts());
        // The opacity spin box shows the stored 40.
        QCOMPARE(Child<QSpinBox>(&again, "SpinEditTran")->value(), 40);
        QCOMPARE(again.SelectedItems().size(), 1);  // the last box is selected
        QCOMPARE(again.SelectedItems().front()->Object(), TwoTexts().Objects.back());
    }

    void damagedOrForeignStoreOpensEmpty_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("loads");
        // The length is passed because the literal contains NUL bytes, at which a plain C string
        // would stop.
        QTest::newRow("binary junk") << QByteArray("\x89PNG\r\n\x1a\n\0\0garbage", 18) << false;
        // The first 120 bytes of a real store, cut mid-way.
        QTest::newRow("truncated") << WmCompositionToJson(TwoTexts()).left(120) << false;
        // JSON that is not this editor's format.
        QTest::newRow("foreign json") << QByteArray(R"({"objects":[],"width":100})") << false;
        // The right format marker with a version of 9.
        QTest::newRow("other version")
            << QByteArray(R"({"format":"quillmark-text-watermark","version":9,"objects":[]})")
            << false;
        QTest::newRow("object not an object")
            << QByteArray(R"({"format":"quillmark-text-watermark","version":1,"objects":[3]})")
            << false;
        // A zero-byte file is a failed load, not a fresh start.
        QTest::newRow("empty file") << QByteArray() << false;
        // Values out of range are brought into range rather than refused.
        QTest::newRow("out of range")
            << QByteArray(
                   R"({"format":"quillmark-text-watermark","version":1,"width":1e300,"height":-5,)"
                   R"("opacity":999,"objects":[{"text":7,"size":1e9,"angle":-400,"x":1e308,"width":-1}]})")
            << true;
    }
    void damagedOrForeignStoreOpensEmpty() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, loads);
        QTemporaryDir dir;
        // The bytes are written at the store path before the dialog is built, so its constructor
        // reads them.
        WriteBytes(StoreIn(dir), bytes);
        TFrmTextWatermark dlg(nullptr, "T", 200, 50, StoreIn(dir));
        QCOMPARE(dlg.LoadFailed(), !loads);
        const TWmComposition c = dlg.Composition();
        if (!loads) {
            QCOMPARE(c, TWmComposition{});
            // Still usable: a box can be added and confirmed, which replaces the bad file.
            dlg.AddTextAt(QPointF(5, 5));
            TImgBitmap target;
            QVERIFY(dlg.Finish(target));
            TWmComposition back;
            QCOMPARE(LoadWmComposition(StoreIn(dir), back), EWmLoad::Loaded);
            QCOMPARE(back.Objects.size(), size_t(1));
        } else {
            QCOMPARE(c.Width, kWmMaxSide);
            QCOMPARE(c.Height, kWmMinSide);
            QCOMPARE(c.Opacity, 255);
            QCOMPARE(c.Objects.size(), size_t(1));
            QCOMPARE(c.Objects[0].PointSize, kWmMaxFontSize);
            QCOMPARE(c.Objects[0].Angle, kWmMinAngle);
            QVERIFY(c.Objects[0].Box.width() >= 1);
            QVERIFY(c.Objects[0].Text.isEmpty());
        }
    }

    void renderedWatermarkHasTheOpacityAsAlphaUnderOpaqueTexts() {
        QTemporaryDir dir;
        TFrmTextWatermark dlg(nullptr, "T", 200, 50, StoreIn(dir));
        // Nothing to draw: the target stays as it was and nothing is stored.
        TImgBitmap target;
        // A 3 x 3 marker target. A Finish that returns false must leave it unchanged and write no
        // store.
        QVERIFY(target.Allocate(3, 3, img24RGB));
        QVERIFY(!dlg.Finish(target));
        QCOMPARE(target.Width(), 3);
        QVERIFY(!fs::exists(StoreIn(dir)));

        // An empty composition at half opacity: a 200 x 50 rectangle of the colour, alpha 128.
        Child<QSpinBox>(&dlg, "SpinEditTran")->setValue(128);
        dlg.SetBackgroundColor(QColor(0, 128, 255));
        QVERIFY(dlg.Finish(target));
        QImage img = BitmapToQImage(target);
        QCOMPARE(img.size(), QSize(200, 50));
        for (QPoint p : {QPoint(0, 0), QPoint(199, 49), QPoint(100, 25)}) {
            QCOMPARE(qAlpha(img.pixel(p)), 128);
            // Only the 24 colour bits are compared, since the alpha is checked on the line before.
            QCOMPARE(QColor(img.pixel(p)).rgb() & 0xFFFFFF, QColor(0, 128, 255).rgb() & 0xFFFFFF);
        }

        // Texts on a clear background keep their own opacity; rendering is repeatable.
        TWmComposition c;
        TWmTextObject t;
        t.Text = "HHHH";
        t.PointSize = 28;
        t.Color = QColor(0, 0, 0);
        t.Box = QRectF(10, 5, 180, 40);
        c.Objects = {t};
        dlg.SetComposition(c);
        QVERIFY(dlg.Finish(target));
        img = BitmapToQImage(target);
        int opaque = 0, partial = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const int a = qAlpha(img.pixel(x, y));
                opaque += a == 255;
                partial += a > 0 && a < 255;
                // Pixels left of x 10 or above y 5 lie outside the box and must stay fully
                // transparent.
                if (x < 10 || y < 5) QCOMPARE(a, 0);  // outside the box: clear background
            }
        QVERIFY(opaque > 50);
        QVERIFY(partial > 0);  // anti-aliased edges
        // Two renders of the same composition must give identical images.
        QCOMPARE(RenderWmComposition(c), RenderWmComposition(c));
    }

    void watermarkIsPlacedWhereTheGridSays() {
        TWmComposition c;
        c.Width = 40;
        c.Height = 20;
        c.Opacity = 255;
        c.Background = QColor(255, 0, 0);
        TImgBitmap wm;
        // A 40 x 20 opaque red watermark.
        QImageToBitmap(RenderWmComposition(c), wm);
        TImgBitmap page;
        QVERIFY(page.Allocate(300, 200, img24RGB));
        // 900 bytes per row is 300 pixels of 3 bytes each, all set to grey 0x40.
        for (int y = 0; y < 200; ++y) memset(page.ScanLine(y), 0x40, 900);
        ConversionSettings s;
        s.Watermark = true;
        s.WatermarkPosition = 9;
        s.WatermarkMarginX = 10;
        s.WatermarkMarginY = 20;
        TConversionPipeline pipe(s);
        pipe.DrawWatermark(page, wm, false, 1.0);
        // Bytes are read in reverse (p[2], p[1], p[0]), so the page holds blue first at 3 bytes
        // per pixel.
        auto px = [&](int x, int y) {
            const uint8_t* p = page.ScanLine(y) + 3 * x;
            return QColor(p[2], p[1], p[0]);
        };
        // Bottom right, 10 from the right and 20 from the bottom: (250, 160) .. (289, 179).
        QCOMPARE(px(250, 160), QColor(255, 0, 0));
        QCOMPARE(px(289, 179), QColor(255, 0, 0));
        // One pixel outside the left, right and bottom edges is still grey.
        QCOMPARE(px(249, 160), QColor(0x40, 0x40, 0x40));
        QCOMPARE(px(290, 179), QColor(0x40, 0x40, 0x40));
        QCOMPARE(px(250, 180), QColor(0x40, 0x40, 0x40));
    }

    void mainWindowButtonOpensTheEditorAndTakesItsWatermark() {
        QTemporaryDir dir;
        // A data folder inside the temporary folder; Prepare must succeed before the window uses
        // it.
        const TDataFolder folder(dir.filePath("dd").toStdString());
        QVERIFY(folder.Prepare());
        TFrmConvert w(folder, kLanguages);
        // MessageHook gets a lambda that ignores both strings.
        w.MessageHook = [](const QString&, const QString&) {};
        Child<QCheckBox>(&w, "CheckBoxShuiYin")->setChecked(true);
        auto* button = Child<QPushButton>(&w, "BtnWriteText");
        QVERIFY(button->isEnabled());
        // Set up before the click, which does not return until the editor closes.
        OnModal<TFrmTextWatermark>([](TFrmTextWatermark* dlg) {
            dlg->AddTextAt(QPointF(10, 10));
            Child<QPushButton>(dlg, "BtnOk")->click();
        });
        button->click();
        // The editor's default 200 x 50 size, with an alpha channel.
        QCOMPARE(w.Watermark().Width(), 200);
        QCOMPARE(w.Watermark().Height(), 50);
        QVERIFY(w.Watermark().HasAlphaChannel());
        QVERIFY(fs::exists(folder.TextWatermarkFile()));

        // Cancel leaves the watermark as it was; the stored box is shown again.
        const QImage before = BitmapToQImage(w.Watermark());
        int shown = -1;
        // Counts the boxes the editor shows on opening, before a second box is added and Cancel is
        // clicked.
        OnModal<TFrmTextWatermark>([&shown](TFrmTextWatermark* dlg) {
            shown = int(dlg->TextItems().size());
            dlg->AddTextAt(QPointF(50, 20));
            Child<QPushButton>(dlg, "BtnCancel")->click();
        });
        button->click();
        // One box: the confirmed one, reloaded from the store.
        QCOMPARE(shown, 1);
        QCOMPARE(BitmapToQImage(w.Watermark()), before);

        // A damaged store is reported and the editor opens empty.
        WriteBytes(folder.TextWatermarkFile(), "{not json");
        QString message;
        shown = -1;
        // The error box opens first. Only after it is accepted does the editor open, so the second
        // watch is set up from inside the first. The captured locals outlive both, since click
        // returns after the dialogs close.
        OnModal<QMessageBox>([&message, &shown](QMessageBox* box) {
            message = box->text();
            box->accept();
            OnModal<TFrmTextWatermark>([&shown](TFrmTextWatermark* dlg) {
                shown = int(dlg->TextItems().size());
                dlg->reject();
            });
        });
        button->click();
        QCOMPARE(shown, 0);
        // The message text comes from the selected language, Chinese here.
        QCOMPARE(message, Msg(MS_OpenError));
    }

    // Screenshots of the editor in both languages (only when QM_SCREENSHOT_DIR is set).
    void screenshots() {
        // The slot is skipped unless the folder is given.
        const QString out = qEnvironmentVariable("QM_SCREENSHOT_DIR");
        if (out.isEmpty()) QSKIP("QM_SCREENSHOT_DIR not set");
        QDir().mkpath(out);
        QTemporaryDir dir;
        for (const std::string& lang : {std::string(kChineseLanguage), std::string("English")}) {
            SelectLanguage(lang);
            TFrmTextWatermark dlg(
                nullptr,
                lang == kChineseLanguage ? QStringLiteral("编辑文字水印") : "Edit text watermark",
                200, 50, StoreIn(dir));
            // Enlarged to 380 x 110, so a box placed at (236, 58) and widened for its word still
            // fits.
            TWmComposition c = TwoTexts();
            c.Width = 380;
            c.Height = 110;
            dlg.SetComposition(c);
            dlg.show();
            // A new box with a word too wide for the default size: it has grown to fit.
            Child<QSpinBox>(&dlg, "SpinEditFontSize")->setValue(20);
            Child<QToolButton>(&dlg, "BtnBold")->setChecked(true);
            TWmTextItem* added = dlg.AddTextAt(QPointF(236, 58));
            added->BeginEdit();
            added->Editor()->setPlainText("SAMPLE");
            dlg.EndEditing();
            QVERIFY(QTest::qWaitForWindowExposed(&dlg));
            // Waits for the window to be shown and painted before it is grabbed.
            QTest::qWait(50);
            // The canvas is 64 pixels larger than the dialog. The shadow is drawn 16 pixels in and
            // the dialog 32 pixels in, which leaves an equal margin on each side.
            QImage canvas(dlg.size() + QSize(64, 64), QImage::Format_ARGB32_Premultiplied);
            canvas.fill(QColor(0xD8, 0xDC, 0xE2));
            QPainter p(&canvas);
            p.drawImage(QPoint(16, 16), BuildShadowImage(dlg.size()));
            p.drawPixmap(QPoint(32, 32), dlg.grab());
            p.end();
            canvas.save(out + "/" + (lang == kChineseLanguage ? "zh" : "en") +
                        "-text-watermark.png");
        }
        // Leaves the language as initTestCase set it.
        SelectLanguage(kChineseLanguage);
    }
};

// Creates the application and runs each private slot in order. The moc include supplies the
// meta-object for this class, which is declared in a .cpp file.
QTEST_MAIN(TTextWatermarkTest)
#include "text_watermark_test.moc"
