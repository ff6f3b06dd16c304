// The main window's controls bound to its settings record, and the rules that show, hide and fill
// controls as options change.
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

// Wires every option control to its field in s_. Each handler returns at once while loading_ is
// set, so code that fills controls from the record (SettingsToControls, the Update* rules,
// ApplyLanguage) never writes back into s_ or starts a preview. Only a change the user makes
// reaches the record.
void TFrmConvert::ConnectControls() {
    // Binds a spin box to an int field through a pointer to member. With redraw false the value is
    // stored but no preview is requested, which is how the DPI value is bound.
    auto spin = [this](QSpinBox* box, int ConversionSettings::*field, bool redraw = true) {
        connect(box, &QSpinBox::valueChanged, this, [this, field, redraw](int v) {
            if (loading_) return;
            s_.*field = v;
            if (redraw) OptionChanged();
        });
    };
    // Binds a check box to a bool field. The optional rule runs after the field is stored and
    // before the redraw, so it already sees the new value; for example, Rotate shows or hides the
    // rotation combo through UpdateSizePage.
    auto check = [this](QCheckBox* box, bool ConversionSettings::*field,
                        std::function<void()> rule) {
        connect(box, &QCheckBox::toggled, this, [this, field, rule](bool v) {
            if (loading_) return;
            s_.*field = v;
            if (rule) rule();
            OptionChanged();
        });
    };
    // A format change goes through ChangeOutputFormat, which may change other fields as well. The
    // guard is raised while the format-dependent controls are refilled, so their own change
    // signals cannot overwrite the record. The size page is then laid out from the updated record.
    connect(type_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (loading_) return;
        ChangeOutputFormat(s_, index);
        loading_ = true;
        UpdateFormatOptions();
        // Sets the resize box from s_.Resize, as ChangeOutputFormat left it, after
        // UpdateFormatOptions may have unchecked it.
        resize_->setChecked(s_.Resize);
        loading_ = false;
        UpdateSizePage();
        OptionChanged();
    });
    // The meaning of this box depends on the format, so the index is stored through
    // SetCurrentOptionChoice rather than into a fixed field. A redraw is requested only when
    // HasOwnSizes holds for the current format; otherwise the choice is stored without one.
    connect(com_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (loading_) return;
        SetCurrentOptionChoice(s_, index);
        if (HasOwnSizes(s_.OutputFormat)) OptionChanged();
    });
    connect(color_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (loading_) return;
        s_.ColorIndex = index;
        OptionChanged();
    });
    // The paper is kept by its name, not its index; SettingsToControls looks the name up again
    // with findText.
    connect(paper_, &QComboBox::currentTextChanged, this, [this](const QString& t) {
        if (loading_) return;
        s_.Paper = S(t);
        OptionChanged();
    });
    // Every edit to the folder text is stored, whether typed or chosen. It never asks for a
    // preview, and it has no early return, so the guard only decides whether the text is stored.
    connect(path_, &QComboBox::currentTextChanged, this, [this](const QString& t) {
        if (!loading_) s_.OutputFolder = S(t);
    });
    // A view change always requests a preview. Option changes redraw only in result mode, through
    // OptionChanged.
    connect(view_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (loading_) return;
        s_.PreviewMode = index;
        RequestPreview();
    });
    // The DPI value box is enabled only while the DPI check box is on.
    check(dpi_, &ConversionSettings::SetDpi, [this] { dpiValue_->setEnabled(s_.SetDpi); });
    spin(dpiValue_, &ConversionSettings::DpiValue, false);
    check(exif_, &ConversionSettings::KeepExif, {});
    spin(margin_, &ConversionSettings::PdfMargin);
    check(inOne_, &ConversionSettings::MergeOutput, {});
    check(icoTran_, &ConversionSettings::IconTransparency, {});
    check(delAP_, &ConversionSettings::RemoveAlpha, {});
    check(rotate_, &ConversionSettings::Rotate, [this] { UpdateSizePage(); });
    connect(rote_, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (loading_) return;
        s_.RotateChoice = i;
        OptionChanged();
    });
    check(resize_, &ConversionSettings::Resize, [this] { UpdateSizePage(); });
    // Radio index 0 means resize by scale and any other index means by width and height.
    // UpdateSizePage then turns sizeBook_ to the matching page.
    connect(resizeMode_, &TRadioGroup::Clicked, this, [this](int i) {
        if (loading_) return;
        s_.ResizeByScale = i == 0;
        UpdateSizePage();
        OptionChanged();
    });
    spin(scale_, &ConversionSettings::Scale);
    spin(width_, &ConversionSettings::Width);
    spin(height_, &ConversionSettings::Height);
    // ResizeMode stores the radio index as it is; UpdateSizePage shows the fill controls only when
    // it equals rmFit.
    connect(sizeMode_, &TRadioGroup::Clicked, this, [this](int i) {
        if (loading_) return;
        s_.ResizeMode = i;
        UpdateSizePage();
        OptionChanged();
    });
    check(fill_, &ConversionSettings::Fill, {});
    connect(bright_, &TRadioGroup::Clicked, this, [this](int i) {
        if (loading_) return;
        s_.BrightnessMode = i;
        UpdateEffectsPage();
        OptionChanged();
    });
    connect(contrast_, &TRadioGroup::Clicked, this, [this](int i) {
        if (loading_) return;
        s_.ContrastMode = i;
        UpdateEffectsPage();
        OptionChanged();
    });
    spin(brightValue_, &ConversionSettings::BrightnessValue);
    spin(contrastValue_, &ConversionSettings::ContrastValue);
    check(shuiYin_, &ConversionSettings::Watermark, [this] { UpdateWatermarkPage(); });
    spin(wmX_, &ConversionSettings::WatermarkMarginX);
    spin(wmY_, &ConversionSettings::WatermarkMarginY);
    spin(wmTrans_, &ConversionSettings::WatermarkOpacity);
    spin(wmScale_, &ConversionSettings::WatermarkScale);
    // Selecting a row is not a setting, so this handler ignores loading_ and always previews the
    // newly selected row.
    connect(list_, &TSourceListPanel::SelectionChanged, this, [this](int row) {
        previewRow_ = row;
        RequestPreview();
    });
    // While files are being added, a range of 0..0 makes the bar a busy indicator until the first
    // progress report sets a real range.
    connect(list_, &TSourceListPanel::AddStarted, this, [this] {
        stateBar_->setRange(0, 0);
        ShowBusy(Msg(MS_Opening), true, true);
    });
    connect(list_, &TSourceListPanel::AddProgress, this, [this](int done, int total) {
        // std::max(1, total) keeps the range non-empty. A total of 0 gives 0..1 instead of 0..0,
        // which would turn the bar back into a busy indicator.
        stateBar_->setRange(0, std::max(1, total));
        stateBar_->setValue(done);
    });
    connect(list_, &TSourceListPanel::AddFinished, this, [this] { HideBusy(); });
}

// Saves the previous guard and restores it instead of clearing it, so a call made inside another
// guarded step leaves that caller's guard in place. A single RequestPreview at the end replaces
// one redraw per control.
void TFrmConvert::SettingsToControls() {
    const bool was = loading_;
    loading_ = true;
    // Normalization runs first, so every control receives the normalized values.
    NormalizeSettings(s_);
    UpdatePathBox();
    type_->setCurrentIndex(s_.OutputFormat);
    // Refills the colour list for the newly set format; the colour index is applied only after
    // that, so the refill cannot discard it.
    UpdateFormatOptions();
    color_->setCurrentIndex(s_.ColorIndex);
    dpi_->setChecked(s_.SetDpi);
    dpiValue_->setValue(s_.DpiValue);
    dpiValue_->setEnabled(s_.SetDpi);
    exif_->setChecked(s_.KeepExif);
    const int paperIndex = paper_->findText(Q(s_.Paper));
    // A stored paper name that is not in the list falls back to the kDefaultPaper entry.
    paper_->setCurrentIndex(paperIndex >= 0 ? paperIndex : paper_->findText(kDefaultPaper));
    margin_->setValue(s_.PdfMargin);
    inOne_->setChecked(s_.MergeOutput);
    icoTran_->setChecked(s_.IconTransparency);
    delAP_->setChecked(s_.RemoveAlpha);
    rotate_->setChecked(s_.Rotate);
    rote_->setCurrentIndex(s_.RotateChoice);
    resize_->setChecked(s_.Resize);
    resizeMode_->SetItemIndex(s_.ResizeByScale ? 0 : 1);
    scale_->setValue(s_.Scale);
    width_->setValue(s_.Width);
    height_->setValue(s_.Height);
    sizeMode_->SetItemIndex(s_.ResizeMode);
    fill_->setChecked(s_.Fill);
    fillColor_->setStyleSheet(
        QString("background: %1; border: 1px solid #6D7D94;").arg(FromTColor(s_.FillColor).name()));
    bright_->SetItemIndex(s_.BrightnessMode);
    contrast_->SetItemIndex(s_.ContrastMode);
    brightValue_->setValue(s_.BrightnessValue);
    contrastValue_->setValue(s_.ContrastValue);
    shuiYin_->setChecked(s_.Watermark);
    wmX_->setValue(s_.WatermarkMarginX);
    wmY_->setValue(s_.WatermarkMarginY);
    wmTrans_->setValue(s_.WatermarkOpacity);
    wmScale_->setValue(s_.WatermarkScale);
    // Positions in the record run from 1 to 9 while the buttons are indexed 0 to 8; a position
    // outside 1..9 leaves every button unchecked.
    for (int i = 0; i < 9; ++i) pos_[i]->setChecked(s_.WatermarkPosition == i + 1);
    wmX_->setEnabled(WatermarkMarginXEnabled(s_.WatermarkPosition));
    wmY_->setEnabled(WatermarkMarginYEnabled(s_.WatermarkPosition));
    view_->setCurrentIndex(s_.PreviewMode);
    // The show/hide rules run last because they read fields already stored here. The size page
    // also reads the resize box's visibility, which UpdateFormatOptions has just set.
    UpdateSizePage();
    UpdateEffectsPage();
    UpdateWatermarkPage();
    loading_ = was;
    // Runs after the guard is restored, so the one redraw reflects the complete record.
    RequestPreview();
}

// Rebuilds the editable folder box from the path history and then puts the current folder in its
// edit field. The guard is needed because clear and addItem emit currentTextChanged, which would
// otherwise overwrite s_.OutputFolder with a history entry.
void TFrmConvert::UpdatePathBox() {
    const bool was = loading_;
    loading_ = true;
    path_->clear();
    for (const std::string& p : history_.Items) path_->addItem(Q(p));
    path_->setEditText(Q(s_.OutputFolder));
    loading_ = was;
}

void TFrmConvert::UpdateColorList() {
    // A negative format shows the colour names of ofOriginal, in the current language.
    const auto names =
        ColorListNames(s_.OutputFormat < 0 ? ofOriginal : s_.OutputFormat, Lang().Name);
    const bool was = loading_;
    loading_ = true;
    color_->clear();
    for (const std::string& n : names) color_->addItem(Q(n));
    // An index beyond the new list clears the selection (-1) rather than clamping it. The guard
    // keeps s_.ColorIndex unchanged.
    color_->setCurrentIndex(s_.ColorIndex < color_->count() ? s_.ColorIndex : -1);
    loading_ = was;
}

// Shows or hides each format-dependent control from the OptionVisibility table. The option box is
// refilled only when it is visible; its selection comes from the record through
// CurrentOptionChoice.
void TFrmConvert::UpdateFormatOptions() {
    const bool was = loading_;
    loading_ = true;
    UpdateColorList();
    const FormatOptionVisibility v = OptionVisibility(s_.OutputFormat);
    resize_->setVisible(v.Resize);
    inOne_->setVisible(v.MergeOutput);
    delAP_->setVisible(v.RemoveAlpha);
    lblPaper_->setVisible(v.Paper);
    paper_->setVisible(v.Paper);
    lblMargin_->setVisible(v.Margin);
    margin_->setVisible(v.Margin);
    lblCm_->setVisible(v.Margin);
    lblMaxSize_->setVisible(v.MaxSizeLabel);
    icoTran_->setVisible(v.IconTransparency);
    lblQuality_->setVisible(v.QualityLabel);
    lblCompression_->setVisible(v.CompressionLabel);
    com_->setVisible(v.OptionBox);
    exif_->setVisible(v.Exif);
    if (v.OptionBox) {
        com_->clear();
        for (const std::string& item : OptionItems(v.OptionList)) com_->addItem(Q(item));
        com_->setCurrentIndex(CurrentOptionChoice(s_));
    }
    // For a format without resizing, the box is unchecked under the guard, so s_.Resize itself is
    // not changed here.
    if (!v.Resize) resize_->setChecked(false);
    loading_ = was;
}

void TFrmConvert::UpdateSizePage() {
    rote_->setVisible(s_.Rotate);
    // Reads resize_->isHidden(), so the size panel stays hidden for formats whose resize box
    // UpdateFormatOptions hid, even when s_.Resize is true.
    sizePanel_->setVisible(s_.Resize && !resize_->isHidden());
    sizeBook_->setCurrentIndex(s_.ResizeByScale ? 0 : 1);
    // The fill check box and its colour button apply only to the fit mode.
    const bool fit = s_.ResizeMode == rmFit;
    fill_->setVisible(fit);
    fillColor_->setVisible(fit);
}

void TFrmConvert::UpdateEffectsPage() {
    // The value boxes appear only for increase or decrease; any other mode hides them along with
    // their labels.
    const bool b = s_.BrightnessMode == tmIncrease || s_.BrightnessMode == tmDecrease;
    const bool c = s_.ContrastMode == tmIncrease || s_.ContrastMode == tmDecrease;
    brightValue_->setVisible(b);
    lblBrightValue_->setVisible(b);
    contrastValue_->setVisible(c);
    lblContrastValue_->setVisible(c);
}

void TFrmConvert::UpdateWatermarkPage() {
    wmControls_->setVisible(s_.Watermark);
    // The watermark buttons sit outside wmControls_. They are found among all children by the
    // wmControl property set in BuildWatermarkPage, so that they follow the same check box.
    for (QWidget* w : findChildren<QWidget*>())
        if (w->property("wmControl").toBool()) w->setVisible(s_.Watermark);
}

void TFrmConvert::SetWatermarkCell(int cell) {
    // The guard is saved before SetWatermarkPosition runs. The margins that call may change in s_
    // are then pushed into the spin boxes with the guard up, so their handlers do not write the
    // values back.
    const bool was = loading_;
    SetWatermarkPosition(s_, cell);
    loading_ = true;
    for (int i = 0; i < 9; ++i) pos_[i]->setChecked(i + 1 == cell);
    wmX_->setEnabled(WatermarkMarginXEnabled(cell));
    wmY_->setEnabled(WatermarkMarginYEnabled(cell));
    wmX_->setValue(s_.WatermarkMarginX);
    wmY_->setValue(s_.WatermarkMarginY);
    loading_ = was;
    // Runs after the guard is restored, so one redraw follows the whole position change.
    OptionChanged();
}

void TFrmConvert::OptionChanged() {
    if (loading_) return;
    // Options change only the converted image, so a redraw is requested only in pvResult mode; the
    // source view does not change.
    if (s_.PreviewMode == pvResult) RequestPreview();
}

}  // namespace qm::ui
