// The main window: construction, start-up and closing, the busy panel, window events. Its other
// jobs live beside it: main_window_layout (the controls), main_window_bindings (controls and
// settings), main_window_preview, main_window_run (starting and finishing a run) and
// main_window_commands (the handlers of buttons and menus).
#include "ui/main_window.h"
#include "ui/main_window_internal.h"

#include <QActionGroup>
#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QColorDialog>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QSizeGrip>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent/QtConcurrent>

#include "core/output_formats.h"
#include "core/pipeline.h"
#include "core/settings_file.h"
#include "core/templates.h"
#include "core/watermark_store.h"
#include "io/image_io.h"
#include "ui/dialogs.h"
#include "ui/file_dialogs.h"
#include "ui/pictures.h"
#include "ui/report_dialogs.h"
#include "ui/shell.h"
#include "ui/text_watermark_editor.h"
#include "ui/ui_language.h"

namespace qm::ui {

namespace fs = std::filesystem;

// Builds every control first, then the frame helpers, then loads the stored state into them;
// SettingsToControls, UpdateWmSizeLabel, wmView_ and list_ are used below, so the Build calls must
// come before them.
TFrmConvert::TFrmConvert(const TDataFolder& folder, const fs::path& languageFolder)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      folder_(folder),
      languageFolder_(languageFolder) {
    setObjectName("FrmConvert");
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(WindowStyleSheet());
    setWindowIcon(ProgramIcon());
    setMinimumSize(800, 590);
    resize(962, 590);
    setAcceptDrops(false);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    BuildTitleBar();
    // Only reserves kTitleStripHeight pixels: the title strip itself is placed by hand in
    // resizeEvent.
    root->addSpacing(kTitleStripHeight);
    auto* body = new QHBoxLayout;
    body->setContentsMargins(6, 4, 6, 6);
    body->setSpacing(6);
    left_ = BuildLeft();
    right_ = BuildRight();
    // Stretch 1 against 0: the left side takes all extra width, and the right side keeps its
    // hinted width.
    body->addWidget(left_, 1);
    body->addWidget(right_, 0);
    root->addLayout(body, 1);
    BuildStatePanel();
    // The window has no system border: a grip in the bottom-right corner resizes it.
    auto* grip = new QSizeGrip(this);
    grip->setObjectName("SizeGrip");
    grip->setFixedSize(14, 14);
    BuildMenus();
    ConnectControls();

    edges_ = new TFrameEdges(this);
    // The shadow is a parentless top-level window, so the destructor detaches and deletes it
    // itself.
    shadow_ = new TFormShadow();
    shadow_->AttachShadow(this);
    shadow_->SetShadowColor(Qt::black);

    // Start-up: languages, settings, the stored language, history, carried watermark.
    Lang().Folder = languageFolder_;
    folder_.Prepare();
    BuildLanguageMenu();
    LoadSettings(s_, folder_);
    LoadPathHistory(history_, s_, folder_.PathHistoryFile());
    // An empty output folder falls back to DefPath, and to DefaultOutputFolder when that is empty
    // too; a stored output folder is kept as it is.
    if (s_.OutputFolder.empty())
        s_.OutputFolder = s_.DefPath.empty() ? DefaultOutputFolder() : s_.DefPath;
    LoadCarriedWatermark(watermark_, folder_);
    ApplyLanguage(s_.Language);
    SettingsToControls();
    UpdateWmSizeLabel();
    wmView_->SetImage(BitmapToQImage(watermark_));
    list_->UpdateListInfo();

    const QSettings geo(QString::fromStdString((folder_.Root() / "Window.ini").string()),
                        QSettings::IniFormat);
    // Geometry lives in its own Window.ini in the data folder root. When it is missing or
    // unreadable, the window is centred on the primary screen's free area: for a 1920x1040 area at
    // (0,0), centre (959,519) minus the 962x590 rect's centre (480,294) moves it to (479,225).
    if (!restoreGeometry(geo.value("Geometry").toByteArray())) {
        if (QScreen* sc = QGuiApplication::primaryScreen())
            move(sc->availableGeometry().center() - rect().center());
    }
}

TFrmConvert::~TFrmConvert() {
    // The run is told to cancel and is unpaused, so that a paused run thread can notice the cancel
    // before the join waits for it.
    cancel_ = true;
    SetRunPaused(false);
    if (runThread_.joinable()) runThread_.join();
    shadow_->AttachShadow(nullptr);
    delete shadow_;
}

// The panel is centred on the window and raised over the controls, which stay disabled until
// HideBusy.
void TFrmConvert::ShowBusy(const QString& text, bool withBar, bool withCancel) {
    stateLabel_->setText(text);
    stateBar_->setVisible(withBar);
    stateCancel_->setVisible(withCancel);
    stateCancel_->setEnabled(true);
    state_->move((width() - state_->width()) / 2, (height() - state_->height()) / 2);
    state_->show();
    state_->raise();
    left_->setEnabled(false);
    right_->setEnabled(false);
    list_->SetBusy(true);
    stateCancel_->setFocus();
}

void TFrmConvert::HideBusy() {
    stateLabel_->clear();
    stateBar_->setValue(0);
    state_->hide();
    left_->setEnabled(true);
    right_->setEnabled(true);
    btnRow_->setEnabled(true);
    list_->SetBusy(false);
}

void TFrmConvert::Report(const QString& text, const QString& caption, QMessageBox::Icon icon) {
    // When MessageHook is set, it takes every message in place of a box, and the icon is not
    // passed on.
    if (MessageHook) {
        MessageHook(text, caption);
        return;
    }
    ShowMessage(this, text, caption, icon);
}

void TFrmConvert::SaveState() {
    // The output folder is read from the path box's current text at save time, so typed,
    // unconfirmed text is saved too.
    s_.OutputFolder = S(path_->currentText());
    SaveSettings(s_, folder_);
    SavePathHistory(history_, folder_.PathHistoryFile());
    SaveCarriedWatermark(watermark_, folder_);
    QSettings geo(QString::fromStdString((folder_.Root() / "Window.ini").string()),
                  QSettings::IniFormat);
    geo.setValue("Geometry", saveGeometry());
}

void TFrmConvert::closeEvent(QCloseEvent* e) {
    if (running_) {
        // The run stops first: the entries in work finish (or are dropped unwritten), then
        // FinishRun closes the window again. Until then the window stays, showing that it stops.
        e->ignore();
        // A second close while the run stops does nothing; the disabled Cancel button keeps the
        // stop from being triggered again.
        if (closing_ || !AskStopRun()) return;
        closing_ = true;
        stateCancel_->setEnabled(false);
        return;
    }
    // When no run is active, any adding in progress is cancelled, state is saved and the shadow is
    // hidden before Closed is emitted; main quits the application on Closed.
    list_->CancelAdding();
    SaveState();
    shadow_->hide();
    e->accept();
    closing_ = false;
    emit Closed();
}

void TFrmConvert::resizeEvent(QResizeEvent* e) {
    if (auto* strip = findChild<TTitleStrip*>("LabelFormTop"))
        strip->setGeometry(0, 0, width(), kTitleStripHeight);
    if (auto* panel = findChild<QWidget*>("PanelTitle")) {
        panel->adjustSize();
        panel->move(width() - panel->width() - 6, (kTitleStripHeight - panel->height()) / 2);
    }
    // The title label starts at x 38 and is never narrower than 100: a 962-wide window gives it
    // 722 pixels.
    title_->setGeometry(38, 0, std::max(100, width() - 240), kTitleStripHeight);
    if (auto* grip = findChild<QSizeGrip*>("SizeGrip")) {
        grip->move(width() - grip->width(), height() - grip->height());
        // The grip is raised so that later-shown children cannot cover it.
        grip->raise();
    }
    if (state_->isVisible())
        state_->move((width() - state_->width()) / 2, (height() - state_->height()) / 2);
    list_->UpdateListInfo();
    QWidget::resizeEvent(e);
}

void TFrmConvert::changeEvent(QEvent* e) {
    if (e->type() == QEvent::WindowStateChange && edges_) {
        // Maximised windows show the restore picture and hide the size grip; normal ones show the
        // maximise picture.
        const bool maximized = edges_->Maximized();
        maxBtn_->SetPicture(maximized ? "BtnRestore" : "BtnMax");
        maxBtn_->setToolTip(Msg(maximized ? MS_Restore : MS_Maximize));
        if (auto* grip = findChild<QSizeGrip*>("SizeGrip")) grip->setVisible(!maximized);
    }
    // Back in the window: sources deleted or moved meanwhile are marked in the list.
    if (e->type() == QEvent::ActivationChange && isActiveWindow() && !running_)
        list_->MarkMissingRows();
    QWidget::changeEvent(e);
}

void TFrmConvert::keyPressEvent(QKeyEvent* e) {
    // Escape cancels a run or an ongoing add of files; otherwise the key gets the default
    // handling.
    if (e->key() == Qt::Key_Escape && (running_ || list_->Adding())) {
        BtnCancelClick();
        return;
    }
    QWidget::keyPressEvent(e);
}

}  // namespace qm::ui
