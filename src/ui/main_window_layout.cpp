// The main window's layout: the title bar, the two halves, the option pages, the progress panel,
// the menus, and the language applied to them.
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

void TFrmConvert::BuildTitleBar() {
    // The title bar is placed with fixed geometry rather than a layout, so the coordinates here
    // are window pixels. The strip spans the width the window has when it is built.
    auto* strip = new TTitleStrip(this);
    strip->setGeometry(0, 0, width(), kTitleStripHeight);
    strip->setProperty("strip", true);
    auto* icon = new QLabel(this);
    icon->setObjectName("ImageIcon");
    // The icon is rendered at 22 pixels times the device pixel ratio, so it stays sharp on
    // high-density screens.
    icon->setPixmap(QPixmap::fromImage(ProgramIconImage(qRound(22 * devicePixelRatioF()))));
    icon->setGeometry(8, 4, 24, 24);
    // The icon and the title let mouse events through, so presses on them reach the widgets
    // underneath.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    title_ = new QLabel(this);
    title_->setObjectName("LabelTitle");
    title_->setGeometry(38, 0, 400, kTitleStripHeight);
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* panel = new QWidget(this);
    panel->setObjectName("PanelTitle");
    auto* pl = new QHBoxLayout(panel);
    pl->setContentsMargins(0, 0, 0, 0);
    pl->setSpacing(4);
    btnMenu_ = new TBitmapButton("BtnMenu", panel, "BtnMenu");
    auto* folderBtn = new TBitmapButton("BtnFolder", panel, "BtnOpenDFolder");
    auto* help = new TBitmapButton("BtnHelp", panel, "BtnHelp");
    auto* min = new TBitmapButton("BtnMin", panel, "BtnSysMinSize");
    maxBtn_ = new TBitmapButton("BtnMax", panel, "BtnSysMaxSize");
    auto* close = new TBitmapButton("BtnClose", panel, "BtnSysClose");
    btnMenu_->setToolTip(QStringLiteral("主菜单"));
    folderBtn->setToolTip(QStringLiteral("打开输出文件夹"));
    help->setToolTip(QStringLiteral("帮助"));
    min->setToolTip(QStringLiteral("最小化"));
    close->setToolTip(QStringLiteral("关闭"));
    for (QPushButton* b :
         {static_cast<QPushButton*>(btnMenu_), static_cast<QPushButton*>(folderBtn),
          static_cast<QPushButton*>(help), static_cast<QPushButton*>(min),
          static_cast<QPushButton*>(maxBtn_), static_cast<QPushButton*>(close)}) {
        // The title buttons take no focus, so clicking them does not pull keyboard focus from the
        // list or an edit box.
        b->setFocusPolicy(Qt::NoFocus);
        pl->addWidget(b);
    }
    connect(btnMenu_, &QPushButton::clicked, this,
            [this] { mainMenu_->popup(btnMenu_->mapToGlobal(QPoint(0, btnMenu_->height()))); });
    connect(folderBtn, &QPushButton::clicked, this, &TFrmConvert::BtnOpenDFolderClick);
    connect(help, &QPushButton::clicked, this, &TFrmConvert::BtnHelpClick);
    connect(min, &QPushButton::clicked, this, &QWidget::showMinimized);
    // Maximizing and restoring go through edges_ rather than through QWidget directly.
    connect(maxBtn_, &QPushButton::clicked, this, [this] { edges_->ToggleMaximized(); });
    connect(close, &QPushButton::clicked, this, &QWidget::close);
}

// The left half is the button row above the source list. The list gets stretch 1, so it takes all
// the height the window gains.
QWidget* TFrmConvert::BuildLeft() {
    auto* left = new QWidget(this);
    left->setObjectName("PanelLeft");
    auto* l = new QVBoxLayout(left);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    btnRow_ = new QWidget(left);
    btnRow_->setObjectName("PanelBtns");
    btnRow_->setFixedHeight(66);
    btnRow_->setProperty("strip", true);
    btnRow_->setAttribute(Qt::WA_StyledBackground);
    auto* bl = new QHBoxLayout(btnRow_);
    bl->setContentsMargins(8, 8, 8, 8);
    bl->setSpacing(10);
    btnAdd_ = new TBitmapButton("BtnAdd", btnRow_, "BtnAdd");
    btnAdd_->setText(QStringLiteral("添加源图"));
    btnAdd_->setToolTip(QStringLiteral("Insert"));
    btnStart_ = new TBitmapButton("BtnStart", btnRow_, "BtnStartConvert");
    btnStart_->setText(QStringLiteral("开始转换"));
    btnStart_->setToolTip(QStringLiteral("Ctrl+Enter"));
    auto* clear = new TBitmapButton("BtnClear", btnRow_, "BtnClear");
    clear->setToolTip(QStringLiteral("清除列表"));
    bl->addWidget(btnAdd_);
    bl->addWidget(btnStart_);
    bl->addStretch(1);
    bl->addWidget(clear, 0, Qt::AlignVCenter);
    l->addWidget(btnRow_);
    list_ = new TSourceListPanel(left);
    l->addWidget(list_, 1);
    connect(btnAdd_, &QPushButton::clicked, this, &TFrmConvert::BtnAddClick);
    connect(btnStart_, &QPushButton::clicked, this, &TFrmConvert::StartConversion);
    connect(clear, &QPushButton::clicked, this, [this, clear] {
        // The clear button does not clear anything itself; it opens the list's delete menu under
        // the button.
        list_->DeleteMenu()->popup(clear->mapToGlobal(QPoint(0, clear->height())));
    });
    // Pressing Insert in the list adds files, just as the add button does.
    connect(list_, &TSourceListPanel::InsertPressed, this, &TFrmConvert::BtnAddClick);
    return left;
}

QWidget* TFrmConvert::BuildRight() {
    auto* right = new QWidget(this);
    right->setObjectName("PanelRight");
    // The right half has a fixed width of 380, so widening the window grows only the left half.
    right->setFixedWidth(380);
    auto* l = new QVBoxLayout(right);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(4);

    auto* preview = new QFrame(right);
    preview->setObjectName("PanelPreview");
    preview->setProperty("panel", true);
    preview->setMinimumHeight(254);
    auto* pl = new QVBoxLayout(preview);
    pl->setContentsMargins(1, 1, 1, 1);
    pl->setSpacing(0);
    auto* top = new QWidget(preview);
    top->setObjectName("PanelPreviewTop");
    top->setProperty("strip", true);
    top->setAttribute(Qt::WA_StyledBackground);
    auto* tl = new QHBoxLayout(top);
    tl->setContentsMargins(4, 3, 4, 3);
    view_ = MakeCombo("ComboBoxView", top);
    // The item order gives the index stored in s_.PreviewMode, the value OptionChanged compares
    // with pvResult.
    view_->addItems({QStringLiteral("源图"), QStringLiteral("转换后效果"), QStringLiteral("无")});
    view_->setMinimumWidth(96);
    outputSize_ = MakeLabel("LabelOutputSize", QStringLiteral("尺寸: N/A"), top);
    auto* openMB = new TBitmapButton("BtnOpenMB", top, "BtnOpenMB");
    auto* saveMB = new TBitmapButton("BtnSaveMB", top, "BtnSaveMB");
    openMB->setToolTip(QStringLiteral("打开模板文件"));
    saveMB->setToolTip(QStringLiteral("当前设置保存为模板"));
    tl->addWidget(view_);
    tl->addWidget(outputSize_, 1);
    tl->addWidget(openMB);
    tl->addWidget(saveMB);
    pl->addWidget(top);
    prev_ = new TImageViewer(preview, "ImagePrev");
    pl->addWidget(prev_, 1);
    // The preview progress bar is a child of the viewer, so it floats over the image instead of
    // taking room in the layout. A range of 0..0 makes it a busy indicator, and it starts hidden.
    prevProgress_ = new QProgressBar(prev_);
    prevProgress_->setObjectName("PanelProgress");
    prevProgress_->setRange(0, 0);
    prevProgress_->setTextVisible(false);
    prevProgress_->setFixedSize(250, 7);
    prevProgress_->hide();
    l->addWidget(preview, 1);  // the preview takes the height the window gains
    connect(openMB, &QPushButton::clicked, this, &TFrmConvert::BtnOpenMBClick);
    connect(saveMB, &QPushButton::clicked, this, &TFrmConvert::BtnSaveMBClick);

    tabs_ = new QTabWidget(right);
    tabs_->setObjectName("PanelOptions");
    tabs_->addTab(BuildGeneralPage(), QStringLiteral("常规"));
    tabs_->addTab(BuildSizePage(), QStringLiteral("尺寸"));
    tabs_->addTab(BuildEffectsPage(), QStringLiteral("效果"));
    tabs_->addTab(BuildWatermarkPage(), QStringLiteral("水印"));
    tabs_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The tabs are fixed at their size hint or 291 pixels, whichever is larger, so any change in
    // window height goes to the preview.
    tabs_->setFixedHeight(std::max(tabs_->sizeHint().height(), 291));
    l->addWidget(tabs_, 0);
    return right;
}

// Grid rows: 0 is the output folder, 1 the format and colour, 2 the format option and paper, 3 the
// DPI and margin, 4 EXIF and 5 the check boxes. Row 6 stretches to absorb spare height.
QWidget* TFrmConvert::BuildGeneralPage() {
    auto* page = new QWidget;
    page->setObjectName("TabSheetGeneral");
    auto* g = new QGridLayout(page);
    g->setContentsMargins(8, 8, 8, 6);
    g->setHorizontalSpacing(6);
    g->setVerticalSpacing(5);
    path_ = MakeCombo("ComboBoxPath", page);
    path_->setEditable(true);
    // NoInsert keeps typed text out of the item list, which is filled only from the path history
    // by UpdatePathBox. The Ignored policy stops a long path from widening the page.
    path_->setInsertPolicy(QComboBox::NoInsert);
    path_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto* selPath = new TBitmapButton("Btn70", page, "BtnSelPath");
    selPath->setText(QStringLiteral("更改"));
    g->addWidget(MakeLabel("LabelOutputFolder", QStringLiteral("输出文件夹"), page), 0, 0);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(path_, 1);
    folderRow->addWidget(selPath);
    g->addLayout(folderRow, 0, 1, 1, 3);
    type_ = MakeCombo("ComboBoxType", page);
    // The list position is the value stored in s_.OutputFormat. Item 0 is the original-format
    // entry, which ApplyLanguage renames.
    type_->addItems([] {
        QStringList items;
        for (const std::string& s : OutputFormatItems("原始格式")) items << Q(s);
        return items;
    }());
    type_->setMaxVisibleItems(16);
    color_ = MakeCombo("ComboBoxColor", page);
    g->addWidget(MakeLabel("LabelOutputFormat", QStringLiteral("输出格式"), page), 1, 0);
    g->addWidget(type_, 1, 1);
    g->addWidget(MakeLabel("LabelColor", QStringLiteral("颜色"), page), 1, 2);
    g->addWidget(color_, 1, 3);
    // The three option labels share one cell; UpdateFormatOptions shows the ones that suit the
    // current format.
    auto* optLabels = new QWidget(page);
    auto* ol = new QHBoxLayout(optLabels);
    ol->setContentsMargins(0, 0, 0, 0);
    lblQuality_ = MakeLabel("LabelQuality", QStringLiteral("品质"), optLabels);
    lblCompression_ = MakeLabel("LabelCompression", QStringLiteral("压缩"), optLabels);
    lblMaxSize_ = MakeLabel("LabelMaxSize", QStringLiteral("最大尺寸"), optLabels);
    ol->addWidget(lblQuality_);
    ol->addWidget(lblCompression_);
    ol->addWidget(lblMaxSize_);
    com_ = MakeCombo("ComboBoxCom", page);
    com_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    lblPaper_ = MakeLabel("LabelPaper", QStringLiteral("纸张"), page);
    paper_ = MakeCombo("ComboBoxPaper", page);
    // The paper list is filled once, by name; SettingsToControls and the paper handler use these
    // texts.
    for (const std::string& p : PaperNames()) paper_->addItem(Q(p));
    g->addWidget(optLabels, 2, 0);
    g->addWidget(com_, 2, 1);
    g->addWidget(lblPaper_, 2, 2);
    g->addWidget(paper_, 2, 3);
    dpi_ = MakeCheck("CheckBoxDPI", QStringLiteral("DPI"), page);
    dpiValue_ = MakeSpin("SpinEditDPI", kDpiRange, 1, page);
    lblMargin_ = MakeLabel("LabelMargin", QStringLiteral("边距"), page);
    margin_ = MakeSpin("SpinEditMargin", kPdfMarginRange, 1, page);
    lblCm_ = MakeLabel("LabelCm", QStringLiteral("cm"), page);
    g->addWidget(dpi_, 3, 0);
    g->addWidget(dpiValue_, 3, 1);
    g->addWidget(lblMargin_, 3, 2);
    auto* marginRow = new QHBoxLayout;
    marginRow->addWidget(margin_);
    marginRow->addWidget(lblCm_);
    marginRow->addStretch(1);
    g->addLayout(marginRow, 3, 3);
    exif_ = MakeCheck("CheckBoxExif", QStringLiteral("保留EXIF(JPEG)"), page);
    g->addWidget(exif_, 4, 0, 1, 4);
    auto* checks = new QWidget(page);
    auto* cl = new QHBoxLayout(checks);
    cl->setContentsMargins(0, 0, 0, 0);
    inOne_ = MakeCheck("CheckBoxInOne", QStringLiteral("合并输出"), checks);
    icoTran_ = MakeCheck("CheckBoxIcoTran", QStringLiteral("透明处理"), checks);
    delAP_ = MakeCheck("CheckBoxDelAP", QStringLiteral("移除透明通道"), checks);
    cl->addWidget(inOne_);
    cl->addWidget(icoTran_);
    cl->addWidget(delAP_);
    cl->addStretch(1);
    g->addWidget(checks, 5, 0, 1, 4);
    // Combo boxes shrink to a few characters so that long labels (English) are never clipped.
    for (QComboBox* c : {type_, color_, com_, paper_}) {
        c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        c->setMinimumContentsLength(6);
    }
    // Columns 1 and 3 hold the combo boxes and share spare width 3:2; the label columns keep their
    // natural width.
    g->setColumnStretch(1, 3);
    g->setColumnStretch(3, 2);
    g->setRowStretch(6, 1);
    connect(selPath, &QPushButton::clicked, this, &TFrmConvert::BtnSelPathClick);
    return page;
}

QWidget* TFrmConvert::BuildSizePage() {
    auto* page = new QWidget;
    page->setObjectName("TabSheetSize");
    auto* l = new QVBoxLayout(page);
    l->setContentsMargins(8, 8, 8, 6);
    l->setSpacing(5);
    auto* rotRow = new QHBoxLayout;
    rotate_ = MakeCheck("CheckBoxRotate", QStringLiteral("旋转"), page);
    rote_ = MakeCombo("ComboBoxRote", page);
    // The order of these items gives the value stored in s_.RotateChoice.
    rote_->addItems({QStringLiteral("逆时针90度"), QStringLiteral("顺时针90度"),
                     QStringLiteral("180度"), QStringLiteral("垂直翻转"),
                     QStringLiteral("水平翻转")});
    rotRow->addWidget(rotate_);
    rotRow->addWidget(rote_, 1);
    l->addLayout(rotRow);
    resize_ = MakeCheck("CheckBoxResize", QStringLiteral("调整大小"), page);
    l->addWidget(resize_);
    // The size panel holds both resize modes and is hidden as a whole by UpdateSizePage when
    // resizing is off or the format does not offer it.
    sizePanel_ = new QWidget(page);
    sizePanel_->setObjectName("PanelOptinSize");
    auto* sl = new QVBoxLayout(sizePanel_);
    sl->setContentsMargins(16, 0, 0, 0);
    sl->setSpacing(4);
    resizeMode_ =
        new TRadioGroup("RadioGroupResize",
                        {QStringLiteral("按比例  "), QStringLiteral("指定尺寸")}, 2, sizePanel_);
    sl->addWidget(resizeMode_);
    // Page 0 holds the scale and page 1 the width and height, matching the ResizeByScale test in
    // UpdateSizePage.
    sizeBook_ = new QStackedWidget(sizePanel_);
    sizeBook_->setObjectName("NotebookSize");
    auto* p1 = new QWidget;
    auto* p1l = new QHBoxLayout(p1);
    p1l->setContentsMargins(0, 0, 0, 0);
    scale_ = MakeSpin("RzSpinEditScale", kScaleRange, 5, p1);
    p1l->addWidget(MakeLabel("LabelScale", QStringLiteral("比例"), p1));
    p1l->addWidget(scale_);
    p1l->addWidget(MakeLabel("LabelPercent", QStringLiteral("%"), p1));
    p1l->addStretch(1);
    auto* p2 = new QWidget;
    auto* p2l = new QGridLayout(p2);
    p2l->setContentsMargins(0, 0, 0, 0);
    width_ = MakeSpin("SpinEditWidth", kTargetSizeRange, 5, p2);
    height_ = MakeSpin("SpinEditHeight", kTargetSizeRange, 5, p2);
    p2l->addWidget(MakeLabel("LabelWidth", QStringLiteral("宽度"), p2), 0, 0);
    p2l->addWidget(width_, 0, 1);
    p2l->addWidget(MakeLabel("LabelHeight", QStringLiteral("高度"), p2), 0, 2);
    p2l->addWidget(height_, 0, 3);
    // The index of the clicked choice is stored as s_.ResizeMode; the fill controls below are
    // shown only when it equals rmFit.
    sizeMode_ = new TRadioGroup(
        "RadioGroupSize",
        {QStringLiteral("拉伸 "), QStringLiteral("拉伸剪切 "), QStringLiteral("适合")}, 3, p2);
    p2l->addWidget(sizeMode_, 1, 0, 1, 5);
    fill_ = MakeCheck("CheckBoxFill", QStringLiteral("填充空白"), p2);
    fillColor_ = new QPushButton(p2);
    fillColor_->setObjectName("PanelColor");
    fillColor_->setToolTip(QStringLiteral("填充颜色"));
    fillColor_->setFixedSize(40, 20);
    p2l->addWidget(fill_, 2, 0, 1, 2);
    p2l->addWidget(fillColor_, 2, 2);
    p2l->setColumnStretch(4, 1);
    sizeBook_->addWidget(p1);
    sizeBook_->addWidget(p2);
    sl->addWidget(sizeBook_);
    l->addWidget(sizePanel_);
    l->addStretch(1);
    connect(fillColor_, &QPushButton::clicked, this, &TFrmConvert::PanelColorClick);
    return page;
}

QWidget* TFrmConvert::BuildEffectsPage() {
    auto* page = new QWidget;
    page->setObjectName("TabSheetEffects");
    auto* l = new QHBoxLayout(page);
    l->setContentsMargins(8, 8, 8, 6);
    // Builds one tone group and returns its value box and label through the references, so the
    // brightness and contrast groups are made by the same code.
    auto group = [page](const char* name, const QString& title, const char* label, const char* spin,
                        QSpinBox*& value, QLabel*& valueLabel) {
        auto* g = new TRadioGroup(
            name, {QStringLiteral("增大"), QStringLiteral("减小"), QStringLiteral("无变化")}, 1,
            page);
        g->setTitle(title);
        auto* grid = static_cast<QGridLayout*>(g->layout());
        valueLabel = MakeLabel(label, QStringLiteral("值"), g);
        value = MakeSpin(spin, kToneValueRange, 5, g);
        // The value label and box go in rows 3 and 4 of the group's grid, and row 5 stretches so
        // they stay at the top.
        grid->addWidget(valueLabel, 3, 0);
        grid->addWidget(value, 4, 0);
        grid->setRowStretch(5, 1);
        return g;
    };
    bright_ = group("RadioGroupBright", QStringLiteral("亮度"), "LabelBrightValue",
                    "SpinEditBrightValue", brightValue_, lblBrightValue_);
    contrast_ = group("RadioGroupContrast", QStringLiteral("对比度"), "LabelContrastValue",
                      "SpinEditContrastValue", contrastValue_, lblContrastValue_);
    l->addWidget(bright_);
    l->addWidget(contrast_);
    return page;
}

QWidget* TFrmConvert::BuildWatermarkPage() {
    auto* page = new QWidget;
    page->setObjectName("TabSheetWatermark");
    auto* l = new QGridLayout(page);
    l->setContentsMargins(8, 6, 8, 6);
    l->setSpacing(4);
    // The check box and the file buttons sit in the top row, outside wmControls_, so turning the
    // watermark off hides everything except the check box itself.
    shuiYin_ = MakeCheck("CheckBoxShuiYin", QStringLiteral("水印"), page);
    wmControls_ = new QWidget(page);
    auto* top = new QHBoxLayout;
    top->addWidget(shuiYin_);
    auto* selFile = new TBitmapButton("BtnOpenMB", page, "BtnSelFile");
    selFile->setToolTip(QStringLiteral("打开水印文件"));
    auto* writeText = new TBitmapButton("BtnWriteText", page, "BtnWriteText");
    writeText->setToolTip(QStringLiteral("编辑文字水印"));
    auto* saveWM = new TBitmapButton("BtnSaveMB", page, "BtnSaveWM");
    saveWM->setToolTip(QStringLiteral("保存为PNG"));
    top->addStretch(1);
    top->addWidget(selFile);
    top->addWidget(writeText);
    top->addWidget(saveWM);
    l->addLayout(top, 0, 0, 1, 2);
    // The viewer frame and the position, margin, opacity and scale controls are all children of
    // wmControls_, which UpdateWatermarkPage shows or hides as one.
    auto* wmPanel = new QFrame(wmControls_);
    wmPanel->setObjectName("PanelWM");
    wmPanel->setProperty("panel", true);
    auto* wl = new QVBoxLayout(wmPanel);
    wl->setContentsMargins(1, 1, 1, 1);
    wmView_ = new TImageViewer(wmPanel, "ImageWM");
    wmView_->setMinimumSize(130, 110);
    wmSize_ = MakeLabel("LabelWmSize", QStringLiteral("尺寸: N/A"), wmPanel);
    wmSize_->setAlignment(Qt::AlignCenter);
    wl->addWidget(wmView_, 1);
    wl->addWidget(wmSize_);
    auto* side = new QVBoxLayout;
    auto* posBox = new QGroupBox(QStringLiteral("位置"), wmControls_);
    posBox->setObjectName("GroupBoxPos");
    auto* pg = new QGridLayout(posBox);
    pg->setContentsMargins(6, 4, 6, 4);
    pg->setSpacing(2);
    // Nine buttons in a 3x3 grid, where i / 3 is the row and i % 3 the column. Button i sets cell
    // i + 1; for example, i = 5 is row 1, column 2, cell 6. Auto-exclusivity keeps at most one
    // button checked.
    for (int i = 0; i < 9; ++i) {
        pos_[i] = new QPushButton(posBox);
        pos_[i]->setObjectName(QString("BtnPos%1").arg(i + 1));
        pos_[i]->setCheckable(true);
        pos_[i]->setAutoExclusive(true);
        pos_[i]->setFixedSize(20, 16);
        pos_[i]->setStyleSheet(
            "QPushButton { background: #333B46; border: 1px solid #6D7D94; }"
            "QPushButton:checked { background: #4686C1; }");
        pg->addWidget(pos_[i], i / 3, i % 3);
        connect(pos_[i], &QPushButton::clicked, this, [this, i] { SetWatermarkCell(i + 1); });
    }
    auto* marginBox = new QGroupBox(QStringLiteral("边距"), wmControls_);
    marginBox->setObjectName("GroupBoxMargin");
    auto* mg = new QGridLayout(marginBox);
    mg->setContentsMargins(6, 4, 6, 4);
    // The margin boxes are enabled per cell by SetWatermarkCell and SettingsToControls, not here.
    wmX_ = MakeSpin("RzSpinEditLR", kWatermarkMarginRange, 5, marginBox);
    wmY_ = MakeSpin("RzSpinEditTB", kWatermarkMarginRange, 5, marginBox);
    mg->addWidget(MakeLabel("LabelX", "X", marginBox), 0, 0);
    mg->addWidget(wmX_, 0, 1);
    mg->addWidget(MakeLabel("LabelY", "Y", marginBox), 1, 0);
    mg->addWidget(wmY_, 1, 1);
    auto* boxes = new QHBoxLayout;
    boxes->addWidget(posBox);
    boxes->addWidget(marginBox);
    side->addLayout(boxes);
    auto* tg = new QGridLayout;
    wmTrans_ = MakeSpin("RzSpinEditTrans", kWatermarkOpacityRange, 5, wmControls_);
    wmTrans_->setToolTip(QStringLiteral("0 - 255"));
    wmScale_ = MakeSpin("RzSpinEditWMScale", kWatermarkScaleRange, 10, wmControls_);
    tg->addWidget(MakeLabel("LabelTrans", QStringLiteral("透明度"), wmControls_), 0, 0);
    tg->addWidget(wmTrans_, 0, 1);
    tg->addWidget(MakeLabel("LabelWmScale", QStringLiteral("比例 (%)"), wmControls_), 1, 0);
    tg->addWidget(wmScale_, 1, 1);
    side->addLayout(tg);
    side->addStretch(1);
    auto* cl = new QHBoxLayout(wmControls_);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->addWidget(wmPanel, 1);
    cl->addLayout(side);
    l->addWidget(wmControls_, 1, 0, 1, 2);
    l->setRowStretch(1, 1);
    // The buttons belong to the controls "水印" shows and hides.
    selFile->setProperty("wmControl", true);
    writeText->setProperty("wmControl", true);
    saveWM->setProperty("wmControl", true);
    connect(selFile, &QPushButton::clicked, this, &TFrmConvert::BtnSelFileClick);
    connect(saveWM, &QPushButton::clicked, this, &TFrmConvert::BtnSaveWMClick);
    connect(writeText, &QPushButton::clicked, this, [this, writeText] {
        // The editor draws into a local bitmap, which replaces the watermark only when
        // EditTextWatermark returns true. The button's tooltip serves as the editor's caption.
        TImgBitmap rendered;
        if (EditTextWatermark(this, writeText->toolTip(), 200, 50, rendered,
                              folder_.TextWatermarkFile()))
            SetWatermarkImage(rendered);
    });
    return page;
}

void TFrmConvert::BuildStatePanel() {
    // The progress panel is a fixed 280x84 child of the window, laid out with fixed geometry. It
    // stays hidden until ShowBusy is called.
    state_ = new QFrame(this);
    state_->setObjectName("PanelState");
    state_->setProperty("panel", true);
    state_->setStyleSheet("QFrame#PanelState { background: #333B46; border: 1px solid #4686C1; }");
    state_->setFixedSize(280, 84);
    stateLabel_ = MakeLabel("LabelState", QStringLiteral("正在转换..."), state_);
    stateLabel_->setGeometry(14, 10, 252, 22);
    stateBar_ = new QProgressBar(state_);
    stateBar_->setObjectName("ProgressBarDo");
    stateBar_->setTextVisible(false);
    stateBar_->setGeometry(14, 38, 252, 12);
    stateCancel_ = new TBitmapButton("Btn70", state_, "BtnCancel");
    stateCancel_->setText(QStringLiteral("取消"));
    // The cancel button's x is 280 − 14 − 70 = 196, which puts a 70-pixel button 14 pixels from
    // the right edge, the same inset as the label's left edge.
    stateCancel_->move(280 - 14 - 70, 54);
    state_->hide();
    connect(stateCancel_, &QPushButton::clicked, this, &TFrmConvert::BtnCancelClick);
}

// The main menu holds help, the language submenu (filled by BuildLanguageMenu), about and exit.
// Exit and the Quit shortcut both call close, so closeEvent handles them the same as the close
// button.
void TFrmConvert::BuildMenus() {
    mainMenu_ = new QMenu(this);
    mainMenu_->setObjectName("PopupMenu");
    QAction* help = mainMenu_->addAction(QStringLiteral("帮助"));
    help->setObjectName("PM_Help");
    help->setShortcut(QKeySequence::HelpContents);
    connect(help, &QAction::triggered, this, &TFrmConvert::BtnHelpClick);
    mainMenu_->addSeparator();
    lugMenu_ = mainMenu_->addMenu(QStringLiteral("语言"));
    lugMenu_->setObjectName("PopupMenuLug");
    mainMenu_->addSeparator();
    QAction* about = mainMenu_->addAction(QStringLiteral("关于"));
    about->setObjectName("PM_About");
    connect(about, &QAction::triggered, this, [this] { ShowAbout(this); });
    QAction* exit = mainMenu_->addAction(QStringLiteral("退出"));
    exit->setObjectName("PM_Exit");
    connect(exit, &QAction::triggered, this, &QWidget::close);

    // Keyboard: Ctrl+O / Insert add, Delete removes, Ctrl+Enter starts, Escape cancels a run.
    auto* add = new QShortcut(QKeySequence::Open, this);
    connect(add, &QShortcut::activated, this, &TFrmConvert::BtnAddClick);
    // Ctrl with the main Return key or with the keypad Enter key starts a conversion.
    for (const QKeySequence& k :
         {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto* start = new QShortcut(k, this);
        connect(start, &QShortcut::activated, this, &TFrmConvert::StartConversion);
    }
    auto* quit = new QShortcut(QKeySequence::Quit, this);
    connect(quit, &QShortcut::activated, this, &QWidget::close);
}

void TFrmConvert::BuildLanguageMenu() {
    // The language menu is rebuilt from the language index each time, with one checkable action
    // per language in one exclusive group.
    lugMenu_->clear();
    auto* group = new QActionGroup(lugMenu_);
    group->setExclusive(true);
    const auto names = ReadLanguageIndex(languageFolder_);
    for (size_t k = 0; k < names.size(); ++k) {
        const std::string& name = names[k];
        // Each language is offered in its own words (a reader of it finds it in any language).
        QAction* a = lugMenu_->addAction(Q(ReadLanguageInfo(languageFolder_, name).OwnName));
        // The object name is "PM_" followed by the language name; the handlers recover the name
        // with mid(3).
        a->setObjectName(Q("PM_" + name));
        a->setCheckable(true);
        a->setData(static_cast<int>(k));
        QPixmap pic(Q(LanguagePicture(languageFolder_, name).string()));
        if (!pic.isNull()) a->setIcon(QIcon(pic));
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, a] {
            const std::string lang = S(a->objectName().mid(3));
            // Choosing the language already in use does nothing. Otherwise the guard is held
            // across ApplyLanguage, so the controls it rewrites do not change the record.
            if (lang != Lang().Name) {
                loading_ = true;
                ApplyLanguage(lang);
                loading_ = false;
            }
        });
    }
    // The submenu is hidden when the index lists no languages.
    lugMenu_->menuAction()->setVisible(!names.empty());
}

// Switches the interface language: selects it, stores it in s_.Language, sets fonts and captions,
// then rewrites control texts while keeping the selections and values they show. Any earlier guard
// is restored at the end.
void TFrmConvert::ApplyLanguage(const std::string& name) {
    const bool wasLoading = loading_;
    loading_ = true;
    SelectLanguage(name);
    s_.Language = name;
    const qm::InterfaceFont rule = FontForLanguage(name, fkMainWindow);
    setWindowTitle(Q(WindowCaption()));
    ApplyFontRule(this, fkMainWindow, title_);
    title_->setText(Q(WindowCaption()));
    btnAdd_->SetCaptionMargin(rule.AddButtonMargin);
    btnStart_->SetCaptionMargin(rule.StartButtonMargin);
    // The colour list in the language's names, same position.
    UpdateColorList();
    {
        // Signals are blocked, so renaming the original-format item sends nothing to the format
        // handler.
        const QSignalBlocker b(type_);
        type_->setItemText(0, Msg(MS_Original));
    }
    // The view and rotation selections are saved here and put back after ApplyFormTexts, with
    // signals blocked, in case rewriting the item texts moved them.
    const int viewIndex = view_->currentIndex();
    const int roteIndex = rote_->currentIndex();
    // Each language action first shows the language's own name; ApplyFormTexts may then replace
    // that with the name in the new language.
    for (QAction* a : lugMenu_->actions())
        a->setText(Q(ReadLanguageInfo(languageFolder_, S(a->objectName().mid(3))).OwnName));
    ApplyFormTexts(this, "FrmConvert");
    // A language named in the current language shows its own name too: "英语 (English)".
    for (QAction* a : lugMenu_->actions()) {
        const QString own = Q(ReadLanguageInfo(languageFolder_, S(a->objectName().mid(3))).OwnName);
        // The action for the chosen language already shows its own name, so it gets no suffix.
        if (a->text() != own) a->setText(a->text() + " (" + own + ")");
    }
    {
        const QSignalBlocker b1(view_), b2(rote_);
        view_->setCurrentIndex(viewIndex);
        rote_->setCurrentIndex(roteIndex);
    }
    // Size labels keep their value behind the new prefix.
    for (QLabel* lbl : {wmSize_, outputSize_}) {
        // Keeps whatever follows the first colon. For example, "Size: 640x480" keeps " 640x480"
        // and gets the new Msg(MS_Size) prefix in front. A text with no colon becomes the prefix
        // followed by " N/A".
        const QString t = lbl->text();
        const int colon = t.indexOf(':');
        if (colon >= 0)
            lbl->setText(Msg(MS_Size) + t.mid(colon + 1));
        else
            lbl->setText(Msg(MS_Size) + " N/A");
    }
    for (QAction* a : lugMenu_->actions()) a->setChecked(a->objectName() == Q("PM_" + name));
    // The tooltip depends on the state: restore while maximized, maximize otherwise, and maximize
    // when edges_ is not set.
    maxBtn_->setToolTip(Msg(edges_ && edges_->Maximized() ? MS_Restore : MS_Maximize));
    list_->UpdateListInfo();
    loading_ = wasLoading;
}

}  // namespace qm::ui
