/*
 * Gives Qt's widget-based file dialog the window's dark look and opens the file and folder
 * choosers. PrepareFileDialog sets a palette and an added style sheet, then registers a callback
 * through OnWidgetDialogShown. That callback runs once, when the dialog is first shown with a
 * layout, and narrows the file type box, caps the size, sets the detail columns and sizes the
 * places list. The three Choose functions each build a dialog on the stack, prepare it, set its
 * mode, run it and return the first selected path, or an empty string.
 */
#include "ui/file_dialogs.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QLayout>
#include <QSplitter>
#include <QTreeView>
#include <algorithm>

#include "ui/pictures.h"

namespace qm::ui {

namespace {

// The parts of Qt's file dialog that the window's sheet does not cover: its lists, side bar,
// header, tool buttons and edit boxes.
const char* kFileDialogSheet = R"(
QFileDialog { background: #404A57; }
QFileDialog QAbstractItemView { background: #333B46; alternate-background-color: #3A4350; color: white;
    border: 1px solid #6D7D94; selection-background-color: #4686C1; selection-color: white; outline: 0; }
QFileDialog QAbstractItemView::item:selected:!active { background: #3E668D; color: white; }
QFileDialog QAbstractItemView:disabled { color: #8C98A8; }
QFileDialog QHeaderView::section { background: #404A57; color: white; border: none;
    border-right: 1px solid #525F70; border-bottom: 1px solid #525F70; padding: 3px 6px; }
QFileDialog QToolButton { background: #525F70; border: 1px solid #6D7D94; padding: 2px; }
QFileDialog QToolButton:hover { background: #4686C1; }
QFileDialog QToolButton:disabled { background: #404A57; border-color: #525F70; }
QFileDialog QLineEdit, QFileDialog QComboBox { background: #333B46; color: white; }
QFileDialog QPushButton:disabled { background: #525F70; color: #8C98A8; }
)";

// An event filter owned by the dialog, so it is deleted with it, that hands the dialog to Extend
// on its first Show.
class TShowWatcher : public QObject {
  public:
    TShowWatcher(QFileDialog& dlg, std::function<void(QFileDialog&)> extend)
        : QObject(&dlg), dlg_(dlg), extend_(std::move(extend)) {
        dlg.installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        // Qt's own dialog builds its widgets (and its layout) only when it is the one shown.
        if (watched == &dlg_ && e->type() == QEvent::Show && extend_ && dlg_.layout()) {
            // Extend is moved out and cleared before it runs, so it runs at most once, even if it
            // causes another Show.
            auto extend = std::move(extend_);
            extend_ = nullptr;
            extend(dlg_);
        }
        // The event is never consumed, so the dialog still handles its own Show.
        return false;
    }

  private:
    QFileDialog& dlg_;
    std::function<void(QFileDialog&)> extend_;
};

}  // namespace

QPalette FileDialogPalette() {
    QPalette p;
    const QColor text(Qt::white), dimmed(0x8C, 0x98, 0xA8);
    // The same roles for all three colour groups; the disabled group gets the dimmed colour for
    // text, and the inactive group its own highlight, so a selection in an unfocused dialog looks
    // different.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool off = g == QPalette::Disabled;
        p.setColor(g, QPalette::Window, kWindowColor);
        p.setColor(g, QPalette::WindowText, off ? dimmed : text);
        p.setColor(g, QPalette::Base, kStripColor);
        p.setColor(g, QPalette::AlternateBase, QColor(0x3A, 0x43, 0x50));
        p.setColor(g, QPalette::Text, off ? dimmed : text);
        p.setColor(g, QPalette::PlaceholderText, dimmed);
        p.setColor(g, QPalette::Button, kFrameColor);
        p.setColor(g, QPalette::ButtonText, off ? dimmed : text);
        p.setColor(g, QPalette::Highlight,
                   g == QPalette::Inactive ? kTabHighlightColor : kAccentColor);
        p.setColor(g, QPalette::HighlightedText, text);
        p.setColor(g, QPalette::ToolTipBase, kStripColor);
        p.setColor(g, QPalette::ToolTipText, text);
        p.setColor(g, QPalette::Light, kControlFrameColor);
        p.setColor(g, QPalette::Midlight, kFrameColor);
        p.setColor(g, QPalette::Mid, kFrameColor);
        p.setColor(g, QPalette::Dark, kStripColor);
        p.setColor(g, QPalette::Shadow, Qt::black);
        p.setColor(g, QPalette::Link, QColor(0x8F, 0xC4, 0xF0));
    }
    return p;
}

void PrepareFileDialog(QFileDialog& dlg, const QString& objectName) {
    dlg.setObjectName(objectName);
    dlg.setPalette(FileDialogPalette());
    // The file dialog rules come after the window sheet, so where both set the same property with
    // equal specificity, the later rule applies.
    dlg.setStyleSheet(WindowStyleSheet() + QString::fromLatin1(kFileDialogSheet));
    // A long filter (every image extension) would make Qt's dialog as wide as the screen.
    OnWidgetDialogShown(dlg, [](QFileDialog& d) {
        // The widgets are found by Qt's internal object names; if one is not found, its step is
        // simply skipped.
        if (auto* types = d.findChild<QComboBox*>("fileTypeCombo")) {
            types->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
            types->setMinimumContentsLength(24);
            types->setMinimumWidth(200);  // the layout takes this over the cached long hint
        }
        if (d.layout()) {
            d.layout()->invalidate();
            // The layout is invalidated and activated again so that sizeHint below reflects the
            // narrower type box.
            d.layout()->activate();
        }
        const QSize hint = d.sizeHint();
        // The width is held to 860 and the height raised to 480: a hint of 1400 by 300 gives 860
        // by 480.
        d.resize(std::min(hint.width(), 860), std::max(hint.height(), 480));
        // The detail view's columns: size, type and date as wide as the rows shown need (Qt
        // measures only the rows in view, so a large folder costs nothing), the name the rest;
        // with fixed widths the type and date ended in "..." in some languages.
        if (auto* tree = d.findChild<QTreeView*>("treeView")) {
            QHeaderView* header = tree->header();
            header->setStretchLastSection(false);
            header->setSectionResizeMode(0, QHeaderView::Stretch);
            for (int c = 1; c < header->count(); ++c)
                header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
        }
        // The places list wide enough for "Computer" and the folder names beside it.
        if (auto* split = d.findChild<QSplitter*>("splitter"); split && split->count() == 2) {
            const int places =
                split->widget(0)->fontMetrics().horizontalAdvance(QStringLiteral("Computer")) + 48;
            const int total = split->sizes().value(0) + split->sizes().value(1);
            // Places is the width of "Computer" plus 48; it is applied only when the two panes
            // together are more than three times that, e.g. places 120 and total 600 gives 120 and
            // 480.
            if (total > places * 3) split->setSizes({places, total - places});
        }
    });
}

void OnWidgetDialogShown(QFileDialog& dlg, std::function<void(QFileDialog&)> extend) {
    // The watcher's parent is Dlg, which owns and deletes it.
    new TShowWatcher(dlg, std::move(extend));
}

QString ChooseOpenFile(QWidget* parent, const QString& title, const QString& folder,
                       const QString& filter, const QString& objectName) {
    QFileDialog dlg(parent, title, folder, filter);
    PrepareFileDialog(dlg, objectName);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFile);
    // An accepted dialog with no selection is also treated as a cancel.
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return QString();
    return dlg.selectedFiles().first();
}

QString ChooseSaveFile(QWidget* parent, const QString& title, const QString& folder,
                       const QString& filter, const QString& defaultSuffix,
                       const QString& objectName) {
    QFileDialog dlg(parent, title, folder, filter);
    PrepareFileDialog(dlg, objectName);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setDefaultSuffix(defaultSuffix);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return QString();
    return dlg.selectedFiles().first();
}

QString ChooseFolder(QWidget* parent, const QString& title, const QString& folder) {
    QFileDialog dlg(parent, title, folder);
    PrepareFileDialog(dlg, "FolderDialog");
    dlg.setFileMode(QFileDialog::Directory);
    // Folder mode with directories only; the accept mode is left at Qt's default.
    dlg.setOption(QFileDialog::ShowDirsOnly, true);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return QString();
    return dlg.selectedFiles().first();
}

}  // namespace qm::ui
