// The window under the offscreen platform: the frame and shadow, the small dialogs, the source
// list, the main window's control rules, settings, preview, runs and languages.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QWindow>
#include <cmath>

#include "core/settings_file.h"
#include "io/format_registry.h"
#include "io/image_io.h"
#include "ui/dialogs.h"
#include "ui/file_dialogs.h"
#include "ui/frame.h"
#include "ui/main_window.h"
#include "ui/pictures.h"
#include "ui/report_dialogs.h"
#include "ui/shell.h"
#include "ui/single_instance.h"
#include "ui/source_list_panel.h"
#include "ui/text_watermark_editor.h"
#include "ui/ui_language.h"
#include "ui/widgets.h"

using namespace qm;
using namespace qm::ui;
namespace fs = std::filesystem;

namespace {

// Every window and every SelectLanguage call in these tests reads its language files from this
// folder under the source tree. The help-page check further down also looks for a Help folder
// beside it.
const fs::path kLanguages = fs::path(QM_SOURCE_DIR) / "Languages";

// A 24-bit BMP with a gradient, so conversions have real content.
void WriteBmp(const QString& file, int w, int h, int seed = 0) {
    // Callers pass names in folders that may not exist yet, such as "in/s000.bmp" or "sub/c.bmp",
    // so the parent folder is created first.
    QDir().mkpath(QFileInfo(file).absolutePath());
    TImgBitmap bmp;
    // QVERIFY returns from this helper only. A caller that goes on after a failed allocation or
    // save does not stop by itself, although the test is still marked as failed.
    QVERIFY(bmp.Allocate(w, h, img24RGB));
    for (int y = 0; y < h; ++y) {
        uint8_t* row = bmp.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            // Each channel byte wraps through the cast to uint8_t. The seed shifts only the first
            // byte of each pixel, so pictures written with different seeds differ. For example, x
            // = 40 with seed 40 gives 40*7+40 = 320, which is stored as 64.
            row[3 * x] = static_cast<uint8_t>(x * 7 + seed);
            row[3 * x + 1] = static_cast<uint8_t>(y * 5);
            row[3 * x + 2] = static_cast<uint8_t>((x + y) * 3);
        }
    }
    // The bitmap is saved through the same TImageIO type the tests later use to load outputs. A
    // failed save fails the test that called WriteBmp.
    TImageIO io(&bmp);
    QVERIFY(io.SaveImage(fs::path(file.toStdString())));
}

QByteArray ReadAll(const QString& file) {
    // A file that cannot be opened yields an empty array. Callers therefore see a missing output
    // as an empty result, e.g. the isEmpty check before two outputs are compared.
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Looks a descendant up by object name through every level of children. When none matches, the
// warning names the object that was sought and null is returned. Most callers use the result at
// once, so the warning is the clue when a test fails at that point.
template <typename T>
T* Child(QWidget* w, const char* name) {
    T* c = w->findChild<T*>(name);
    if (!c) qWarning("no child %s", name);
    return c;
}

// Runs Action on the next modal dialog that opens.
void OnNextModal(std::function<void(QWidget*)> action) {
    // A zero-delay timer fires once control is back in an event loop, which includes the nested
    // loop of a modal dialog's exec. If no modal widget is active yet, it reschedules itself on
    // every pass. It must therefore be set up before the call that opens the dialog.
    QTimer::singleShot(0, [action] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w) {
            OnNextModal(action);
            return;
        }
        // The action runs inside the dialog's own event loop. It must close the dialog (click,
        // accept or reject), or the call that opened it never returns.
        action(w);
    });
}

bool WaitAdd(TSourceListPanel* panel) {
    // The spy is created only when WaitAdd is called, so it counts an AddFinished sent after that
    // point. It relies on adds finishing asynchronously, after the call that started them. The
    // wait gives up after ten seconds and returns false.
    QSignalSpy spy(panel, &TSourceListPanel::AddFinished);
    return spy.wait(10000);
}

// Contrast ratio of two colours as the accessibility guidelines define it (1 .. 21).
double Contrast(const QColor& a, const QColor& b) {
    // Turns each 0..1 channel into linear light, with a straight segment below the threshold and a
    // 2.4 power curve above it, then weights the channels. For example, a channel of 0.5 becomes
    // ((0.5+0.055)/1.055)^2.4 ≈ 0.214.
    auto lum = [](const QColor& c) {
        auto ch = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
    };
    const double la = lum(a), lb = lum(b);
    // Taking the larger luminance over the smaller makes the result independent of argument order
    // and never below 1. White on black gives (1+0.05)/(0+0.05) = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

int CountFiles(const QString& dir) {
    // Hidden files are counted too, so a hidden scratch file left in an output folder still shows
    // up in the count.
    return static_cast<int>(QDir(dir).entryList(QDir::Files | QDir::Hidden).size());
}

// A folder of N pictures, a window whose run writes PNG files of them into Out, and the run
// started; returns once the first output is there, so that the run is well under way.
void StartLongRun(TFrmConvert& w, const QTemporaryDir& data, int n, const QString& out) {
    // Names are zero-padded to three digits, from s000 to s059 for 60 pictures, so every name has
    // the same width. Each picture gets its own seed, so no two are alike.
    for (int i = 0; i < n; ++i)
        WriteBmp(data.filePath(QString("in/s%1.bmp").arg(i, 3, 10, QChar('0'))), 640, 480, i);
    QDir().mkpath(out);
    w.AddPaths({data.filePath("in")});
    QVERIFY(WaitAdd(w.SourceList()));
    // The combo index is the format value itself: the tests set it straight from the of*
    // constants.
    Child<QComboBox>(&w, "ComboBoxType")->setCurrentIndex(ofPNG);
    Child<QComboBox>(&w, "ComboBoxPath")->setEditText(out);
    // A hook that returns true lets StartConversion go past the save-options step without opening
    // that dialog.
    w.SaveOptionsHook = [](QString&, bool&, bool&) { return true; };
    w.StartConversion();
    QVERIFY(w.Running());
    // Waiting for the first output, for up to 30 s, means a cancel or close issued by the caller
    // lands while the run is still working through the list.
    QTRY_VERIFY_WITH_TIMEOUT(CountFiles(out) > 0, 30000);
}

// Every file in Dir is a complete picture (no scratch or half-written file stays).
void CheckAllComplete(const QString& dir) {
    for (const QString& f : QDir(dir).entryList(QDir::Files | QDir::Hidden)) {
        TImageIO io;
        // Each name must end in .png and load as a picture. Any leftover file with another suffix,
        // or a truncated PNG, fails with its name in the message.
        QVERIFY2(f.endsWith(".png") && io.LoadImage(fs::path((dir + "/" + f).toStdString())),
                 qPrintable(f));
    }
}

// Every text a window shows: labels, buttons, group titles, list items and headers, tabs,
// tooltips, window titles, menus and their actions (Except: actions left out by name).
QStringList ShownTexts(QWidget* root, const QStringList& exceptActions = {}) {
    QStringList out;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    // The root is added to its own child list so that its own title and tooltip are collected as
    // well.
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        // The title and tooltip are taken from every widget, whatever its class. The casts below
        // then add the texts that belong to each particular kind of widget.
        out << w->windowTitle() << w->toolTip();
        if (auto* l = qobject_cast<QLabel*>(w)) out << l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) out << b->text();
        if (auto* g = qobject_cast<QGroupBox*>(w)) out << g->title();
        if (auto* m = qobject_cast<QMenu*>(w)) out << m->title();
        if (auto* c = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
        if (auto* t = qobject_cast<QTabWidget*>(w))
            for (int i = 0; i < t->count(); ++i) out << t->tabText(i);
        if (auto* t = qobject_cast<QTreeWidget*>(w))
            for (int i = 0; i < t->columnCount(); ++i) out << t->headerItem()->text(i);
    }
    // Actions are QObjects rather than widgets, so they are gathered in a second pass. Skipping by
    // object name keeps out texts that are meant to stay in another language.
    for (QAction* a : root->findChildren<QAction*>()) {
        if (exceptActions.contains(a->objectName())) continue;
        out << a->text() << a->toolTip();
    }
    // Untitled widgets contribute blank titles and tooltips. These are removed so that only real
    // texts remain to be checked.
    out.removeAll(QString());
    return out;
}

// The texts among Texts that hold Chinese characters.
QStringList WithChinese(const QStringList& texts) {
    QStringList out;
    for (const QString& t : texts) {
        for (const QChar c : t) {
            // A text is taken as soon as one of its characters falls in either range. The break
            // then ends the scan, so no text is listed twice.
            if ((c.unicode() >= 0x3000 && c.unicode() <= 0x9FFF) ||
                (c.unicode() >= 0xFF00 && c.unicode() <= 0xFFEF)) {
                out << t;
                break;
            }
        }
    }
    return out;
}

void Drop(QWidget* target, const QList<QUrl>& urls, bool expectAccepted = true) {
    QMimeData mime;
    mime.setUrls(urls);
    // As in a real drag, a drop is only sent after the enter event has been accepted. When refusal
    // is expected, the helper stops after checking that the enter event was refused.
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    // QCOMPARE returns from Drop only. A caller that expects acceptance still goes on to WaitAdd,
    // which then times out.
    QCOMPARE(enter.isAccepted(), expectAccepted);
    if (!expectAccepted) return;
    QDropEvent dropEv(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropEv);
}

}  // namespace

// Qt Test runs these private slots in declaration order. init runs before each of them, so a test
// that switches to English does not carry that language into the next test.
class TUiTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        // The folder is set once, before the first SelectLanguage, so every later language lookup
        // reads kLanguages.
        Lang().Folder = kLanguages;
        SelectLanguage(kChineseLanguage);
    }
    void init() { SelectLanguage(kChineseLanguage); }

    // ---- frame and shadow ----
    void shadowPictureIsBlurredAroundAndClearUnderTheForm() {
        // A 100x60 form gets a 132x92 shadow image, with a 16 px margin on each side. The form
        // covers x 16..115 and y 16..75. Point (66,46) is its centre and must be clear, while
        // (14,46) lies 2 px outside its left edge.
        const QImage img = BuildShadowImage(QSize(100, 60), QColor(255, 0, 0));
        QCOMPARE(img.size(), QSize(132, 92));
        QCOMPARE(qAlpha(img.pixel(66, 46)), 0);  // under the form
        QCOMPARE(qAlpha(img.pixel(0, 0)), 0);    // far corner
        const QRgb edge = img.pixel(14, 46);     // just left of the form
        QVERIFY(qAlpha(edge) > 40);
        QVERIFY(qAlpha(img.pixel(10, 46)) < qAlpha(edge));  // fading outwards
        // In premultiplied ARGB a pure red tint stores red equal to alpha and green zero. This
        // checks both the tint and the premultiplication.
        QCOMPARE(qRed(edge), qAlpha(edge));                 // tinted, premultiplied
        QCOMPARE(qGreen(edge), 0);
    }

    void shadowFollowsItsFormAndPassesClicksThrough() {
        // The shadow must sit 16 px outside the dialog's frame on every side. It must let input
        // pass through, both as a window flag and as a widget attribute, so that clicks reach
        // whatever lies beneath it.
        TFramedDialog dlg("FrmTest", nullptr, QSize(300, 200));
        dlg.move(200, 150);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        TFormShadow* sh = dlg.Shadow();
        QVERIFY(sh->isVisible());
        QVERIFY(sh->windowFlags() & Qt::WindowTransparentForInput);
        QVERIFY(sh->testAttribute(Qt::WA_TransparentForMouseEvents));
        QCOMPARE(sh->geometry(), dlg.frameGeometry().adjusted(-16, -16, 16, 16));
        dlg.move(260, 180);
        // The shadow follows moves and resizes through events, so QTRY_ polls until it catches up.
        // A resize to 360x240 must give a 392x272 image.
        QTRY_COMPARE(sh->geometry().topLeft(), dlg.frameGeometry().topLeft() - QPoint(16, 16));
        dlg.resize(360, 240);
        QTRY_COMPARE(sh->Image().size(), QSize(392, 272));
        // Minimising hides the shadow and restoring shows it again, both through the event loop. A
        // plain hide must hide the shadow at once, which is why there is no QTRY there.
        dlg.setWindowState(Qt::WindowMinimized);
        QTRY_VERIFY(!sh->isVisible());
        dlg.setWindowState(Qt::WindowNoState);
        dlg.show();
        QTRY_VERIFY(sh->isVisible());
        dlg.hide();
        QVERIFY(!sh->isVisible());
    }

    // ---- small dialogs ----
    void pageChoiceShowsCountAndReturnsTheChoice() {
        {
            // The constructor alone sets the caption from the page count, limits the spin box to
            // 1..count, and starts on the first page with the one-page choice checked.
            TFrmMultiSel dlg(nullptr, 1, 5);
            QCOMPARE(dlg.Caption()->text(), QStringLiteral("文件中包含 5 张图片"));
            QCOMPARE(dlg.PageSpin()->minimum(), 1);
            QCOMPARE(dlg.PageSpin()->maximum(), 5);
            QCOMPARE(dlg.PageSpin()->value(), 1);
            QVERIFY(dlg.OnePage()->isChecked());
        }
        OnNextModal([](QWidget* w) {
            Child<QSpinBox>(w, "RzSpinEdit1")->setValue(3);
            Child<QRadioButton>(w, "RzRadioButton2")->setChecked(true);
            Child<QPushButton>(w, "BtnClose")->click();
        });
        // With the all-pages choice and the close button, the result is confirmed and covers all
        // pages.
        TPageChoiceResult r = ShowPageChoice(nullptr, 2, 4);
        QVERIFY(r.Confirmed);
        QVERIFY(r.AllPages);
        OnNextModal([](QWidget* w) {
            Child<QSpinBox>(w, "RzSpinEdit1")->setValue(3);
            Child<QPushButton>(w, "BtnClose")->click();
        });
        // PageIndex is counted from zero: spin value 3 comes back as PageIndex 2.
        r = ShowPageChoice(nullptr, 1, 4);
        QVERIFY(r.Confirmed && !r.AllPages);
        QCOMPARE(r.PageIndex, 2);
        // The title-bar close button gives an unconfirmed result.
        OnNextModal([](QWidget* w) { Child<QPushButton>(w, "BtnSysClose")->click(); });
        QVERIFY(!ShowPageChoice(nullptr, 1, 4).Confirmed);
    }

    void saveOptionsDialogResultsAndFolderChange() {
        QTemporaryDir dir;
        OnNextModal([](QWidget* w) {
            // Choosing the source folder disables the folder-change button. Confirming with the
            // overwrite choice gives SameFolderAsSource true and RenameOnClash false.
            Child<QRadioButton>(w, "RadioButtonOPath")->setChecked(true);
            Child<QRadioButton>(w, "RadioButtonCover")->setChecked(true);
            QVERIFY(!Child<QPushButton>(w, "BtnModify")->isEnabled());
            Child<QPushButton>(w, "BtnOk")->click();
        });
        TSaveOptions o = ShowSaveOptions(nullptr, "cap", "msg", dir.path());
        QVERIFY(o.Confirmed && o.SameFolderAsSource && !o.RenameOnClash);

        // Closing with the close button: not confirmed. A folder changed meanwhile still reaches
        // the main window's folder box.
        const QString other = dir.filePath("other");
        QDir().mkpath(other);
        // The hook replaces the folder picker. It is cleared after the call, so later tests get
        // the real picker again.
        FolderPickerHook() = [other](QWidget*, const QString&) { return other; };
        QString changedTo;
        OnNextModal([](QWidget* w) {
            QCOMPARE(Child<QLabel>(w, "LabelTitle")->text(), QStringLiteral("cap"));
            Child<QPushButton>(w, "BtnModify")->click();
            Child<QPushButton>(w, "BtnSysClose")->click();
        });
        // The callback fires as soon as the folder changes, even though the dialog is then closed
        // without confirming. The returned Folder carries the new folder as well.
        o = ShowSaveOptions(nullptr, "cap", "msg", dir.path(),
                            [&](const QString& f) { changedTo = f; });
        FolderPickerHook() = nullptr;
        QVERIFY(!o.Confirmed);
        QCOMPARE(changedTo, other);
        QCOMPARE(o.Folder, other);
    }

    void endMessageShowsFoldersAndOpensTheRightThing() {
        QTemporaryDir dir;
        const QString plain = dir.filePath("out.jpg"), comma = dir.filePath("a,b.jpg");
        for (const QString& f : {plain, comma}) {
            QFile file(f);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        struct Case {
            QString file, folder, path;
            bool select;
        } cases[] = {
            {plain, dir.path(), plain, true},
            {comma, dir.path(), dir.path(), false},  // "," or "=" in the path: the folder only
            {dir.filePath("gone.jpg"), dir.path(), dir.path(), false},
            {dir.filePath("gone.jpg"), dir.filePath("nowhere"), QString(), false},
        };
        // EndMessageOpenTarget chooses what to open. An existing plain file gives the file itself
        // with Select true. A name with a comma, or a missing file, gives its folder only. A
        // missing folder gives an empty path.
        for (const Case& c : cases) {
            const TOpenTarget t = EndMessageOpenTarget(c.file, c.folder);
            QCOMPARE(t.Path, c.path);
            QCOMPARE(t.Select, c.select);
        }
        TOpenTarget opened;
        // The hook returns true, so the open counts as successful and no failure box is raised. It
        // records the target the button asked for.
        OpenTargetHook() = [&](const TOpenTarget& t) {
            opened = t;
            return true;
        };
        TFrmEndMsg dlg(nullptr, "cap", "done", dir.path(), 3, plain);
        // The folder label's text ends with a line of dots after the folder.
        QVERIFY(dlg.FolderLabel()->text().endsWith("\n......"));
        Child<QPushButton>(&dlg, "BtnOpen")->click();
        OpenTargetHook() = nullptr;
        QCOMPARE(opened.Path, plain);
        QVERIFY(opened.Select);
    }

    void languageIsAppliedToEveryDialog() {
        // The language chosen before a dialog is built decides its texts, its font family and
        // whether its title is bold. This is checked once in English and once in Chinese.
        SelectLanguage("English");
        TFrmSaveMsg save(nullptr, "c", "m", QDir::tempPath());
        QCOMPARE(Child<QRadioButton>(&save, "RadioButtonOPath")->text(),
                 QStringLiteral("Same folder as the source file"));
        QCOMPARE(Child<QPushButton>(&save, "BtnOk")->text(), QStringLiteral("OK"));
        QVERIFY(save.font().families().contains("Tahoma"));
        QVERIFY(save.TitleLabel()->font().bold());
        TFrmMultiSel multi(nullptr, 1, 3);
        QCOMPARE(multi.Caption()->text(), QStringLiteral("The file contains 3 images"));
        QCOMPARE(multi.TitleLabel()->text(), QStringLiteral("Information"));
        TFrmEndMsg end(nullptr, "c", "t", QDir::tempPath(), 1, QString());
        QCOMPARE(Child<QPushButton>(&end, "BtnOpen")->text(), QStringLiteral("Open folder"));
        SelectLanguage(kChineseLanguage);
        TFrmEndMsg zh(nullptr, "c", "t", QDir::tempPath(), 1, QString());
        QVERIFY(zh.font().families().contains(QStringLiteral("微软雅黑")));
        QVERIFY(!zh.TitleLabel()->font().bold());
    }

    void formTextLinesSetTheirProperties() {
        QWidget form;
        auto* tree = new QTreeWidget(&form);
        tree->setObjectName("ListViewFiles");
        tree->setColumnCount(3);
        auto* combo = new QComboBox(&form);
        combo->setObjectName("ComboBoxView");
        combo->addItems({"a", "b", "c"});
        combo->setCurrentIndex(1);
        // SetFormText returns false only when a value cannot be used, such as a non-number for
        // Width. An unknown object name returns true. Extra column names beyond the tree's three
        // columns are accepted too, and column 2 still gets "Path".
        struct Case {
            FormTextLine line;
            bool ok;
        } cases[] = {
            {{"ListViewFiles", "Columns", "File||Size||Path||Extra"}, true},
            {{"ComboBoxView", "Items", "X||Y"}, true},
            {{"Missing", "Caption", "x"}, true},
            {{"ComboBoxView", "Width", "abc"}, false},
            {{"ComboBoxView", "Hint", "tip"}, true},
        };
        for (const Case& c : cases) QCOMPARE(SetFormText(&form, c.line), c.ok);
        QCOMPARE(tree->headerItem()->text(2), QStringLiteral("Path"));
        // Replacing the items with two names keeps the current index 1, because it is still within
        // the new list.
        QCOMPARE(combo->count(), 2);
        QCOMPARE(combo->currentIndex(), 1);
        QCOMPARE(combo->toolTip(), QStringLiteral("tip"));
    }

    void fileDialogsListNamesReadably() {
        // Qt's own dialog (the offscreen platform has no desktop dialog) opened over a window in
        // the program's dark style: its lists must not show light text on a light base.
        QTemporaryDir dir;
        WriteBmp(dir.filePath("one.bmp"), 8, 8);
        QDir().mkpath(dir.filePath("sub"));
        QWidget owner;
        // The owner carries the window style sheet, so the file dialogs inherit the program's
        // colours rather than the platform's.
        owner.setStyleSheet(WindowStyleSheet());
        owner.show();
        struct Case {
            const char* what;
            std::function<void()> open;
        } cases[] = {
            {"add images", [&] { OpenImageDialog(&owner, "Open", dir.path()); }},
            {"output folder", [&] { BrowseForFolder(&owner, QString(), dir.path()); }},
            {"template",
             [&] { ChooseOpenFile(&owner, "Open", dir.path(), "(*.ecv)", "OpenDialog1"); }},
            {"save watermark",
             [&] {
                 ChooseSaveFile(&owner, QString(), dir.path(), "(*.png)", "png", "SaveDialogPNG");
             }},
        };
        for (const Case& c : cases) {
            bool seen = false;
            // Each case sets up its own handler before opening. The seen flag proves that the
            // dialog really opened as a modal QFileDialog.
            OnNextModal([&](QWidget* w) {
                auto* dlg = qobject_cast<QFileDialog*>(w);
                QVERIFY2(dlg, c.what);
                // The short wait lets the dialog lay out and show its views before their
                // visibility and palettes are read.
                QTest::qWait(20);
                int views = 0;
                for (QAbstractItemView* v : dlg->findChildren<QAbstractItemView*>()) {
                    if (!v->isVisible()) continue;
                    ++views;
                    const QPalette p = v->palette();
                    // Both the Active and Inactive colour groups are checked. Plain text needs a
                    // contrast of at least 4.5 and selected text at least 3.
                    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
                        const double text =
                            Contrast(p.color(g, QPalette::Text), p.color(g, QPalette::Base));
                        const double sel = Contrast(p.color(g, QPalette::HighlightedText),
                                                    p.color(g, QPalette::Highlight));
                        QVERIFY2(
                            text >= 4.5,
                            qPrintable(
                                QString("%1 %2: text %3").arg(c.what, v->objectName()).arg(text)));
                        QVERIFY2(sel >= 3, qPrintable(QString("%1 %2: selection %3")
                                                          .arg(c.what, v->objectName())
                                                          .arg(sel)));
                    }
                }
                QVERIFY2(views >= 2, c.what);  // the side bar and the file list at least
                seen = true;
                // Rejecting closes the dialog, so the open call in c.open() returns and the loop
                // moves on.
                dlg->reject();
            });
            c.open();
            QVERIFY2(seen, c.what);
        }
    }

    // ---- source list ----
    void sourceListAddsDeduplicatesSortsAndRemoves() {
        QTemporaryDir dir;
        WriteBmp(dir.filePath("b.bmp"), 200, 100);
        WriteBmp(dir.filePath("a.bmp"), 1000, 8);
        WriteBmp(dir.filePath("sub/c.bmp"), 30, 30);
        QFile txt(dir.filePath("notes.txt"));
        QVERIFY(txt.open(QIODevice::WriteOnly));
        txt.write("x");
        txt.close();
        TSourceListPanel panel(nullptr);
        panel.resize(500, 300);
        QVERIFY(panel.HintPanel()->isVisibleTo(&panel));
        QCOMPARE(panel.CountLine()->text(), QStringLiteral("共 0 个，选择 0 个"));

        // The dialog's code path: a folder (with its sub-folder), a duplicate file, a text file and
        // a name that does not exist; each refused name is listed with its reason.
        QList<TErrorRow> refused;
        panel.RejectedHook = [&](const QList<TErrorRow>& rows) { refused = rows; };
        QSignalSpy finished(&panel, &TSourceListPanel::AddFinished);
        // The folder brings in b.bmp, a.bmp and sub/c.bmp, so the explicit a.bmp is a duplicate.
        // notes.txt and gone.png are refused for their own reasons. The folder's own notes.txt is
        // passed over without being listed as refused.
        panel.AddSourceFiles(
            {fs::path(dir.path().toStdString()), fs::path(dir.filePath("a.bmp").toStdString()),
             fs::path(dir.filePath("notes.txt").toStdString()),
             fs::path(dir.filePath("gone.png").toStdString())},
            0, false);
        QVERIFY(finished.wait(10000));
        // The first argument of AddFinished is 3 here, matching the three pictures that were
        // added.
        QCOMPARE(finished.last().at(0).toInt(), 3);
        QCOMPARE(refused.size(), 3);
        QMap<QString, QString> reasons;
        for (const TErrorRow& r : refused) reasons[r.File] = r.Reason;
        QCOMPARE(reasons.value(dir.filePath("a.bmp")), QStringLiteral("已在列表中"));
        QVERIFY2(reasons.value(dir.filePath("notes.txt"))
                     .startsWith(QStringLiteral("不是可以读取的图片")),
                 qPrintable(reasons.value(dir.filePath("notes.txt"))));
        QCOMPARE(reasons.value(dir.filePath("gone.png")), QStringLiteral("文件不存在"));
        QCOMPARE(panel.View()->topLevelItemCount(), 3);
        QCOMPARE(panel.List().Count(), 3u);
        QVERIFY(!panel.HintPanel()->isVisibleTo(&panel));
        // The size column reads "widthxheight" followed by two spaces and the bit depth, e.g.
        // "1000x8  24bit" for a.bmp.
        QCOMPARE(panel.View()->topLevelItem(0)->text(1), QStringLiteral("1000x8  24bit"));

        // Sorting by "尺寸" is text order; a second click flips it. The model follows the view.
        panel.SortByColumn(1);
        QStringList sizes;
        for (int i = 0; i < 3; ++i) sizes << panel.View()->topLevelItem(i)->text(1);
        QCOMPARE(sizes, (QStringList{"1000x8  24bit", "200x100  24bit", "30x30  24bit"}));
        panel.View()->topLevelItem(2)->setSelected(true);  // c.bmp
        QSignalSpy selection(&panel, &TSourceListPanel::SelectionChanged);
        // A second sort on the same column reverses the order, and the selected c.bmp row moves
        // from the bottom to the top.
        panel.SortByColumn(1);
        QCOMPARE(panel.View()->topLevelItem(0)->text(0), QStringLiteral("c.bmp"));
        QVERIFY(panel.View()->topLevelItem(0)->isSelected());  // the selection moves with its row
        QCOMPARE(selection.last().at(0).toInt(), 0);
        panel.SelectNone();
        // The model row 0 is now c.bmp too, so the list behind the view is reordered along with
        // the view.
        QCOMPARE(QString::fromStdString(panel.List().Row(0).Entry.FileName),
                 QStringLiteral("c.bmp"));

        // Selection commands and removal of the selected rows.
        panel.SelectAll();
        QCOMPARE(panel.SelectedRows().size(), 3u);
        // Inverting a full selection leaves nothing selected.
        panel.InvertSelection();
        QCOMPARE(panel.SelectedRows().size(), 0u);
        panel.View()->topLevelItem(1)->setSelected(true);
        QCOMPARE(panel.CountLine()->text(), QStringLiteral("共 3 个，选择 1 个"));
        // Only the selected middle row goes. Afterwards the view's row 1 and model row 1 name the
        // same file, showing that the two stay in step.
        panel.RemoveSelected(false);
        QCOMPARE(panel.View()->topLevelItemCount(), 2);
        QCOMPARE(panel.List().Count(), 2u);
        QCOMPARE(panel.View()->topLevelItem(1)->text(0),
                 QString::fromStdString(panel.List().Row(1).Entry.FileName));
        // Emptying the list brings the hint panel back.
        panel.RemoveAll(false);
        QCOMPARE(panel.List().Count(), 0u);
        QVERIFY(panel.HintPanel()->isVisibleTo(&panel));
    }

    // The add dialog offers exactly the formats that can be read: every extension of a readable
    // format in "All images", and none of a format that is only written (PDF, PostScript).
    void addDialogFilterListsEveryReadableFormat() {
        const QString filter = BuildOpenFilter();
        const QString allImages = filter.section(";;", 0, 0);
        for (const TImgFileFormatInfo& f : ImgFileFormats()) {
            for (const QString& e :
                 QString::fromStdString(f.Extensions).split(';', Qt::SkipEmptyParts)) {
                // Matching "*.ext " or "*.ext)" stops a shorter extension from counting as offered
                // inside a longer one. For example, "*.tif" alone would also match inside
                // "*.tiff".
                const bool offered = allImages.contains("*." + e.toLower() + " ") ||
                                     allImages.contains("*." + e.toLower() + ")");
                QVERIFY2(offered == f.CanRead, qPrintable(e));
            }
        }
        QVERIFY(allImages.contains("*.tif ") && allImages.contains("*.psd "));
        QVERIFY(!allImages.contains("*.pdf"));
    }

    void addDialogPreviewsAndReportsSkippedFiles() {
        QTemporaryDir dir;
        WriteBmp(dir.filePath("one.bmp"), 64, 32);
        WriteBmp(dir.filePath("two.bmp"), 8, 8);
        OnNextModal([&](QWidget* w) {
            auto* dlg = qobject_cast<QFileDialog*>(w);
            QVERIFY(dlg);
            QVERIFY(dlg->nameFilters().first().contains("*.bmp"));
            // Emitting currentChanged makes the dialog act as if the user had highlighted the
            // file. The preview viewer must then hold the 64x32 picture.
            emit dlg->currentChanged(dir.filePath("one.bmp"));
            auto* viewer = w->findChild<TImageViewer*>("OpenPreviewImage");
            QVERIFY(viewer && !viewer->IsEmpty());
            QCOMPARE(viewer->Image().size(), QSize(64, 32));
            dlg->selectFile(dir.filePath("one.bmp"));
            // Accepting with one selected file returns that file and page 0.
            static_cast<QDialog*>(dlg)->accept();
        });
        const TOpenChoice c = OpenImageDialog(nullptr, "Open", dir.path());
        QCOMPARE(c.Files, QStringList{dir.filePath("one.bmp")});
        QCOMPARE(c.Page, 0);

        // Names from the dialog that were listed already are named once, after the add, in the
        // error list with their reason.
        TSourceListPanel panel(nullptr);
        // The first add lists one.bmp. The second add repeats it together with two.bmp, so only
        // the duplicate ends up in the error list shown after the add.
        panel.AddSourceFiles({fs::path(c.Files[0].toStdString())}, 0, true);
        QVERIFY(WaitAdd(&panel));
        QString heading;
        QStringList names, reasons;
        OnNextModal([&](QWidget* w) {
            auto* list = qobject_cast<TFrmErrorList*>(w);
            QVERIFY(list);
            heading = list->Text().section('\n', 0, 0);
            for (int i = 0; i < list->List()->topLevelItemCount(); ++i) {
                names << list->List()->topLevelItem(i)->text(0);
                reasons << list->List()->topLevelItem(i)->text(1);
            }
            list->accept();
        });
        panel.AddSourceFiles(
            {fs::path(c.Files[0].toStdString()), fs::path(dir.filePath("two.bmp").toStdString())},
            0, true);
        QVERIFY(WaitAdd(&panel));
        // The error list opens after the add has finished, so QTRY waits for the handler to record
        // its heading.
        QTRY_COMPARE(heading,
                     QStringLiteral("添加到列表时发现有重复或无法识别的文件，这些文件已被忽略。"));
        QCOMPARE(names, QStringList{c.Files[0]});
        QCOMPARE(reasons, QStringList{QStringLiteral("已在列表中")});
        QCOMPARE(panel.List().Count(), 2u);
    }

    void droppingFilesAddsReadableOnes() {
        QTemporaryDir dir;
        WriteBmp(dir.filePath("d.bmp"), 20, 10);
        QFile txt(dir.filePath("readme.txt"));
        QVERIFY(txt.open(QIODevice::WriteOnly));
        txt.close();
        TSourceListPanel panel(nullptr);
        panel.resize(400, 300);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // This local drop always requires the drag-enter event to be accepted: even a text file
        // arrives as a local URL that the panel takes.
        auto drop = [&](QWidget* target, const QList<QUrl>& urls) {
            QMimeData mime;
            mime.setUrls(urls);
            QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton,
                                  Qt::NoModifier);
            QApplication::sendEvent(target, &enter);
            QVERIFY(enter.isAccepted());
            QDropEvent dropEv(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton,
                              Qt::NoModifier);
            QApplication::sendEvent(target, &dropEv);
        };
        QList<TErrorRow> refused;
        panel.RejectedHook = [&](const QList<TErrorRow>& rows) { refused = rows; };
        // A text file alone: nothing is added, and the file is named as refused.
        drop(panel.View()->viewport(), {QUrl::fromLocalFile(dir.filePath("readme.txt"))});
        QVERIFY(WaitAdd(&panel));
        QCOMPARE(panel.List().Count(), 0u);
        QCOMPARE(refused.size(), 1);
        QCOMPARE(refused[0].File, dir.filePath("readme.txt"));
        // The hint panel takes drops too.
        refused.clear();
        // The hint panel takes drops as well. Of a text file and a picture, only the picture is
        // added and the text file is refused.
        drop(panel.HintPanel(), {QUrl::fromLocalFile(dir.filePath("readme.txt")),
                                 QUrl::fromLocalFile(dir.filePath("d.bmp"))});
        QVERIFY(WaitAdd(&panel));
        QCOMPARE(panel.List().Count(), 1u);
        QCOMPARE(refused.size(), 1);
        refused.clear();
        drop(panel.View()->viewport(), {QUrl::fromLocalFile(dir.filePath("d.bmp"))});
        QVERIFY(WaitAdd(&panel));
        QCOMPARE(panel.List().Count(), 1u);
        QCOMPARE(refused.size(), 1);  // the duplicate is named, not dropped silently
        QCOMPARE(refused[0].Reason, QStringLiteral("已在列表中"));
    }

    // ---- main window ----
    void formatChangesShowTheRightControls() {
        QTemporaryDir data;
        // A data folder in a fresh temporary folder means the window starts from default settings.
        TFrmConvert w(TDataFolder(data.path().toStdString()), kLanguages);
        auto* type = Child<QComboBox>(&w, "ComboBoxType");
        // Fresh settings keep the pictures' colours.
        QCOMPARE(Child<QComboBox>(&w, "ComboBoxColor")->currentText(),
                 QStringLiteral("True color"));
        // The window is never shown, so isVisible would be false for every child. isHidden reports
        // only widgets that were hidden explicitly, which is what the format rules set.
        auto shown = [&](const char* name) { return !Child<QWidget>(&w, name)->isHidden(); };
        struct Case {
            int format;
            std::vector<const char*> visible, hidden;
        } cases[] = {
            {ofICON,
             {"LabelMaxSize", "ComboBoxCom", "CheckBoxIcoTran", "CheckBoxInOne"},
             {"CheckBoxResize", "LabelQuality", "CheckBoxDelAP"}},
            {ofTIFF,
             {"CheckBoxInOne", "ComboBoxCom", "LabelCompression", "CheckBoxDelAP",
              "CheckBoxResize"},
             {"CheckBoxIcoTran", "ComboBoxPaper"}},
            {ofPDF,
             {"ComboBoxPaper", "SpinEditMargin", "LabelCm", "CheckBoxInOne"},
             {"CheckBoxDelAP", "CheckBoxExif"}},
            {ofPS, {"ComboBoxPaper"}, {"SpinEditMargin"}},
            {ofJPEG, {"LabelQuality", "CheckBoxExif"}, {"CheckBoxInOne", "LabelCompression"}},
            {ofBMP, {}, {"ComboBoxCom", "CheckBoxExif", "CheckBoxDelAP", "CheckBoxInOne"}},
            {ofOriginal, {"CheckBoxExif", "CheckBoxDelAP"}, {"ComboBoxCom"}},
            {ofWEBP,
             {"LabelQuality", "ComboBoxCom", "CheckBoxExif", "CheckBoxDelAP", "CheckBoxInOne"},
             {"LabelCompression", "ComboBoxPaper"}},
            {ofAVIF,
             {"LabelQuality", "ComboBoxCom", "CheckBoxExif", "CheckBoxDelAP"},
             {"CheckBoxInOne", "LabelCompression"}},
        };
        // Each format index in turn must show its own controls and hide the others. The checks
        // name the control that breaks the rule.
        for (const Case& c : cases) {
            type->setCurrentIndex(c.format);
            for (const char* n : c.visible) QVERIFY2(shown(n), n);
            for (const char* n : c.hidden) QVERIFY2(!shown(n), n);
        }
        // ICON switches resizing off; PNG shows it again, unchecked.
        auto* resize = Child<QCheckBox>(&w, "CheckBoxResize");
        resize->setChecked(true);
        // Choosing ICON unchecks resizing, and PNG shows the box again without re-checking it.
        type->setCurrentIndex(ofICON);
        QVERIFY(!resize->isChecked());
        type->setCurrentIndex(ofPNG);
        QVERIFY(shown("CheckBoxResize") && !resize->isChecked());
        // JPEG with black and white: grey and 24-bit, the last one chosen; BMP keeps 24-bit.
        auto* color = Child<QComboBox>(&w, "ComboBoxColor");
        // BMP with colour index 0 and then JPEG leaves a colour list of two items with index 1
        // chosen. Back on BMP the list has eight items and index 7 is chosen. The settings record
        // 7 as well.
        type->setCurrentIndex(ofBMP);
        color->setCurrentIndex(0);
        type->setCurrentIndex(ofJPEG);
        QCOMPARE(color->count(), 2);
        QCOMPARE(color->currentIndex(), 1);
        type->setCurrentIndex(ofBMP);
        QCOMPARE(color->count(), 8);
        QCOMPARE(color->currentIndex(), 7);
        QCOMPARE(w.Settings().ColorIndex, 7);
        // The quality box of JPEG XL: its default, and the lossless item last.
        type->setCurrentIndex(ofJXL);
        auto* quality = Child<QComboBox>(&w, "ComboBoxCom");
        QCOMPARE(quality->currentText(), QStringLiteral("90"));
        QCOMPARE(quality->itemText(quality->count() - 1), QStringLiteral("LOSSLESS"));
    }

    void sizeEffectsAndWatermarkRules() {
        QTemporaryDir data;
        TFrmConvert w(TDataFolder(data.path().toStdString()), kLanguages);
        auto hidden = [&](const char* n) { return Child<QWidget>(&w, n)->isHidden(); };
        Child<QCheckBox>(&w, "CheckBoxRotate")->setChecked(false);
        QVERIFY(hidden("ComboBoxRote"));
        Child<QCheckBox>(&w, "CheckBoxRotate")->setChecked(true);
        QVERIFY(!hidden("ComboBoxRote"));
        Child<QCheckBox>(&w, "CheckBoxResize")->setChecked(true);
        QVERIFY(!hidden("PanelOptinSize"));
        // The scale choice followed by the fit choice shows the fill box and its colour panel. The
        // stretch choice hides them again and sets the settings to rmStretch with ResizeByScale
        // false.
        Child<QRadioButton>(&w, "RadioGroupResizeItem1")->click();
        Child<QRadioButton>(&w, "RadioGroupSizeItem2")->click();  // fit
        QVERIFY(!hidden("CheckBoxFill") && !hidden("PanelColor"));
        Child<QRadioButton>(&w, "RadioGroupSizeItem0")->click();
        QVERIFY(hidden("CheckBoxFill"));
        QCOMPARE(w.Settings().ResizeMode, int(rmStretch));
        QVERIFY(!w.Settings().ResizeByScale);

        // The brightness value box stays hidden until its radio choice is clicked. The settings
        // then follow the box, e.g. 35.
        QVERIFY(hidden("SpinEditBrightValue"));
        Child<QRadioButton>(&w, "RadioGroupBrightItem0")->click();
        QVERIFY(!hidden("SpinEditBrightValue"));
        Child<QSpinBox>(&w, "SpinEditBrightValue")->setValue(35);
        QCOMPARE(w.Settings().BrightnessValue, 35);

        Child<QCheckBox>(&w, "CheckBoxShuiYin")->setChecked(true);
        QVERIFY(!hidden("GroupBoxPos"));
        auto* x = Child<QSpinBox>(&w, "RzSpinEditLR");
        auto* y = Child<QSpinBox>(&w, "RzSpinEditTB");
        // BtnPos1 enables both margins. BtnPos2 disables X and resets it to 0 while keeping Y at
        // 30. BtnPos5 disables both and resets Y, with position 5 stored in the settings.
        Child<QPushButton>(&w, "BtnPos1")->click();
        x->setValue(40);
        y->setValue(30);
        Child<QPushButton>(&w, "BtnPos2")->click();  // top middle: only Y
        QVERIFY(!x->isEnabled() && y->isEnabled());
        QCOMPARE(x->value(), 0);
        QCOMPARE(y->value(), 30);
        Child<QPushButton>(&w, "BtnPos5")->click();
        QVERIFY(!x->isEnabled() && !y->isEnabled());
        QCOMPARE(w.Settings().WatermarkMarginY, 0);
        QCOMPARE(w.Settings().WatermarkPosition, 5);
        Child<QCheckBox>(&w, "CheckBoxShuiYin")->setChecked(false);
        // Unchecking the watermark either hides the group or leaves it unreachable from the
        // window, so either outcome passes.
        QVERIFY(hidden("GroupBoxPos") || !Child<QWidget>(&w, "GroupBoxPos")->isVisibleTo(&w));
    }

    void settingsSurviveCloseAndReopen() {
        QTemporaryDir data;
        const TDataFolder folder(data.path().toStdString());
        {
            TFrmConvert w(folder, kLanguages);
            Child<QComboBox>(&w, "ComboBoxType")->setCurrentIndex(ofJPEG);
            Child<QComboBox>(&w, "ComboBoxCom")->setCurrentIndex(3);
            Child<QCheckBox>(&w, "CheckBoxDPI")->setChecked(true);
            Child<QSpinBox>(&w, "SpinEditDPI")->setValue(150);
            Child<QCheckBox>(&w, "CheckBoxResize")->setChecked(true);
            Child<QSpinBox>(&w, "RzSpinEditScale")->setValue(55);
            Child<QSpinBox>(&w, "RzSpinEditTrans")->setValue(100);
            Child<QComboBox>(&w, "ComboBoxView")->setCurrentIndex(pvResult);
            // Closing writes the settings. The block ends the window before they are read back
            // from the folder.
            w.close();
        }
        ConversionSettings fromIni;
        QVERIFY(LoadSettings(fromIni, folder));
        QCOMPARE(fromIni.OutputFormat, int(ofJPEG));
        QCOMPARE(fromIni.JpegQualityChoice, 3);
        QCOMPARE(fromIni.DpiValue, 150);
        // A new window on the same folder restores every choice. This includes the DPI box being
        // enabled, which follows from its check box being restored.
        TFrmConvert again(folder, kLanguages);
        QCOMPARE(Child<QComboBox>(&again, "ComboBoxType")->currentIndex(), int(ofJPEG));
        QCOMPARE(Child<QComboBox>(&again, "ComboBoxCom")->currentIndex(), 3);
        QVERIFY(Child<QCheckBox>(&again, "CheckBoxDPI")->isChecked());
        QVERIFY(Child<QSpinBox>(&again, "SpinEditDPI")->isEnabled());
        QCOMPARE(Child<QSpinBox>(&again, "SpinEditDPI")->value(), 150);
        QCOMPARE(Child<QSpinBox>(&again, "RzSpinEditScale")->value(), 55);
        QCOMPARE(Child<QSpinBox>(&again, "RzSpinEditTrans")->value(), 100);
        QCOMPARE(Child<QComboBox>(&again, "ComboBoxView")->currentIndex(), int(pvResult));
    }

    void previewFollowsSelectionAndOptions() {
        QTemporaryDir data;
        WriteBmp(data.filePath("in/p.bmp"), 120, 60);
        TFrmConvert w(TDataFolder(data.path().toStdString()), kLanguages);
        w.show();
        // A row's preview is built only for the result view, after the row is selected. QTRY waits
        // until the window is no longer busy and holds an image.
        w.SourceList()->AddSourceFiles({fs::path(data.filePath("in/p.bmp").toStdString())}, 0,
                                       false);
        QVERIFY(WaitAdd(w.SourceList()));
        Child<QComboBox>(&w, "ComboBoxView")->setCurrentIndex(pvResult);
        QSignalSpy updated(&w, &TFrmConvert::PreviewUpdated);
        w.SourceList()->View()->topLevelItem(0)->setSelected(true);
        QTRY_VERIFY(!w.PreviewBusy() && !w.PreviewImage().isNull());
        QCOMPARE(w.PreviewImage().size(), QSize(120, 60));
        QCOMPARE(w.OutputSizeText(), QStringLiteral("Size: 120x60"));
        // The built preview is stored with the row entry, not only in the window.
        QVERIFY(w.SourceList()->List().Row(0).Entry.Preview);  // kept with the row
        Child<QCheckBox>(&w, "CheckBoxRotate")->setChecked(true);
        Child<QComboBox>(&w, "ComboBoxRote")->setCurrentIndex(rcClockwise90);
        // Turning 90° clockwise swaps the sides, so 120x60 becomes 60x120, and the size text
        // follows.
        QTRY_VERIFY(!w.PreviewBusy() && w.PreviewImage().size() == QSize(60, 120));
        QCOMPARE(w.OutputSizeText(), QStringLiteral("Size: 60x120"));
        // With no preview view chosen, the image is cleared.
        Child<QComboBox>(&w, "ComboBoxView")->setCurrentIndex(pvNone);
        QTRY_VERIFY(!w.PreviewBusy() && w.PreviewImage().isNull());
        w.close();
    }

    void languageSwitchKeepsSelections() {
        QTemporaryDir data;
        TFrmConvert w(TDataFolder(data.path().toStdString()), kLanguages);
        w.ApplyLanguage(kChineseLanguage);
        auto* view = Child<QComboBox>(&w, "ComboBoxView");
        auto* rote = Child<QComboBox>(&w, "ComboBoxRote");
        auto* type = Child<QComboBox>(&w, "ComboBoxType");
        view->setCurrentIndex(1);
        rote->setCurrentIndex(2);
        type->setCurrentIndex(ofOriginal);
        Child<QComboBox>(&w, "ComboBoxColor")->setCurrentIndex(0);
        // Switching language rebuilds the combo texts but keeps every current index. The count
        // line and the size label are retranslated as well.
        w.ApplyLanguage("English");
        QCOMPARE(view->currentIndex(), 1);
        QCOMPARE(view->itemText(1), QStringLiteral("Result"));
        QCOMPARE(rote->currentIndex(), 2);
        QCOMPARE(type->itemText(0), QStringLiteral("Original format"));
        QCOMPARE(type->currentIndex(), int(ofOriginal));
        QCOMPARE(Child<QComboBox>(&w, "ComboBoxColor")->currentText(),
                 QStringLiteral("Black & White"));
        QCOMPARE(Child<QPushButton>(&w, "BtnAdd")->text(), QStringLiteral("Add images"));
        QVERIFY(Child<QLabel>(&w, "LabelOutputSize")->text().startsWith("Size:"));
        QCOMPARE(w.SourceList()->CountLine()->text(), QStringLiteral("0 files, 0 selected"));
        w.ApplyLanguage(kChineseLanguage);
        QCOMPARE(Child<QComboBox>(&w, "ComboBoxColor")->currentText(), QStringLiteral("黑白"));
        QCOMPARE(type->itemText(0), QStringLiteral("原始格式"));
    }

    void startChecksListAndFolderFirst() {
        QTemporaryDir data;
        TFrmConvert w(TDataFolder(data.path().toStdString()), kLanguages);
        QStringList messages;
        // Message and question hooks record texts instead of showing boxes. The save-options hook
        // declines, so no run can start in this test.
        w.MessageHook = [&](const QString& t, const QString&) { messages << t; };
        bool asked = false;
        w.SaveOptionsHook = [&](QString&, bool&, bool&) { return asked = true, false; };
        w.StartConversion();
        QCOMPARE(
            messages.value(0),
            QStringLiteral("Please add the source files to convert first."));  // English by default
        WriteBmp(data.filePath("in/p.bmp"), 10, 10);
        w.AddPaths({data.filePath("in/p.bmp")});
        QVERIFY(WaitAdd(w.SourceList()));
        // A folder that does not exist is offered for creation; declined, nothing starts.
        const QString missing = data.filePath("missing/deeper");
        QStringList questions;
        bool create = false;
        // The hook records the question and then returns the current value of create.
        w.QuestionHook = [&](const QString& t, const QString&) { return questions << t, create; };
        Child<QComboBox>(&w, "ComboBoxPath")->setEditText(missing);
        // Checks run in order: an empty list first, then the output folder. A missing absolute
        // folder leads to one question. Declining makes no folder, does not reach the save-options
        // step and adds no message.
        w.StartConversion();
        QCOMPARE(questions.size(), 1);
        QVERIFY(questions[0].startsWith(missing + "\n"));
        QVERIFY(!QFileInfo::exists(missing));
        QVERIFY(!asked);
        QCOMPARE(messages.size(), 1);
        // A relative name cannot be made into a folder: refused as before, without a question.
        Child<QComboBox>(&w, "ComboBoxPath")->setEditText("relative/out");
        // A relative folder gets the not-exists message and no question.
        w.StartConversion();
        QCOMPARE(messages.value(1), QStringLiteral("relative/out\nThe folder does not exist. "
                                                   "Please choose a suitable output folder."));
        QCOMPARE(questions.size(), 1);
        // Accepted: the folder is made and the start goes on to the output dialog.
        create = true;
        Child<QComboBox>(&w, "ComboBoxPath")->setEditText(missing);
        // When creation is accepted the folder is made and the save-options step is reached.
        // Declining there means nothing runs.
        w.StartConversion();
        QVERIFY(QFileInfo(missing).isDir());
        QVERIFY(asked);  // the dialog was closed without confirming: nothing runs
        QVERIFY(!w.Running());
    }

    void runFromTheWindowMatchesTheCommandLine() {
        QTemporaryDir data;
        for (int i = 0; i < 3; ++i)
            WriteBmp(data.filePath(QString("in/s%1.bmp").arg(i)), 90 + i, 50, i * 40);
        const QString out = data.filePath("out"), cliOut = data.filePath("cli");
        QDir().mkpath(out);
        QDir().mkpath(cliOut);
        const TDataFolder folder(data.filePath("dd").toStdString());
        {
            TFrmConvert w(folder, kLanguages);
            w.AddPaths({data.filePath("in")});
            QVERIFY(WaitAdd(w.SourceList()));
            QCOMPARE(w.SourceList()->List().Count(), 3u);
            Child<QComboBox>(&w, "ComboBoxType")->setCurrentIndex(ofPNG);
            // Grey output with resizing to 50% means both the colour conversion and the scaling
            // must match between the window and the command line.
            Child<QComboBox>(&w, "ComboBoxColor")->setCurrentIndex(1);  // grey
            Child<QCheckBox>(&w, "CheckBoxResize")->setChecked(true);
            Child<QSpinBox>(&w, "RzSpinEditScale")->setValue(50);
            Child<QComboBox>(&w, "ComboBoxPath")->setEditText(out);
            w.SaveOptionsHook = [](QString&, bool&, bool&) { return true; };
            RunOutcome seen;
            w.EndMessageHook = [&](const RunOutcome& o) { seen = o; };
            QSignalSpy done(&w, &TFrmConvert::RunFinished);
            w.StartConversion();
            QVERIFY(w.Running());
            // The left panel is disabled while the run lasts and enabled again once RunFinished
            // arrives.
            QVERIFY(!Child<QWidget>(&w, "PanelLeft")->isEnabled());
            QVERIFY(done.wait(30000));
            QVERIFY(Child<QWidget>(&w, "PanelLeft")->isEnabled());
            QCOMPARE(seen.Outputs.size(), size_t(3));
            // The output folder used becomes the first entry of the folder history.
            QCOMPARE(QString::fromStdString(w.History().Items.front()), out);
            w.close();  // writes Convert.ini
        }
        const QString cli = QStringLiteral(QM_CLI_PATH);
        // The skip comes after the window half, so the window run is still checked when the
        // command-line program is not built.
        if (cli.isEmpty()) QSKIP("quillmark-cli is not built");
        QProcess p;
        // The command line reads the Convert.ini the window wrote on close and converts the same
        // input folder into its own folder. Each output must then match byte for byte.
        p.start(cli, {"--settings", QString::fromStdString(folder.ConvertIni().string()), "-q",
                      "-o", cliOut, data.filePath("in")});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        for (int i = 0; i < 3; ++i) {
            const QString name = QString("s%1.png").arg(i);
            const QByteArray a = ReadAll(out + "/" + name), b = ReadAll(cliOut + "/" + name);
            QVERIFY2(!a.isEmpty(), qPrintable(name));
            QCOMPARE(a, b);
        }
    }

    void failedFilesAreListedWithTheirReasons() {
        QTemporaryDir data;
        WriteBmp(data.filePath("in/good.bmp"), 20, 10);
        QFile bad(data.filePath("in/broken.bmp"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        // The first 40 bytes of a good BMP make a file with a header and no pixel data.
        bad.write(ReadAll(data.filePath("in/good.bmp")).left(40));  // a header and no pixels
        bad.close();
        const QString out = data.filePath("out");
        QDir().mkpath(out);
        TFrmConvert w(TDataFolder(data.filePath("dd").toStdString()), kLanguages);
        w.SourceList()->AddSourceFiles({fs::path(data.filePath("in/good.bmp").toStdString())}, 0,
                                       false);
        QVERIFY(WaitAdd(w.SourceList()));
        // The file breaks after it was listed.
        QVERIFY(QFile::copy(data.filePath("in/good.bmp"), data.filePath("in/later.bmp")));
        w.SourceList()->AddSourceFiles({fs::path(data.filePath("in/later.bmp").toStdString())}, 0,
                                       false);
        QVERIFY(WaitAdd(w.SourceList()));
        QVERIFY(QFile::remove(data.filePath("in/later.bmp")));
        // later.bmp was listed while it was readable and is only then swapped for the broken file.
        // The run, not the add, has to catch it.
        QVERIFY(QFile::rename(data.filePath("in/broken.bmp"), data.filePath("in/later.bmp")));
        Child<QComboBox>(&w, "ComboBoxPath")->setEditText(out);
        w.SaveOptionsHook = [](QString&, bool&, bool&) { return true; };
        QString text, caption;
        w.MessageHook = [&](const QString& t, const QString& c) { text = t, caption = c; };
        QSignalSpy done(&w, &TFrmConvert::RunFinished);
        w.StartConversion();
        QVERIFY(done.wait(30000));
        QCOMPARE(w.LastOutcome().Failures.size(), size_t(1));
        const std::string reason = w.LastOutcome().Failures[0].Reason;
        QVERIFY(!reason.empty());
        QCOMPARE(caption, QStringLiteral("Error"));
        // The message has a heading line and one line per failed file. That line starts with the
        // path and ends with the converter's reason.
        const QStringList lines = text.split('\n');
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QStringLiteral("These files could not be converted:"));
        QVERIFY2(lines[1].startsWith(data.filePath("in/later.bmp")), qPrintable(lines[1]));
        QVERIFY2(lines[1].endsWith(QString::fromStdString(reason)), qPrintable(lines[1]));
    }

    void cancelEndsTheRunWithoutPartialFiles() {
        QTemporaryDir data;
        for (int i = 0; i < 40; ++i)
            WriteBmp(data.filePath(QString("in/s%1.bmp").arg(i, 2, 10, QChar('0'))), 400, 300, i);
        const QString out = data.filePath("out");
        QDir().mkpath(out);
        TFrmConvert w(TDataFolder(data.filePath("dd").toStdString()), kLanguages);
        w.AddPaths({data.filePath("in")});
        QVERIFY(WaitAdd(w.SourceList()));
        Child<QComboBox>(&w, "ComboBoxType")->setCurrentIndex(ofBMP);
        Child<QComboBox>(&w, "ComboBoxPath")->setEditText(out);
        w.SaveOptionsHook = [](QString&, bool&, bool&) { return true; };
        QStringList messages;
        w.MessageHook = [&](const QString& t, const QString&) { messages << t; };
        QSignalSpy done(&w, &TFrmConvert::RunFinished);
        w.StartConversion();
        // Cancelling right after the start must still end the run with the Cancelled flag and one
        // message. Fewer than 40 files are written, and each of them loads.
        w.RequestCancel();
        QVERIFY(done.wait(30000));
        QVERIFY(w.LastOutcome().Cancelled);
        QCOMPARE(messages.value(0), QStringLiteral("The conversion was canceled."));
        const QStringList written = QDir(out).entryList(QDir::Files | QDir::Hidden);
        QVERIFY(written.size() < 40);
        for (const QString& f : written) {  // every file there is complete
            TImageIO io;
            QVERIFY2(io.LoadImage(fs::path((out + "/" + f).toStdString())), qPrintable(f));
        }
    }

    void cancelQuestionHoldsTheRunAndNoResumes() {
        QTemporaryDir data;
        const QString out = data.filePath("out");
        const int n = 60;
        TFrmConvert w(TDataFolder(data.filePath("dd").toStdString()), kLanguages);
        QStringList messages;
        w.MessageHook = [&](const QString& t, const QString&) { messages << t; };
        RunOutcome seen;
        w.EndMessageHook = [&](const RunOutcome& o) { seen = o; };
        QSignalSpy done(&w, &TFrmConvert::RunFinished);
        StartLongRun(w, data, n, out);
        bool asked = false;
        OnNextModal([&](QWidget* box) {
            auto* mb = qobject_cast<QMessageBox*>(box);
            QVERIFY(mb);
            // While the question box is open the run is paused. After 500 ms for entries already
            // in work to land, a further second must add no files.
            QVERIFY(w.RunPaused());
            // The entries already in work may still land; after that nothing more is written.
            QTest::qWait(500);
            const int held = CountFiles(out);
            QTest::qWait(1000);
            QCOMPARE(CountFiles(out), held);
            QVERIFY(held < n);
            asked = true;
            // Answering No resumes the run. It must go on to all n outputs, with no message and
            // without the Cancelled flag.
            mb->button(QMessageBox::No)->click();
        });
        Child<QPushButton>(&w, "BtnCancel")->click();
        QVERIFY(asked);
        QVERIFY(!w.RunPaused());
        QVERIFY(done.wait(60000));
        QVERIFY(!w.LastOutcome().Cancelled);  // "No" let the run go on to its end
        QCOMPARE(static_cast<int>(seen.Outputs.size()), n);
        QCOMPARE(CountFiles(out), n);
        QVERIFY(messages.isEmpty());
    }

    void closingDuringARunStopsItThenCloses() {
        QTemporaryDir data;
        const QString out = data.filePath("out");
        const int n = 60;
        const TDataFolder folder(data.filePath("dd").toStdString());
        TFrmConvert w(folder, kLanguages);
        w.show();
        QStringList messages;
        w.MessageHook = [&](const QString& t, const QString&) { messages << t; };
        bool ended = false;
        w.EndMessageHook = [&](const RunOutcome&) { ended = true; };
        QSignalSpy closed(&w, &TFrmConvert::Closed);
        StartLongRun(w, data, n, out);

        // "No": the window stays and the run goes on.
        OnNextModal([](QWidget* box) {
            qobject_cast<QMessageBox*>(box)->button(QMessageBox::No)->click();
        });
        // With No the close is refused, so close() returns false and the window stays with its run
        // going.
        QVERIFY(!w.close());
        QVERIFY(w.isVisible() && w.Running());

        // "Yes": the run stops, then the window closes by itself, with nothing to report.
        OnNextModal([](QWidget* box) {
            qobject_cast<QMessageBox*>(box)->button(QMessageBox::Yes)->click();
        });
        // With Yes the run stops first and the window closes by itself later, emitting Closed. No
        // message, end message, modal box or visible top-level window may remain.
        w.close();
        QVERIFY(closed.wait(60000));
        QVERIFY(!w.Running());
        QVERIFY(!w.isVisible());
        QVERIFY(w.LastOutcome().Cancelled);
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join('|')));
        QVERIFY(!ended);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        for (QWidget* top : QApplication::topLevelWidgets())
            QVERIFY2(!top->isVisible(), top->metaObject()->className());
        QVERIFY(CountFiles(out) < n);
        CheckAllComplete(out);
        // The settings file is written on this way out as well.
        QVERIFY(fs::exists(folder.ConvertIni()));  // the settings were kept on the way out
    }

    void secondStartHandsItsFilesOver() {
        QTemporaryDir dir;
        WriteBmp(dir.filePath("x.bmp"), 4, 4);
        // The process id keeps the name apart from other test runs on the same machine.
        const QString name =
            "qm-test-instance-" + QString::number(QCoreApplication::applicationPid());
        TSingleInstance first(name), second(name);
        QVERIFY(first.TryLock());
        QVERIFY(!second.TryLock());
        // While nobody listens, a hand-over fails. Once the first instance listens, the second
        // passes its names, and those that do not exist are dropped before delivery.
        QVERIFY(!second.HandOver({dir.filePath("x.bmp")}));  // nobody listens yet
        QList<QStringList> received;
        QVERIFY(first.Listen([&](const QStringList& files) { received << files; }));
        QVERIFY(second.HandOver({dir.filePath("x.bmp"), dir.filePath("missing.bmp")}));
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received[0],
                 QStringList{dir.filePath("x.bmp")});  // names that do not exist are left out
    }

    // ---- languages, launches, error lists, About, drops ----
    void languagesTranslateQtsTextsOursAndCounts() {
        QTemporaryDir data;
        WriteBmp(data.filePath("one.bmp"), 8, 8);
        WriteBmp(data.filePath("two.bmp"), 8, 8);
        TFrmConvert w(TDataFolder(data.filePath("dd").toStdString()), kLanguages);
        // A fresh message box each time shows the toolkit's own button text in the current
        // language.
        auto yesText = [] {
            QMessageBox box(QMessageBox::Question, "t", "x", QMessageBox::Yes | QMessageBox::No);
            return box.button(QMessageBox::Yes)->text();
        };
        // Chinese: Qt's own buttons and file dialog are Chinese as well.
        w.ApplyLanguage(kChineseLanguage);
        // Chinese also loads the toolkit's translations. A non-native file dialog must then show
        // at least three Chinese texts.
        QVERIFY(ToolkitTranslationsLoaded());
        QVERIFY2(!WithChinese({yesText()}).isEmpty(), qPrintable(yesText()));
        {
            QFileDialog dlg(nullptr, "t", data.path());
            dlg.setOption(QFileDialog::DontUseNativeDialog);
            QVERIFY2(WithChinese(ShownTexts(&dlg)).size() >= 3,
                     qPrintable(ShownTexts(&dlg).join('|')));
        }
        auto* lug = Child<QMenu>(&w, "PopupMenuLug");
        QCOMPARE(lug->title(), QStringLiteral("语言"));
        QCOMPARE(Child<QAction>(&w, "PM_Chinese")->text(), QStringLiteral("中文"));
        QCOMPARE(Child<QAction>(&w, "PM_English")->text(), QStringLiteral("英语 (English)"));

        // English: no Chinese left anywhere but in the name of the Chinese language.
        w.ApplyLanguage("English");
        // English unloads them again, and the Yes button reads "&Yes". Apart from the PM_Chinese
        // action, no text in the window may contain Chinese.
        QVERIFY(!ToolkitTranslationsLoaded());
        QCOMPARE(yesText(), QStringLiteral("&Yes"));
        QCOMPARE(lug->title(), QStringLiteral("Language"));
        QCOMPARE(Child<QAction>(&w, "PM_Chinese")->text(), QStringLiteral("Chinese (中文)"));
        QCOMPARE(Child<QAction>(&w, "PM_English")->text(), QStringLiteral("English"));
        QCOMPARE(WithChinese(ShownTexts(&w, {"PM_Chinese"})), QStringList());
        {
            TFrmSaveMsg save(nullptr, Msg(MS_Info), Msg(MS_SaveTo), data.path());
            TFrmMultiSel pages(nullptr, 1, 3);
            TFrmEndMsg end(nullptr, Msg(MS_Info), Msg(MS_Succeed), data.path(), 1, QString());
            TFrmErrorList errors(nullptr, Msg(MS_Error), Msg(MS_Fail), {{"a.bmp", Msg(MS_NoFile)}});
            TFrmAbout about(nullptr);
            TFrmTextWatermark editor(nullptr, "Edit text watermark", 200, 50,
                                     fs::path(data.filePath("Wobj.w").toStdString()));
            // Each dialog built after the switch is checked for stray Chinese, and the message
            // names the dialog and the offending texts.
            for (QWidget* d :
                 std::initializer_list<QWidget*>{&save, &pages, &end, &errors, &about, &editor})
                QVERIFY2(WithChinese(ShownTexts(d)).isEmpty(),
                         qPrintable(d->objectName() + ": " + WithChinese(ShownTexts(d)).join('|')));
        }
        // The count line speaks of one file in the singular.
        w.AddPaths({data.filePath("one.bmp")});
        QVERIFY(WaitAdd(w.SourceList()));
        // English uses the singular for one file. Switching back retranslates the line that is
        // already shown.
        QCOMPARE(w.SourceList()->CountLine()->text(), QStringLiteral("1 file, 0 selected"));
        w.AddPaths({data.filePath("two.bmp")});
        QVERIFY(WaitAdd(w.SourceList()));
        QCOMPARE(w.SourceList()->CountLine()->text(), QStringLiteral("2 files, 0 selected"));
        w.ApplyLanguage(kChineseLanguage);
        QCOMPARE(w.SourceList()->CountLine()->text(), QStringLiteral("共 2 个，选择 0 个"));
    }

    void helpAndFolderLaunchesReportTheirFailures() {
        QTemporaryDir data;
        TFrmConvert w(TDataFolder(data.filePath("dd").toStdString()), kLanguages);
        QStringList reports;
        w.MessageHook = [&](const QString& t, const QString&) { reports << t; };
        QList<QUrl> opened;
        // Returning false makes every URL launch fail. The window must then report the failure
        // with the help page's path.
        OpenUrlHook() = [&](const QUrl& u) {
            opened << u;
            return false;  // no viewer on this desktop
        };
        for (const std::string& lang : {std::string("English"), std::string(kChineseLanguage)}) {
            w.ApplyLanguage(lang);
            Child<QAction>(&w, "PM_Help")->trigger();
            QVERIFY(!opened.isEmpty() && opened.last().isLocalFile());
            const QString page = opened.last().toLocalFile();
            // The help page is named after the language, so English opens English.html, and the
            // file must exist.
            QCOMPARE(QFileInfo(page).fileName(), QString::fromStdString(lang) + ".html");
            QVERIFY(QFileInfo(page).isFile());
            QCOMPARE(reports.last(), Msg(MS_HelpFail) + "\n" + page);  // the page's path is shown
        }
        // A language without its own page gets the English one.
        const fs::path fallback = TDataFolder(data.filePath("dd").toStdString())
                                      .FindHelpPage("Klingon", {kLanguages.parent_path() / "Help"});
        QCOMPARE(fallback.filename().string(), std::string("English.html"));
        OpenUrlHook() = nullptr;

        // "Open output folder" and the completion dialog's "Open folder" with no file manager.
        OpenTargetHook() = [](const TOpenTarget&) { return false; };
        Child<QComboBox>(&w, "ComboBoxPath")->setEditText(data.path());
        Child<QPushButton>(&w, "BtnOpenDFolder")->click();
        QCOMPARE(reports.last(), Msg(MS_OpenFail) + "\n" + data.path());
        TFrmEndMsg end(nullptr, Msg(MS_Info), Msg(MS_Succeed), data.path(), 1, QString());
        QString shown;
        OnNextModal([&](QWidget* d) {
            auto* box = qobject_cast<QMessageBox*>(d);
            QVERIFY(box);
            shown = box->text();
            box->accept();
        });
        Child<QPushButton>(&end, "BtnOpen")->click();
        QTRY_COMPARE(shown, Msg(MS_OpenFail) + "\n" + data.path());
        OpenTargetHook() = nullptr;
    }

    void errorListNamesReasonsAndCanBeCopiedAndSaved() {
        // The converter's fixed reasons in the user's language, with plural forms.
        struct Case {
            std::string Language, Reason;
            QString Shown;
        };
        // Known reasons are translated, keeping their numbers, e.g. page 3 and 1 page. English
        // keeps singular and plural as given. A reason the table does not know, like the BMP one,
        // passes through unchanged.
        const Case cases[] = {
            {kChineseLanguage, "no such file", QStringLiteral("文件不存在")},
            {kChineseLanguage, "page 3 asked for, but the file has 1 page",
             QStringLiteral("需要第 3 页，但文件只有 1 页")},
            {"English", "page 3 asked for, but the file has 1 page",
             "page 3 asked for, but the file has 1 page"},
            {"English", "page 4 asked for, but the file has 3 pages",
             "page 4 asked for, but the file has 3 pages"},
            {"English", "the file cannot be written", "the file cannot be written"},
            {kChineseLanguage, "the file cannot be written", QStringLiteral("无法写入文件")},
            {kChineseLanguage, "BMP: RLE8 run past end of row 12",
             "BMP: RLE8 run past end of row 12"},
        };
        for (const Case& c : cases) {
            SelectLanguage(c.Language);
            QCOMPARE(FailureReason(c.Reason), c.Shown);
        }
        SelectLanguage(kChineseLanguage);

        QTemporaryDir data;
        const QString longName = data.filePath(QString(40, 'd') + "/" + QString(60, 'e') + "/" +
                                               QString(80, 'f') + ".jpg");
        TFrmErrorList dlg(
            nullptr, Msg(MS_Error), Msg(MS_Fail) + ":",
            {{longName, "JPEG: the data ends early"}, {"/x/short.png", Msg(MS_NoFile)}});
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // Each row becomes "path<TAB>reason" on its own line under the heading, with a trailing
        // newline. The copy and the saved file must give this exact text.
        const QString expected = Msg(MS_Fail) + ":\n" + longName +
                                 "\tJPEG: the data ends early\n/x/short.png\t" + Msg(MS_NoFile) +
                                 "\n";
        QCOMPARE(dlg.Text(), expected);
        // A table, wide enough that long names are not wrapped into a narrow column.
        QCOMPARE(dlg.List()->topLevelItemCount(), 2);
        // The dialog must be at least 700 px wide, with the name column at least half of that, so
        // long paths are not squeezed.
        QVERIFY(dlg.width() >= 700);
        QVERIFY(dlg.List()->columnWidth(0) >= dlg.width() / 2);
        dlg.CopyList();
        QCOMPARE(QApplication::clipboard()->text(), expected);
        QVERIFY(dlg.SaveList(data.filePath("errors.txt")));
        QCOMPARE(QString::fromUtf8(ReadAll(data.filePath("errors.txt"))), expected);
        // Saving into a folder that does not exist returns false and shows a box, which this
        // handler accepts.
        OnNextModal([](QWidget* d) { static_cast<QDialog*>(d)->accept(); });
        QVERIFY(!dlg.SaveList(data.filePath("no/such/folder/errors.txt")));
    }

    void missingSourcesAreMarkedAndListedAfterTheRun() {
        QTemporaryDir data;
        WriteBmp(data.filePath("in/keep.bmp"), 10, 10);
        WriteBmp(data.filePath("in/gone.bmp"), 10, 10);
        const QString out = data.filePath("out");
        QDir().mkpath(out);
        TFrmConvert w(TDataFolder(data.filePath("dd").toStdString()), kLanguages);
        w.ApplyLanguage(kChineseLanguage);
        w.AddPaths({data.filePath("in")});
        QVERIFY(WaitAdd(w.SourceList()));
        TSourceListPanel* list = w.SourceList();
        // MarkMissingRows returns how many rows are missing now: 0 before the removal and 1 after
        // it.
        QCOMPARE(list->MarkMissingRows(), 0);
        QVERIFY(QFile::remove(data.filePath("in/gone.bmp")));
        QCOMPARE(list->MarkMissingRows(), 1);
        // The row order is not fixed by this test, so the row of gone.bmp is found by its name.
        const int goneRow = list->View()->topLevelItem(0)->text(0) == "gone.bmp" ? 0 : 1;
        QVERIFY(list->RowMissing(static_cast<size_t>(goneRow)));
        QVERIFY(!list->RowMissing(static_cast<size_t>(1 - goneRow)));
        // A missing row shows the reason in place of its size, while the other row keeps its
        // "10x10" text.
        QCOMPARE(list->View()->topLevelItem(goneRow)->text(1), QStringLiteral("文件不存在"));
        QVERIFY(list->View()->topLevelItem(1 - goneRow)->text(1).startsWith("10x10"));
        // The run names the missing source with the reason in the user's language.
        Child<QComboBox>(&w, "ComboBoxPath")->setEditText(out);
        w.SaveOptionsHook = [](QString&, bool&, bool&) { return true; };
        QString text;
        w.MessageHook = [&](const QString& t, const QString&) { text = t; };
        QSignalSpy done(&w, &TFrmConvert::RunFinished);
        w.StartConversion();
        QVERIFY(done.wait(30000));
        // The run's message names the missing source after the failure heading, then an em dash
        // and the reason in Chinese.
        QCOMPARE(text, Msg(MS_Fail) + ":\n" + data.filePath("in/gone.bmp") +
                           QStringLiteral("  \u2014 文件不存在"));
        // A file that comes back loses its mark.
        WriteBmp(data.filePath("in/gone.bmp"), 10, 10);
        // Once the file is back, marking again finds nothing and restores the size text.
        QCOMPARE(list->MarkMissingRows(), 0);
        QVERIFY(list->View()->topLevelItem(goneRow)->text(1).startsWith("10x10"));
    }

    void aboutBoxNamesVersionAndLibraries() {
        SelectLanguage("English");
        TFrmAbout about(nullptr);
        QCOMPARE(Child<QLabel>(&about, "LabelVersion")->text(), QStringLiteral("Version 7.2.0.0"));
        QMap<QString, QStringList> libs;
        for (int i = 0; i < about.Libraries()->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* it = about.Libraries()->topLevelItem(i);
            // Each library row maps to its version and one more non-empty column. The version must
            // start with digits, a dot and digits.
            libs[it->text(0)] = {it->text(1), it->text(2)};
        }
        for (const char* name :
             {"libjpeg-turbo", "libpng", "zlib", "libdeflate", "OpenJPEG", "libwebp", "libheif",
              "libavif", "libjxl", "LibRaw", "Little CMS", "Qt"}) {
            QVERIFY2(libs.contains(name), name);
            QVERIFY2(QRegularExpression("^\\d+\\.\\d+").match(libs[name][0]).hasMatch(),
                     qPrintable(libs[name][0]));
            QVERIFY2(!libs[name][1].isEmpty(), name);
        }
        // The toolkit's row must show the version of the toolkit actually loaded at run time.
        QCOMPARE(libs["Qt"][0], QString::fromLatin1(qVersion()));
        // The About box is in the main menu.
        QTemporaryDir data;
        TFrmConvert w(TDataFolder(data.filePath("dd").toStdString()), kLanguages);
        bool shown = false;
        OnNextModal([&](QWidget* d) {
            shown = qobject_cast<TFrmAbout*>(d) != nullptr;
            static_cast<QDialog*>(d)->accept();
        });
        // The menu action opens the About box as a modal dialog. The handler checks its type and
        // closes it.
        Child<QAction>(&w, "PM_About")->trigger();
        QVERIFY(shown);
    }

    void droppingFilesAndFoldersOntoTheWindowsList() {
        QTemporaryDir data;
        WriteBmp(data.filePath("loose.bmp"), 30, 20);
        WriteBmp(data.filePath("folder/c.bmp"), 12, 12);
        WriteBmp(data.filePath("folder/sub/b.bmp"), 16, 8);
        QFile txt(data.filePath(
            "folder/notes.txt"));  // not an image: a folder's other files are passed over
        QVERIFY(txt.open(QIODevice::WriteOnly));
        txt.close();
        TFrmConvert w(TDataFolder(data.filePath("dd").toStdString()), kLanguages);
        w.ApplyLanguage(kChineseLanguage);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QList<TErrorRow> refused;
        w.SourceList()->RejectedHook = [&](const QList<TErrorRow>& rows) { refused = rows; };
        // Addresses that are not local files are not taken.
        Drop(w.SourceList()->View()->viewport(), {QUrl("https://example.invalid/a.png")}, false);
        // The empty list shows its hint panel, which takes the drop.
        QVERIFY(w.SourceList()->HintPanel()->isVisible());
        // Dropping a file and a folder adds the loose file, then the folder's pictures and those
        // of its sub-folder. The text file in the folder is passed over without being refused.
        Drop(w.SourceList()->HintPanel(), {QUrl::fromLocalFile(data.filePath("loose.bmp")),
                                           QUrl::fromLocalFile(data.filePath("folder"))});
        QVERIFY(WaitAdd(w.SourceList()));
        QTreeWidget* view = w.SourceList()->View();
        QStringList rows;
        for (int i = 0; i < view->topLevelItemCount(); ++i)
            rows << view->topLevelItem(i)->text(0) + "|" + view->topLevelItem(i)->text(1) + "|" +
                        QDir::fromNativeSeparators(view->topLevelItem(i)->text(2));
        const QString root = data.path();
        // Each row shows name, size text and folder with a trailing slash. Separators are made
        // uniform before comparing.
        QCOMPARE(rows, (QStringList{"loose.bmp|30x20  24bit|" + root + "/",
                                    "c.bmp|12x12  24bit|" + root + "/folder/",
                                    "b.bmp|16x8  24bit|" + root + "/folder/sub/"}));
        QVERIFY(refused.isEmpty());
        QCOMPARE(w.SourceList()->CountLine()->text(), QStringLiteral("共 3 个，选择 0 个"));
        // A second drop on the list itself: the new file joins, the one listed already is named.
        WriteBmp(data.filePath("late.bmp"), 4, 4);
        // The new file is added at the end, as row 3, and the file already listed is named as
        // refused.
        Drop(view->viewport(), {QUrl::fromLocalFile(data.filePath("late.bmp")),
                                QUrl::fromLocalFile(data.filePath("loose.bmp"))});
        QVERIFY(WaitAdd(w.SourceList()));
        QCOMPARE(view->topLevelItemCount(), 4);
        QCOMPARE(view->topLevelItem(3)->text(0), QStringLiteral("late.bmp"));
        QCOMPARE(refused.size(), 1);
        QCOMPARE(refused[0].File, data.filePath("loose.bmp"));
    }

    void frameResizesFromEveryEdgeMaximisesAndGrowsThePreview() {
        QTemporaryDir data;
        TFrmConvert w(TDataFolder(data.filePath("dd").toStdString()), kLanguages);
        w.ApplyLanguage("English");
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto* edges = w.findChild<TFrameEdges*>();
        QVERIFY(edges);
        const int W = w.width(), H = w.height();
        struct Case {
            QPoint At;
            Qt::Edges Want;
        };
        const Case cases[] = {
            {{0, 0}, Qt::LeftEdge | Qt::TopEdge},
            {{W - 1, 0}, Qt::RightEdge | Qt::TopEdge},
            {{0, H - 1}, Qt::LeftEdge | Qt::BottomEdge},
            {{W - 1, H - 1}, Qt::RightEdge | Qt::BottomEdge},
            {{2, H / 2}, Qt::LeftEdge},
            {{W - 3, H / 2}, Qt::RightEdge},
            {{W / 2, 1}, Qt::TopEdge},
            {{W / 2, H - 2}, Qt::BottomEdge},
            {{W / 2, H / 2}, Qt::Edges()},
            {{W / 2, 20}, Qt::Edges()},
        };
        // The corners give two edges and points within a few pixels of a side give one. The
        // middle, and a point 20 px down at mid-width, give none.
        for (const Case& c : cases) QCOMPARE(edges->EdgesAt(c.At), c.Want);
        // The small dialogs keep their size; the error list may grow.
        TFrmSaveMsg save(nullptr, Msg(MS_Info), Msg(MS_SaveTo), data.path());
        // The save dialog cannot be resized from its corner, while the error list can.
        QCOMPARE(save.Edges()->EdgesAt({0, 0}), Qt::Edges());
        TFrmErrorList errors(nullptr, Msg(MS_Error), Msg(MS_Fail), {});
        QCOMPARE(errors.Edges()->EdgesAt({0, 0}), Qt::LeftEdge | Qt::TopEdge);

        // A taller window gives the preview the height; the option pages keep theirs.
        auto* preview = Child<QWidget>(&w, "ImagePrev");
        auto* tabs = Child<QWidget>(&w, "PanelOptions");
        const int previewHeight = preview->height(), tabsHeight = tabs->height();
        // All extra height goes to the preview (+200 px), while the option pages keep their
        // height.
        w.resize(W + 100, H + 200);
        QTRY_COMPARE(preview->height(), previewHeight + 200);
        QCOMPARE(tabs->height(), tabsHeight);

        // The maximise button and a double click on the title maximise and restore.
        auto* max = Child<QPushButton>(&w, "BtnSysMaxSize");
        QCOMPARE(max->toolTip(), QStringLiteral("Maximize"));
        max->click();
        QTRY_VERIFY(w.windowState() & Qt::WindowMaximized);
        QCOMPARE(max->toolTip(), QStringLiteral("Restore"));
        // A maximised window has no resize edges. Its maximise button tooltip switches between
        // Maximize and Restore.
        QCOMPARE(edges->EdgesAt({0, 0}), Qt::Edges());  // a maximised window has no edges to pull
        // Double-clicking the title label at (300,15) restores the maximised window.
        QTest::mouseDClick(Child<QWidget>(&w, "LabelFormTop"), Qt::LeftButton, {}, QPoint(300, 15));
        QTRY_VERIFY(!(w.windowState() & Qt::WindowMaximized));
        QCOMPARE(max->toolTip(), QStringLiteral("Maximize"));
    }

    // ---- screenshots (only when QM_SCREENSHOT_DIR is set) ----
    void screenshots();
};

namespace {

void Grab(QWidget* w, const QString& dir, const QString& name) {
    w->show();
    // The short wait lets the newly shown widget paint before it is grabbed.
    QTest::qWait(50);
    // The shadow is a separate window: compose it behind the form as a desktop would.
    QImage canvas(w->size() + QSize(64, 64), QImage::Format_ARGB32_Premultiplied);
    canvas.fill(QColor(0xD8, 0xDC, 0xE2));
    QPainter p(&canvas);
    p.drawImage(QPoint(16, 16), BuildShadowImage(w->size()));
    p.drawPixmap(QPoint(32, 32), w->grab());
    p.end();
    canvas.save(dir + "/" + name + ".png");
}

}  // namespace

void TUiTest::screenshots() {
    const QString dir = qEnvironmentVariable("QM_SCREENSHOT_DIR");
    // Screenshots are made only when a target folder is set in the environment. Otherwise the test
    // is skipped.
    if (dir.isEmpty()) QSKIP("QM_SCREENSHOT_DIR not set");
    QDir().mkpath(dir);
    QTemporaryDir data;
    // An optional extra picture from the environment is added to the list when set.
    const QString photo = qEnvironmentVariable("QM_SCREENSHOT_PHOTO");
    for (int i = 0; i < 4; ++i)
        WriteBmp(data.filePath(QString("pictures/scan-%1.bmp").arg(i)), 800 + 100 * i, 600, i * 50);
    for (const std::string& lang : {std::string(kChineseLanguage), std::string("English")}) {
        const QString tag = lang == kChineseLanguage ? "zh" : "en";
        SelectLanguage(lang);
        {
            TFrmSaveMsg d(nullptr, Msg(MS_Info), Msg(MS_SaveTo),
                          QDir::homePath() + "/Pictures/converted");
            Grab(&d, dir, tag + "-save-options");
        }
        {
            TFrmMultiSel d(nullptr, 1, 4);
            Grab(&d, dir, tag + "-page-choice");
        }
        {
            TFrmEndMsg d(nullptr, Msg(MS_Info), Msg(MS_Succeed),
                         QDir::homePath() + "/Pictures/converted", 2, QString());
            Grab(&d, dir, tag + "-completion");
        }
        TFrmConvert w(TDataFolder(data.filePath("dd-" + tag).toStdString()), kLanguages);
        w.ApplyLanguage(lang);
        w.show();
        Grab(&w, dir, tag + "-main-empty");
        QStringList files{data.filePath("pictures")};
        if (!photo.isEmpty()) files << photo;
        w.AddPaths(files);
        QVERIFY(WaitAdd(w.SourceList()));
        Child<QComboBox>(&w, "ComboBoxView")->setCurrentIndex(pvResult);
        // The last row is selected so the preview shows a picture before the grab.
        w.SourceList()
            ->View()
            ->topLevelItem(w.SourceList()->View()->topLevelItemCount() - 1)
            ->setSelected(true);
        QTRY_VERIFY(!w.PreviewBusy() && !w.PreviewImage().isNull());
        Grab(&w, dir, tag + "-main-preview");
        auto* tabs = Child<QTabWidget>(&w, "PanelOptions");
        const char* pages[] = {"general", "size", "effects", "watermark"};
        Child<QCheckBox>(&w, "CheckBoxRotate")->setChecked(true);
        Child<QCheckBox>(&w, "CheckBoxResize")->setChecked(true);
        Child<QCheckBox>(&w, "CheckBoxShuiYin")->setChecked(true);
        Child<QRadioButton>(&w, "RadioGroupBrightItem0")->click();
        // Page 0 is already on the main-preview grab, so the loop starts at 1. pages[0] is not
        // used here.
        for (int i = 1; i < 4; ++i) {
            tabs->setCurrentIndex(i);
            Grab(&w, dir, tag + "-main-" + pages[i]);
        }
        tabs->setCurrentIndex(0);
        Child<QComboBox>(&w, "ComboBoxType")->setCurrentIndex(ofWEBP);
        Grab(&w, dir, tag + "-main-general-webp");
        Child<QComboBox>(&w, "ComboBoxType")->setCurrentIndex(ofPDF);
        Grab(&w, dir, tag + "-main-general-pdf");
        // During a run: the progress panel over the window.
        Child<QWidget>(&w, "PanelLeft")->setEnabled(false);
        Child<QWidget>(&w, "PanelRight")->setEnabled(false);
        auto* state = Child<QWidget>(&w, "PanelState");
        Child<QLabel>(&w, "LabelState")->setText(Msg(MS_Press) + "... scan-2.bmp");
        Child<QProgressBar>(&w, "ProgressBarDo")->setRange(0, 800);
        Child<QProgressBar>(&w, "ProgressBarDo")->setValue(500);
        state->move((w.width() - state->width()) / 2, (w.height() - state->height()) / 2);
        state->show();
        state->raise();
        Grab(&w, dir, tag + "-main-running");
        state->hide();
        Child<QWidget>(&w, "PanelLeft")->setEnabled(true);
        Child<QWidget>(&w, "PanelRight")->setEnabled(true);
        // The list's context menu is popped up and grabbed on its own, then hidden.
        w.SourceList()->ListMenu()->popup(w.mapToGlobal(QPoint(200, 200)));
        QTest::qWait(50);
        Grab(w.SourceList()->ListMenu(), dir, tag + "-list-menu");
        w.SourceList()->ListMenu()->hide();
        // The add-images dialog (Qt's own, in the window's colours) and the error list.
        OnNextModal([&](QWidget* d) {
            QTest::qWait(100);
            Grab(d, dir, tag + "-file-dialog");
            static_cast<QDialog*>(d)->reject();
        });
        OpenImageDialog(&w, Msg(MS_Open), data.filePath("pictures"));
        RunOutcome failed;
        failed.Failures = {
            {fs::path(data.filePath("pictures/broken.jpg").toStdString()),
             "the JPEG data ends early"},
            {fs::path(data.filePath("pictures/scan-9.tif").toStdString()), "no such file"}};
        // The error list is filled from a RunOutcome with two failures, passed through FailureRows
        // as a run would.
        OnNextModal([&](QWidget* d) {
            Grab(d, dir, tag + "-error-list");
            static_cast<QDialog*>(d)->accept();
        });
        ShowErrorList(&w, Msg(MS_Error), Msg(MS_Fail) + ":", FailureRows(failed));
        OnNextModal([&](QWidget* d) {
            Grab(d, dir, tag + "-about");
            static_cast<QDialog*>(d)->accept();
        });
        ShowAbout(&w);
        OnNextModal([&](QWidget* d) {
            QTest::qWait(50);
            Grab(d, dir, tag + "-question");
            static_cast<QDialog*>(d)->reject();
        });
        AskYesNo(&w, Msg(MS_StopConvert), Msg(MS_Confirm));
        auto* menu = Child<QMenu>(&w, "PopupMenu");
        menu->popup(w.mapToGlobal(QPoint(600, 40)));
        // The language submenu is popped up over the open main menu, grabbed, and hidden before
        // the main menu itself is grabbed.
        Child<QMenu>(&w, "PopupMenuLug")->popup(w.mapToGlobal(QPoint(600, 40)));
        QTest::qWait(50);
        Grab(Child<QMenu>(&w, "PopupMenuLug"), dir, tag + "-language-menu");
        Child<QMenu>(&w, "PopupMenuLug")->hide();
        Grab(menu, dir, tag + "-main-menu");
        menu->hide();
        w.close();
    }
    // Chinese is restored afterwards, the same language init selects for each test.
    SelectLanguage(kChineseLanguage);
}

// QTEST_MAIN creates the application object and runs the test slots. The moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TUiTest)
#include "ui_test.moc"
