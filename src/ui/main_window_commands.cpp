// The main window's command handlers: adding files, folders, help, templates and the watermark.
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

void TFrmConvert::AddPaths(const QStringList& paths) {
    std::vector<fs::path> names;
    // Names are made absolute first, so relative names given on the command line resolve against
    // the current directory at the moment they are added. An empty list makes no call.
    for (const QString& p : paths) names.emplace_back(S(QFileInfo(p).absoluteFilePath()));
    if (!names.empty()) list_->AddSourceFiles(names, 0, false);
}

void TFrmConvert::BtnAddClick() {
    // Ignored while an earlier add is still working or a conversion is running.
    if (list_->Adding() || running_) return;
    const TOpenChoice c = OpenImageDialog(this, Msg(MS_Open), Q(s_.CurPath));
    if (c.Files.isEmpty()) return;
    // The folder of the first chosen file becomes the start folder of the next open dialog.
    s_.CurPath = WithTrailingSeparator(fs::path(S(c.Files.first())).parent_path());
    std::vector<fs::path> names;
    for (const QString& f : c.Files) names.emplace_back(S(f));
    list_->AddSourceFiles(names, c.Page, true);
}

void TFrmConvert::BtnSelPathClick() {
    const QString chosen = BrowseForFolder(this, QString(), path_->currentText());
    // A cancelled dialog or a path that is not a folder changes nothing. An unwritable folder is
    // reported, and the box keeps its previous text.
    if (chosen.isEmpty() || !QFileInfo(chosen).isDir()) return;
    if (IsFolderWritable(chosen)) {
        path_->setEditText(chosen);
    } else {
        Report(chosen + "\n" + Msg(MS_NotWrite), Msg(MS_Info), QMessageBox::Information);
    }
}

void TFrmConvert::BtnOpenDFolderClick() {
    const QString folder = path_->currentText();
    if (QFileInfo(folder).isDir()) {
        // The failure callback holds a QPointer, so if the window is gone by the time the file
        // manager fails, nothing is reported.
        OpenInFileManager({folder, false}, [w = QPointer<TFrmConvert>(this)](const QString& f) {
            if (w) w->Report(Msg(MS_OpenFail) + "\n" + f, Msg(MS_Error), QMessageBox::Warning);
        });
    } else {
        Report("\"" + folder + "\" " + Msg(MS_NotExists), Msg(MS_Warning), QMessageBox::Warning);
    }
}

void TFrmConvert::BtnHelpClick() {
    // The help is a page shipped with the program, shown by the desktop's viewer.
    const fs::path page = folder_.FindHelpPage(Lang().Name, {fs::path(QM_SOURCE_HELP)});
    // An empty path means FindHelpPage found no page for the current language or in the given
    // source folder.
    if (page.empty()) {
        Report(Msg(MS_HelpMissing), Msg(MS_Error), QMessageBox::Warning);
        return;
    }
    const QString file = Q(page.string());
    OpenWithDesktop(QUrl::fromLocalFile(file), [w = QPointer<TFrmConvert>(this), file] {
        if (w) w->Report(Msg(MS_HelpFail) + "\n" + file, Msg(MS_Error), QMessageBox::Warning);
    });
}

void TFrmConvert::BtnOpenMBClick() {
    const QString start = Q(TemplateDialogFolder(s_, folder_));
    const QString file = ChooseOpenFile(this, Msg(MS_Open), start, "(*.ecv)", "OpenDialog1");
    if (file.isEmpty()) return;
    const TemplateOpenResult r =
        OpenTemplateWithWatermark(s_, folder_, fs::path(S(file)), watermark_);
    // When opening fails, the error box shows the error caption as its text too, and the settings
    // and controls stay as they were.
    if (!r.Opened) {
        Report(Msg(MS_Error), Msg(MS_Error), QMessageBox::Critical);
        return;
    }
    // The watermark view and its size label are refreshed only when the template carried a
    // watermark. SettingsToControls then refreshes every other control and requests one preview.
    if (r.WatermarkReplaced) {
        wmView_->SetImage(BitmapToQImage(watermark_));
        UpdateWmSizeLabel();
    }
    SettingsToControls();
}

void TFrmConvert::BtnSaveMBClick() {
    const QString start = Q(TemplateDialogFolder(s_, folder_));
    QString file = ChooseSaveFile(this, QString(), start, "(*.ecv)", "ecv", "SaveDialog1");
    if (file.isEmpty()) return;
    // Adds the extension when the dialog returned a name without it. The check ignores case, so a
    // name such as "A.ECV" is kept as it is.
    if (!file.endsWith(".ecv", Qt::CaseInsensitive)) file += ".ecv";
    if (!SaveTemplateWithWatermark(s_, folder_, fs::path(S(file)), watermark_)) {
        Report(Msg(MS_Error), Msg(MS_Error), QMessageBox::Critical);
    }
}

void TFrmConvert::UpdateWmSizeLabel() {
    // Shows "N/A" for an empty watermark and otherwise width x height, for example "640x480".
    wmSize_->setText(Msg(MS_Size) + " " +
                     (watermark_.IsEmpty()
                          ? QString("N/A")
                          : QString("%1x%2").arg(watermark_.Width()).arg(watermark_.Height())));
}

void TFrmConvert::SetWatermarkImage(const TImgBitmap& image) {
    watermark_.Assign(image);
    wmView_->SetImage(BitmapToQImage(watermark_));
    UpdateWmSizeLabel();
    OptionChanged();
}

void TFrmConvert::BtnSelFileClick() {
    const QString file = ChooseOpenFile(this, Msg(MS_Open), Q(s_.SYPath),
                                        "(*.gif *.jpg *.jpeg *.bmp *.png)", "OpenImageDialog2");
    if (file.isEmpty()) return;
    // The folder is remembered even when the image then fails to load.
    s_.SYPath = WithTrailingSeparator(fs::path(S(file)).parent_path());
    TImageIO io;
    bool ok = false;
    // A load counts as good only when LoadImage succeeds and leaves a non-empty attached bitmap.
    // An exception counts as failure.
    try {
        ok = io.LoadImage(fs::path(S(file)), true) && io.AttachedBitmap() &&
             !io.AttachedBitmap()->IsEmpty();
    } catch (const std::exception&) {
        ok = false;
    }
    if (ok) {
        SetWatermarkImage(*io.AttachedBitmap());
    } else {
        // On failure the previous watermark is cleared, not kept, and the preview is redrawn
        // without it.
        watermark_.MakeEmpty();
        wmView_->Clear();
        UpdateWmSizeLabel();
        Report(Msg(MS_OpenError), Msg(MS_Error), QMessageBox::Critical);
        OptionChanged();
    }
}

void TFrmConvert::BtnSaveWMClick() {
    // With no watermark there is nothing to save, so no dialog is shown.
    if (watermark_.IsEmpty()) return;
    QString file = ChooseSaveFile(this, QString(), Q(s_.SYPath), "(*.png)", "png", "SaveDialogPNG");
    if (file.isEmpty()) return;
    if (!file.endsWith(".png", Qt::CaseInsensitive)) file += ".png";
    // TImageIO is given a copy rather than watermark_ itself.
    TImgBitmap copy;
    copy.Assign(watermark_);
    TImageIO io(&copy);
    if (!io.WritePng(fs::path(S(file))))
        Report(Msg(MS_Error), Msg(MS_Error), QMessageBox::Critical);
}

void TFrmConvert::PanelColorClick() {
    const QColor c = QColorDialog::getColor(FromTColor(s_.FillColor), this);
    // A cancelled colour dialog returns an invalid colour, which leaves the fill colour unchanged.
    if (!c.isValid()) return;
    s_.FillColor = ToTColor(c);
    fillColor_->setStyleSheet(QString("background: %1; border: 1px solid #6D7D94;").arg(c.name()));
    OptionChanged();
}

}  // namespace qm::ui
