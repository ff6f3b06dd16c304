#include "ui/main_window.h"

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

namespace {

QLabel* MakeLabel(const char* name, const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

QCheckBox* MakeCheck(const char* name, const QString& text, QWidget* parent) {
    auto* c = new QCheckBox(text, parent);
    c->setObjectName(name);
    return c;
}

QSpinBox* MakeSpin(const char* name, IntRange range, int step, QWidget* parent) {
    auto* s = new QSpinBox(parent);
    s->setObjectName(name);
    s->setRange(range.Min, range.Max);
    s->setSingleStep(step);
    s->setKeyboardTracking(false);
    s->setMinimumWidth(64);
    return s;
}

QComboBox* MakeCombo(const char* name, QWidget* parent) {
    auto* c = new QComboBox(parent);
    c->setObjectName(name);
    return c;
}

QColor FromTColor(TColor c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
TColor ToTColor(const QColor& c) {
    return static_cast<TColor>(c.red() | (c.green() << 8) | (c.blue() << 16));
}

// The result of one preview job.
struct TPreviewResult {
    int Row = -1;
    std::string Key;  // path + page of the row the job was for
    std::shared_ptr<TImgBitmap> Loaded;  // a new cached preview, when the job loaded it
    int StoredWidth = 0, StoredHeight = 0;
    QImage Image;
    bool Ok = false;
    int ShownWidth = 0, ShownHeight = 0;
};

std::string RowKey(const SourceEntry& e) { return e.Path().string() + '\0' + std::to_string(e.PageIndex); }

}  // namespace

QString FailureReason(const std::string& reason) {
    // The converter's own fixed reasons are shown in the user's language; a codec's reason (what
    // exactly is wrong in a file) stays as the codec gives it.
    static const std::pair<const char*, EMessage> kFixed[] = {
        {"no such file", MS_NoFile},
        {"the file cannot be read", MS_ReadFail},
        {"the file cannot be written", MS_WriteFail},
        {"the page cannot be written", MS_PageWriteFail},
        {"the document cannot be completed", MS_DocumentFail},
    };
    for (const auto& [text, message] : kFixed) {
        if (reason == text) return Msg(message);
    }
    static const QRegularExpression kPage(QStringLiteral("^page (\\d+) asked for, but the file has (\\d+) pages?$"));
    const QRegularExpressionMatch m = kPage.match(Q(reason));
    if (m.hasMatch()) return MsgN(MS_PageMissing, m.captured(2).toLongLong(), {m.captured(1), m.captured(2)});
    return Q(reason);
}

QList<TErrorRow> FailureRows(const RunOutcome& o) {
    QList<TErrorRow> rows;
    for (const FailedEntry& f : o.Failures) rows.push_back({Q(f.Source.string()), FailureReason(f.Reason)});
    return rows;
}

QString FailureReport(const RunOutcome& o) {
    // The failure text, then one line per failed source with the reason it failed.
    QString text = Msg(MS_Fail) + ":";
    for (const TErrorRow& r : FailureRows(o)) {
        text += "\n" + r.File;
        if (!r.Reason.isEmpty()) text += QStringLiteral("  \u2014 ") + r.Reason;
    }
    return text;
}

// The window's side of a run: the driver calls these from the worker thread; everything that
// touches widgets is queued to the window's thread.
class TUiServices : public IConversionServices {
public:
    explicit TUiServices(TFrmConvert* w) : w_(w) {}
    void ShowBusyPanel(int total) override {
        QMetaObject::invokeMethod(w_, [w = w_, total] {
            w->runTotal_ = total;
            w->stateBar_->setRange(0, std::max(1, total));
            w->stateBar_->setValue(0);
            w->ShowBusy(Msg(MS_Ready), true, true);
        }, Qt::QueuedConnection);
    }
    void HideBusyPanel() override {}
    void SetBusyState(const std::string& text, int position) override {
        QMetaObject::invokeMethod(w_, [w = w_, t = Q(text), position] {
            w->stateLabel_->setText(w->stateLabel_->fontMetrics().elidedText(t, Qt::ElideMiddle, 260));
            w->stateBar_->setValue(position);
        }, Qt::QueuedConnection);
    }
    bool CancelRequested() override { return w_->cancel_.load(); }
    bool ConfirmStop() override { return true; }  // the window asked when "取消" was pressed
    void ClearCancelRequest() override { w_->cancel_ = false; }
    void WaitWhilePaused() override {
        std::unique_lock lock(w_->pauseMutex_);
        w_->pauseCv_.wait(lock, [w = w_] { return !w->paused_; });
    }

private:
    TFrmConvert* w_;
};

TFrmConvert::TFrmConvert(const TDataFolder& folder, const fs::path& languageFolder)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), folder_(folder), languageFolder_(languageFolder) {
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
    root->addSpacing(kTitleStripHeight);
    auto* body = new QHBoxLayout;
    body->setContentsMargins(6, 4, 6, 6);
    body->setSpacing(6);
    left_ = BuildLeft();
    right_ = BuildRight();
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
    shadow_ = new TFormShadow();
    shadow_->AttachShadow(this);
    shadow_->SetShadowColor(Qt::black);

    // Start-up: languages, settings, the stored language, history, carried watermark.
    Lang().Folder = languageFolder_;
    folder_.Prepare();
    BuildLanguageMenu();
    LoadSettings(s_, folder_);
    LoadPathHistory(history_, s_, folder_.PathHistoryFile());
    if (s_.OutputFolder.empty()) s_.OutputFolder = s_.DefPath.empty() ? DefaultOutputFolder() : s_.DefPath;
    LoadCarriedWatermark(watermark_, folder_);
    ApplyLanguage(s_.Language);
    SettingsToControls();
    UpdateWmSizeLabel();
    wmView_->SetImage(BitmapToQImage(watermark_));
    list_->UpdateListInfo();

    const QSettings geo(QString::fromStdString((folder_.Root() / "Window.ini").string()), QSettings::IniFormat);
    if (!restoreGeometry(geo.value("Geometry").toByteArray())) {
        if (QScreen* sc = QGuiApplication::primaryScreen()) move(sc->availableGeometry().center() - rect().center());
    }
}

TFrmConvert::~TFrmConvert() {
    cancel_ = true;
    SetRunPaused(false);
    if (runThread_.joinable()) runThread_.join();
    shadow_->AttachShadow(nullptr);
    delete shadow_;
}

void TFrmConvert::BuildTitleBar() {
    auto* strip = new TTitleStrip(this);
    strip->setGeometry(0, 0, width(), kTitleStripHeight);
    strip->setProperty("strip", true);
    auto* icon = new QLabel(this);
    icon->setObjectName("ImageIcon");
    icon->setPixmap(QPixmap::fromImage(ProgramIconImage(qRound(22 * devicePixelRatioF()))));
    icon->setGeometry(8, 4, 24, 24);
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
    for (QPushButton* b : {static_cast<QPushButton*>(btnMenu_), static_cast<QPushButton*>(folderBtn),
                           static_cast<QPushButton*>(help), static_cast<QPushButton*>(min),
                           static_cast<QPushButton*>(maxBtn_), static_cast<QPushButton*>(close)}) {
        b->setFocusPolicy(Qt::NoFocus);
        pl->addWidget(b);
    }
    connect(btnMenu_, &QPushButton::clicked, this,
            [this] { mainMenu_->popup(btnMenu_->mapToGlobal(QPoint(0, btnMenu_->height()))); });
    connect(folderBtn, &QPushButton::clicked, this, &TFrmConvert::BtnOpenDFolderClick);
    connect(help, &QPushButton::clicked, this, &TFrmConvert::BtnHelpClick);
    connect(min, &QPushButton::clicked, this, &QWidget::showMinimized);
    connect(maxBtn_, &QPushButton::clicked, this, [this] { edges_->ToggleMaximized(); });
    connect(close, &QPushButton::clicked, this, &QWidget::close);
}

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
    connect(clear, &QPushButton::clicked, this,
            [this, clear] { list_->DeleteMenu()->popup(clear->mapToGlobal(QPoint(0, clear->height()))); });
    connect(list_, &TSourceListPanel::InsertPressed, this, &TFrmConvert::BtnAddClick);
    return left;
}

QWidget* TFrmConvert::BuildRight() {
    auto* right = new QWidget(this);
    right->setObjectName("PanelRight");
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
    tabs_->setFixedHeight(std::max(tabs_->sizeHint().height(), 291));
    l->addWidget(tabs_, 0);
    return right;
}

QWidget* TFrmConvert::BuildGeneralPage() {
    auto* page = new QWidget;
    page->setObjectName("TabSheetGeneral");
    auto* g = new QGridLayout(page);
    g->setContentsMargins(8, 8, 8, 6);
    g->setHorizontalSpacing(6);
    g->setVerticalSpacing(5);
    path_ = MakeCombo("ComboBoxPath", page);
    path_->setEditable(true);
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
    rote_->addItems({QStringLiteral("逆时针90度"), QStringLiteral("顺时针90度"), QStringLiteral("180度"),
                     QStringLiteral("垂直翻转"), QStringLiteral("水平翻转")});
    rotRow->addWidget(rotate_);
    rotRow->addWidget(rote_, 1);
    l->addLayout(rotRow);
    resize_ = MakeCheck("CheckBoxResize", QStringLiteral("调整大小"), page);
    l->addWidget(resize_);
    sizePanel_ = new QWidget(page);
    sizePanel_->setObjectName("PanelOptinSize");
    auto* sl = new QVBoxLayout(sizePanel_);
    sl->setContentsMargins(16, 0, 0, 0);
    sl->setSpacing(4);
    resizeMode_ = new TRadioGroup("RadioGroupResize", {QStringLiteral("按比例  "), QStringLiteral("指定尺寸")}, 2, sizePanel_);
    sl->addWidget(resizeMode_);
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
    sizeMode_ = new TRadioGroup("RadioGroupSize", {QStringLiteral("拉伸 "), QStringLiteral("拉伸剪切 "), QStringLiteral("适合")}, 3, p2);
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
    auto group = [page](const char* name, const QString& title, const char* label, const char* spin, QSpinBox*& value,
                        QLabel*& valueLabel) {
        auto* g = new TRadioGroup(name, {QStringLiteral("增大"), QStringLiteral("减小"), QStringLiteral("无变化")}, 1, page);
        g->setTitle(title);
        auto* grid = static_cast<QGridLayout*>(g->layout());
        valueLabel = MakeLabel(label, QStringLiteral("值"), g);
        value = MakeSpin(spin, kToneValueRange, 5, g);
        grid->addWidget(valueLabel, 3, 0);
        grid->addWidget(value, 4, 0);
        grid->setRowStretch(5, 1);
        return g;
    };
    bright_ = group("RadioGroupBright", QStringLiteral("亮度"), "LabelBrightValue", "SpinEditBrightValue", brightValue_,
                    lblBrightValue_);
    contrast_ = group("RadioGroupContrast", QStringLiteral("对比度"), "LabelContrastValue", "SpinEditContrastValue",
                      contrastValue_, lblContrastValue_);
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
    for (int i = 0; i < 9; ++i) {
        pos_[i] = new QPushButton(posBox);
        pos_[i]->setObjectName(QString("BtnPos%1").arg(i + 1));
        pos_[i]->setCheckable(true);
        pos_[i]->setAutoExclusive(true);
        pos_[i]->setFixedSize(20, 16);
        pos_[i]->setStyleSheet("QPushButton { background: #333B46; border: 1px solid #6D7D94; }"
                               "QPushButton:checked { background: #4686C1; }");
        pg->addWidget(pos_[i], i / 3, i % 3);
        connect(pos_[i], &QPushButton::clicked, this, [this, i] { SetWatermarkCell(i + 1); });
    }
    auto* marginBox = new QGroupBox(QStringLiteral("边距"), wmControls_);
    marginBox->setObjectName("GroupBoxMargin");
    auto* mg = new QGridLayout(marginBox);
    mg->setContentsMargins(6, 4, 6, 4);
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
        TImgBitmap rendered;
        if (EditTextWatermark(this, writeText->toolTip(), 200, 50, rendered, folder_.TextWatermarkFile()))
            SetWatermarkImage(rendered);
    });
    return page;
}

void TFrmConvert::BuildStatePanel() {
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
    stateCancel_->move(280 - 14 - 70, 54);
    state_->hide();
    connect(stateCancel_, &QPushButton::clicked, this, &TFrmConvert::BtnCancelClick);
}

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
    for (const QKeySequence& k : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto* start = new QShortcut(k, this);
        connect(start, &QShortcut::activated, this, &TFrmConvert::StartConversion);
    }
    auto* quit = new QShortcut(QKeySequence::Quit, this);
    connect(quit, &QShortcut::activated, this, &QWidget::close);
}

void TFrmConvert::BuildLanguageMenu() {
    lugMenu_->clear();
    auto* group = new QActionGroup(lugMenu_);
    group->setExclusive(true);
    const auto names = ReadLanguageIndex(languageFolder_);
    for (size_t k = 0; k < names.size(); ++k) {
        const std::string& name = names[k];
        // Each language is offered in its own words (a reader of it finds it in any language).
        QAction* a = lugMenu_->addAction(Q(ReadLanguageInfo(languageFolder_, name).OwnName));
        a->setObjectName(Q("PM_" + name));
        a->setCheckable(true);
        a->setData(static_cast<int>(k));
        QPixmap pic(Q(LanguagePicture(languageFolder_, name).string()));
        if (!pic.isNull()) a->setIcon(QIcon(pic));
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, a] {
            const std::string lang = S(a->objectName().mid(3));
            if (lang != Lang().Name) {
                loading_ = true;
                ApplyLanguage(lang);
                loading_ = false;
            }
        });
    }
    lugMenu_->menuAction()->setVisible(!names.empty());
}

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
        const QSignalBlocker b(type_);
        type_->setItemText(0, Msg(MS_Original));
    }
    const int viewIndex = view_->currentIndex();
    const int roteIndex = rote_->currentIndex();
    for (QAction* a : lugMenu_->actions()) a->setText(Q(ReadLanguageInfo(languageFolder_, S(a->objectName().mid(3))).OwnName));
    ApplyFormTexts(this, "FrmConvert");
    // A language named in the current language shows its own name too: "英语 (English)".
    for (QAction* a : lugMenu_->actions()) {
        const QString own = Q(ReadLanguageInfo(languageFolder_, S(a->objectName().mid(3))).OwnName);
        if (a->text() != own) a->setText(a->text() + " (" + own + ")");
    }
    {
        const QSignalBlocker b1(view_), b2(rote_);
        view_->setCurrentIndex(viewIndex);
        rote_->setCurrentIndex(roteIndex);
    }
    // Size labels keep their value behind the new prefix.
    for (QLabel* lbl : {wmSize_, outputSize_}) {
        const QString t = lbl->text();
        const int colon = t.indexOf(':');
        if (colon >= 0) lbl->setText(Msg(MS_Size) + t.mid(colon + 1));
        else lbl->setText(Msg(MS_Size) + " N/A");
    }
    for (QAction* a : lugMenu_->actions()) a->setChecked(a->objectName() == Q("PM_" + name));
    maxBtn_->setToolTip(Msg(edges_ && edges_->Maximized() ? MS_Restore : MS_Maximize));
    list_->UpdateListInfo();
    loading_ = wasLoading;
}

void TFrmConvert::ConnectControls() {
    auto spin = [this](QSpinBox* box, int ConversionSettings::*field, bool redraw = true) {
        connect(box, &QSpinBox::valueChanged, this, [this, field, redraw](int v) {
            if (loading_) return;
            s_.*field = v;
            if (redraw) OptionChanged();
        });
    };
    auto check = [this](QCheckBox* box, bool ConversionSettings::*field, std::function<void()> rule) {
        connect(box, &QCheckBox::toggled, this, [this, field, rule](bool v) {
            if (loading_) return;
            s_.*field = v;
            if (rule) rule();
            OptionChanged();
        });
    };
    connect(type_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (loading_) return;
        ChangeOutputFormat(s_, index);
        loading_ = true;
        UpdateFormatOptions();
        resize_->setChecked(s_.Resize);
        loading_ = false;
        UpdateSizePage();
        OptionChanged();
    });
    connect(com_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (loading_) return;
        SetCurrentOptionChoice(s_, index);
        if (s_.OutputFormat == ofICON) OptionChanged();
    });
    connect(color_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (loading_) return;
        s_.ColorIndex = index;
        OptionChanged();
    });
    connect(paper_, &QComboBox::currentTextChanged, this, [this](const QString& t) {
        if (loading_) return;
        s_.Paper = S(t);
        OptionChanged();
    });
    connect(path_, &QComboBox::currentTextChanged, this, [this](const QString& t) {
        if (!loading_) s_.OutputFolder = S(t);
    });
    connect(view_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (loading_) return;
        s_.PreviewMode = index;
        RequestPreview();
    });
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
    connect(resizeMode_, &TRadioGroup::Clicked, this, [this](int i) {
        if (loading_) return;
        s_.ResizeByScale = i == 0;
        UpdateSizePage();
        OptionChanged();
    });
    spin(scale_, &ConversionSettings::Scale);
    spin(width_, &ConversionSettings::Width);
    spin(height_, &ConversionSettings::Height);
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
    connect(list_, &TSourceListPanel::SelectionChanged, this, [this](int row) {
        previewRow_ = row;
        RequestPreview();
    });
    connect(list_, &TSourceListPanel::AddStarted, this, [this] {
        stateBar_->setRange(0, 0);
        ShowBusy(Msg(MS_Opening), true, true);
    });
    connect(list_, &TSourceListPanel::AddProgress, this, [this](int done, int total) {
        stateBar_->setRange(0, std::max(1, total));
        stateBar_->setValue(done);
    });
    connect(list_, &TSourceListPanel::AddFinished, this, [this] { HideBusy(); });
}

void TFrmConvert::SettingsToControls() {
    const bool was = loading_;
    loading_ = true;
    NormalizeSettings(s_);
    UpdatePathBox();
    type_->setCurrentIndex(s_.OutputFormat);
    UpdateFormatOptions();
    color_->setCurrentIndex(s_.ColorIndex);
    dpi_->setChecked(s_.SetDpi);
    dpiValue_->setValue(s_.DpiValue);
    dpiValue_->setEnabled(s_.SetDpi);
    exif_->setChecked(s_.KeepExif);
    const int paperIndex = paper_->findText(Q(s_.Paper));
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
    fillColor_->setStyleSheet(QString("background: %1; border: 1px solid #6D7D94;").arg(FromTColor(s_.FillColor).name()));
    bright_->SetItemIndex(s_.BrightnessMode);
    contrast_->SetItemIndex(s_.ContrastMode);
    brightValue_->setValue(s_.BrightnessValue);
    contrastValue_->setValue(s_.ContrastValue);
    shuiYin_->setChecked(s_.Watermark);
    wmX_->setValue(s_.WatermarkMarginX);
    wmY_->setValue(s_.WatermarkMarginY);
    wmTrans_->setValue(s_.WatermarkOpacity);
    wmScale_->setValue(s_.WatermarkScale);
    for (int i = 0; i < 9; ++i) pos_[i]->setChecked(s_.WatermarkPosition == i + 1);
    wmX_->setEnabled(WatermarkMarginXEnabled(s_.WatermarkPosition));
    wmY_->setEnabled(WatermarkMarginYEnabled(s_.WatermarkPosition));
    view_->setCurrentIndex(s_.PreviewMode);
    UpdateSizePage();
    UpdateEffectsPage();
    UpdateWatermarkPage();
    loading_ = was;
    RequestPreview();
}

void TFrmConvert::UpdatePathBox() {
    const bool was = loading_;
    loading_ = true;
    path_->clear();
    for (const std::string& p : history_.Items) path_->addItem(Q(p));
    path_->setEditText(Q(s_.OutputFolder));
    loading_ = was;
}

void TFrmConvert::UpdateColorList() {
    const auto names = ColorListNames(s_.OutputFormat < 0 ? ofOriginal : s_.OutputFormat, Lang().Name);
    const bool was = loading_;
    loading_ = true;
    color_->clear();
    for (const std::string& n : names) color_->addItem(Q(n));
    color_->setCurrentIndex(s_.ColorIndex < color_->count() ? s_.ColorIndex : -1);
    loading_ = was;
}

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
    if (!v.Resize) resize_->setChecked(false);
    loading_ = was;
}

void TFrmConvert::UpdateSizePage() {
    rote_->setVisible(s_.Rotate);
    sizePanel_->setVisible(s_.Resize && !resize_->isHidden());
    sizeBook_->setCurrentIndex(s_.ResizeByScale ? 0 : 1);
    const bool fit = s_.ResizeMode == rmFit;
    fill_->setVisible(fit);
    fillColor_->setVisible(fit);
}

void TFrmConvert::UpdateEffectsPage() {
    const bool b = s_.BrightnessMode == tmIncrease || s_.BrightnessMode == tmDecrease;
    const bool c = s_.ContrastMode == tmIncrease || s_.ContrastMode == tmDecrease;
    brightValue_->setVisible(b);
    lblBrightValue_->setVisible(b);
    contrastValue_->setVisible(c);
    lblContrastValue_->setVisible(c);
}

void TFrmConvert::UpdateWatermarkPage() {
    wmControls_->setVisible(s_.Watermark);
    for (QWidget* w : findChildren<QWidget*>())
        if (w->property("wmControl").toBool()) w->setVisible(s_.Watermark);
}

void TFrmConvert::SetWatermarkCell(int cell) {
    const bool was = loading_;
    SetWatermarkPosition(s_, cell);
    loading_ = true;
    for (int i = 0; i < 9; ++i) pos_[i]->setChecked(i + 1 == cell);
    wmX_->setEnabled(WatermarkMarginXEnabled(cell));
    wmY_->setEnabled(WatermarkMarginYEnabled(cell));
    wmX_->setValue(s_.WatermarkMarginX);
    wmY_->setValue(s_.WatermarkMarginY);
    loading_ = was;
    OptionChanged();
}

void TFrmConvert::OptionChanged() {
    if (loading_) return;
    if (s_.PreviewMode == pvResult) RequestPreview();
}

// ---- preview ----

const QImage& TFrmConvert::PreviewImage() const { return prev_->Image(); }

void TFrmConvert::RequestPreview() {
    if (previewRunning_) {
        previewPending_ = true;  // the newest request runs when the current one ends
        return;
    }
    StartPreviewJob();
}

void TFrmConvert::StartPreviewJob() {
    previewPending_ = false;
    const int row = previewRow_;
    if (row < 0 || row >= static_cast<int>(list_->List().Count()) || s_.PreviewMode == pvNone) {
        prev_->Clear();
        outputSize_->setText(Msg(MS_Size) + " N/A");
        emit PreviewUpdated();
        return;
    }
    const SourceEntry entry = list_->List().Row(static_cast<size_t>(row)).Entry;
    const ConversionSettings settings = s_;
    auto watermark = std::make_shared<TImgBitmap>();
    if (s_.Watermark && !watermark_.IsEmpty()) watermark->Assign(watermark_);
    previewRunning_ = true;
    prevProgress_->move((prev_->width() - prevProgress_->width()) / 2, prev_->height() - 12);
    prevProgress_->show();
    auto* watcher = new QFutureWatcher<TPreviewResult>(this);
    connect(watcher, &QFutureWatcher<TPreviewResult>::finished, this, [this, watcher] {
        const TPreviewResult r = watcher->result();
        watcher->deleteLater();
        previewRunning_ = false;
        prevProgress_->hide();
        // Keep the loaded page with its row (when the row is still there).
        if (r.Loaded && r.Row >= 0 && r.Row < static_cast<int>(list_->List().Count())) {
            TSourceRow& row = list_->List().Row(static_cast<size_t>(r.Row));
            if (RowKey(row.Entry) == r.Key) {
                row.Entry.Preview = r.Loaded;
                row.Entry.StoredWidth = r.StoredWidth;
                row.Entry.StoredHeight = r.StoredHeight;
            }
        }
        if (previewPending_) {
            StartPreviewJob();
            return;
        }
        if (!r.Ok) list_->MarkMissingRows();
        prev_->SetImage(r.Image);
        outputSize_->setText(Msg(MS_Size) + " " + (r.Ok ? QString("%1x%2").arg(r.ShownWidth).arg(r.ShownHeight) : "N/A"));
        emit PreviewUpdated();
    });
    watcher->setFuture(QtConcurrent::run([entry, settings, watermark, row]() {
        TPreviewResult r;
        r.Row = row;
        r.Key = RowKey(entry);
        ConversionSettings s = settings;
        TConversionPipeline pipe(s);
        std::shared_ptr<TImgBitmap> page = entry.Preview;
        int w = entry.StoredWidth, h = entry.StoredHeight;
        if (!page) {
            page = std::make_shared<TImgBitmap>();
            const TLoadResult lr = pipe.LoadSourceImage(entry.Path(), *page, entry.PageIndex, true, nullptr);
            if (lr.Ok) {
                w = lr.StoredWidth;
                h = lr.StoredHeight;
            }
            r.Loaded = page;  // a failed load leaves an empty preview with the row
            r.StoredWidth = w;
            r.StoredHeight = h;
        }
        if (page->IsEmpty()) return r;
        if (s.PreviewMode == pvSource) {
            r.Image = BitmapToQImage(*page);
            r.ShownWidth = w;
            r.ShownHeight = h;
            r.Ok = true;
            return r;
        }
        TImgBitmap copy;
        copy.Assign(*page);
        try {
            pipe.ProcessImage(copy, watermark->IsEmpty() ? nullptr : watermark.get(), w, h, true);
        } catch (const std::exception&) {
            return r;
        }
        r.Image = BitmapToQImage(copy);
        int sw = w, sh = h;
        if (s.Rotate && (s.RotateChoice == rcClockwise90 || s.RotateChoice == rcCounterClockwise90)) std::swap(sw, sh);
        pipe.ComputeOutputSize(sw, sh, true, r.ShownWidth, r.ShownHeight);
        r.Ok = true;
        return r;
    }));
}

// ---- busy panel ----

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

void TFrmConvert::BtnCancelClick() {
    if (list_->Adding()) {
        list_->CancelAdding();
        return;
    }
    if (!running_ || closing_) return;
    AskStopRun();
}

void TFrmConvert::SetRunPaused(bool paused) {
    {
        const std::lock_guard lock(pauseMutex_);
        paused_ = paused;
    }
    pauseCv_.notify_all();
}

bool TFrmConvert::RunPaused() const {
    const std::lock_guard lock(pauseMutex_);
    return paused_;
}

bool TFrmConvert::AskStopRun() {
    SetRunPaused(true);
    asking_ = true;
    const bool stop = AskYesNo(this, Msg(MS_StopConvert), Msg(MS_Confirm));
    asking_ = false;
    if (stop) cancel_ = true;
    SetRunPaused(false);
    // A run that had nothing left to begin may have ended while the question was open; its
    // outcome is taken up now, after the answer.
    if (finishPending_) {
        finishPending_ = false;
        QTimer::singleShot(0, this, [this] { FinishRun(); });
    }
    return stop;
}

void TFrmConvert::Report(const QString& text, const QString& caption, QMessageBox::Icon icon) {
    if (MessageHook) {
        MessageHook(text, caption);
        return;
    }
    ShowMessage(this, text, caption, icon);
}

// ---- a run ----

bool TFrmConvert::OfferToCreateFolder(const QString& path) {
    // Only a full path that names nothing yet can be made; anything else is refused as before.
    if (path.isEmpty() || QFileInfo(path).isRelative() || QFileInfo::exists(path)) return true;
    const QString question = path + "\n" + Msg(MS_CreateFolder);
    const bool create = QuestionHook ? QuestionHook(question, Msg(MS_Confirm))
                                     : AskYesNo(this, question, Msg(MS_Confirm));
    if (!create) return false;
    if (!QDir().mkpath(path)) {
        Report(path + "\n" + Msg(MS_NotWrite), Msg(MS_Info), QMessageBox::Information);
        return false;
    }
    return true;
}

void TFrmConvert::StartConversion() {
    if (running_ || list_->Adding()) return;
    QString message;
    const QString path = path_->currentText().trimmed();
    list_->MarkMissingRows();
    if (list_->List().Empty()) {
        message = Msg(MS_AddSource);
    } else if (!QFileInfo(path).isDir() && !OfferToCreateFolder(path)) {
        return;
    } else if (!QFileInfo(path).isDir()) {
        message = path + "\n" + Msg(MS_NotExists);
    } else if (!IsFolderWritable(path)) {
        message = path + "\n" + Msg(MS_NotWrite);
    }
    if (!message.isEmpty()) {
        Report(message, Msg(MS_Info), QMessageBox::Information);
        return;
    }
    s_.OutputFolder = S(path);
    QString folder = path;
    bool sameFolder = false, rename = true;
    auto folderChanged = [this](const QString& f) {
        path_->setEditText(f);
        s_.OutputFolder = S(f);
    };
    if (SaveOptionsHook) {
        if (!SaveOptionsHook(folder, sameFolder, rename)) return;
    } else {
        const TSaveOptions o = ShowSaveOptions(this, Msg(MS_Info), Msg(MS_SaveTo), path, folderChanged);
        if (!o.Confirmed) return;
        folder = o.Folder;
        sameFolder = o.SameFolderAsSource;
        rename = o.RenameOnClash;
    }
    ConvertOptions options;
    options.RenameOnClash = rename;
    options.SameFolderAsSource = sameFolder;
    options.OutputFolder = fs::path(S(folder));
    options.PressText = S(Msg(MS_Press));
    options.Jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    auto watermark = std::make_shared<TImgBitmap>();
    if (!watermark_.IsEmpty()) watermark->Assign(watermark_);
    options.Watermark = watermark->IsEmpty() ? nullptr : watermark.get();
    const std::vector<SourceEntry> entries = list_->List().Entries();
    const ConversionSettings settings = s_;
    cancel_ = false;
    running_ = true;
    stateBar_->setRange(0, std::max<int>(1, static_cast<int>(entries.size()) * 200));
    stateBar_->setValue(0);
    ShowBusy(Msg(MS_Ready), true, true);
    services_ = std::make_unique<TUiServices>(this);
    if (runThread_.joinable()) runThread_.join();
    runThread_ = std::thread([this, entries, settings, options, watermark] {
        RunOutcome outcome;
        try {
            outcome = ConvertFiles(entries, settings, options, *services_);
        } catch (const std::exception& e) {
            for (const SourceEntry& en : entries) {
                outcome.ErrorList += "\r\n" + en.Path().string();
                outcome.Failures.push_back({en.Path(), e.what()});
            }
        }
        QMetaObject::invokeMethod(this, [this, outcome = std::move(outcome)]() mutable {
            lastOutcome_ = std::move(outcome);
            FinishRun();
        }, Qt::QueuedConnection);
    });
}

void TFrmConvert::FinishRun() {
    if (asking_) {
        finishPending_ = true;
        return;
    }
    if (runThread_.joinable()) runThread_.join();
    running_ = false;
    HideBusy();
    if (closing_) {
        // The window was closed during the run: the run has stopped, so the window can go now,
        // without reporting an outcome nobody asked for.
        emit RunFinished();
        close();
        return;
    }
    const RunOutcome& o = lastOutcome_;
    list_->MarkMissingRows();
    if (!o.ErrorList.empty()) {
        if (MessageHook) {
            MessageHook(FailureReport(o), Msg(MS_Error));
        } else {
            ShowErrorList(this, Msg(MS_Error), Msg(MS_Fail) + ":", FailureRows(o));
        }
    } else if (o.Cancelled) {
        Report(Msg(MS_Canceled), Msg(MS_Info), QMessageBox::Information);
    } else {
        const QString folder = Q(o.LastOutput.parent_path().string());
        if (EndMessageHook) {
            EndMessageHook(o);
        } else {
            ShowEndMessage(this, Msg(MS_Info), Msg(MS_Succeed), folder, o.FolderChanges, Q(o.LastOutput.string()));
        }
        UpdatePathHistory(history_, s_);
        UpdatePathBox();
    }
    emit RunFinished();
}

// ---- commands ----

void TFrmConvert::AddPaths(const QStringList& paths) {
    std::vector<fs::path> names;
    for (const QString& p : paths) names.emplace_back(S(QFileInfo(p).absoluteFilePath()));
    if (!names.empty()) list_->AddSourceFiles(names, 0, false);
}

void TFrmConvert::BtnAddClick() {
    if (list_->Adding() || running_) return;
    const TOpenChoice c = OpenImageDialog(this, Msg(MS_Open), Q(s_.CurPath));
    if (c.Files.isEmpty()) return;
    s_.CurPath = WithTrailingSeparator(fs::path(S(c.Files.first())).parent_path());
    std::vector<fs::path> names;
    for (const QString& f : c.Files) names.emplace_back(S(f));
    list_->AddSourceFiles(names, c.Page, true);
}

void TFrmConvert::BtnSelPathClick() {
    const QString chosen = BrowseForFolder(this, QString(), path_->currentText());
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
    const TemplateOpenResult r = OpenTemplateWithWatermark(s_, folder_, fs::path(S(file)), watermark_);
    if (!r.Opened) {
        Report(Msg(MS_Error), Msg(MS_Error), QMessageBox::Critical);
        return;
    }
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
    if (!file.endsWith(".ecv", Qt::CaseInsensitive)) file += ".ecv";
    if (!SaveTemplateWithWatermark(s_, folder_, fs::path(S(file)), watermark_)) {
        Report(Msg(MS_Error), Msg(MS_Error), QMessageBox::Critical);
    }
}

void TFrmConvert::UpdateWmSizeLabel() {
    wmSize_->setText(Msg(MS_Size) + " " +
                     (watermark_.IsEmpty() ? QString("N/A") : QString("%1x%2").arg(watermark_.Width()).arg(watermark_.Height())));
}

void TFrmConvert::SetWatermarkImage(const TImgBitmap& image) {
    watermark_.Assign(image);
    wmView_->SetImage(BitmapToQImage(watermark_));
    UpdateWmSizeLabel();
    OptionChanged();
}

void TFrmConvert::BtnSelFileClick() {
    const QString file = ChooseOpenFile(this, Msg(MS_Open), Q(s_.SYPath), "(*.gif *.jpg *.jpeg *.bmp *.png)",
                                        "OpenImageDialog2");
    if (file.isEmpty()) return;
    s_.SYPath = WithTrailingSeparator(fs::path(S(file)).parent_path());
    TImageIO io;
    bool ok = false;
    try {
        ok = io.LoadImage(fs::path(S(file)), true) && io.AttachedBitmap() && !io.AttachedBitmap()->IsEmpty();
    } catch (const std::exception&) {
        ok = false;
    }
    if (ok) {
        SetWatermarkImage(*io.AttachedBitmap());
    } else {
        watermark_.MakeEmpty();
        wmView_->Clear();
        UpdateWmSizeLabel();
        Report(Msg(MS_OpenError), Msg(MS_Error), QMessageBox::Critical);
        OptionChanged();
    }
}

void TFrmConvert::BtnSaveWMClick() {
    if (watermark_.IsEmpty()) return;
    QString file = ChooseSaveFile(this, QString(), Q(s_.SYPath), "(*.png)", "png", "SaveDialogPNG");
    if (file.isEmpty()) return;
    if (!file.endsWith(".png", Qt::CaseInsensitive)) file += ".png";
    TImgBitmap copy;
    copy.Assign(watermark_);
    TImageIO io(&copy);
    if (!io.WritePng(fs::path(S(file)))) Report(Msg(MS_Error), Msg(MS_Error), QMessageBox::Critical);
}

void TFrmConvert::PanelColorClick() {
    const QColor c = QColorDialog::getColor(FromTColor(s_.FillColor), this);
    if (!c.isValid()) return;
    s_.FillColor = ToTColor(c);
    fillColor_->setStyleSheet(QString("background: %1; border: 1px solid #6D7D94;").arg(c.name()));
    OptionChanged();
}

// ---- window ----

void TFrmConvert::SaveState() {
    s_.OutputFolder = S(path_->currentText());
    SaveSettings(s_, folder_);
    SavePathHistory(history_, folder_.PathHistoryFile());
    SaveCarriedWatermark(watermark_, folder_);
    QSettings geo(QString::fromStdString((folder_.Root() / "Window.ini").string()), QSettings::IniFormat);
    geo.setValue("Geometry", saveGeometry());
}

void TFrmConvert::closeEvent(QCloseEvent* e) {
    if (running_) {
        // The run stops first: the entries in work finish (or are dropped unwritten), then
        // FinishRun closes the window again. Until then the window stays, showing that it stops.
        e->ignore();
        if (closing_ || !AskStopRun()) return;
        closing_ = true;
        stateCancel_->setEnabled(false);
        return;
    }
    list_->CancelAdding();
    SaveState();
    shadow_->hide();
    e->accept();
    closing_ = false;
    emit Closed();
}

void TFrmConvert::resizeEvent(QResizeEvent* e) {
    if (auto* strip = findChild<TTitleStrip*>("LabelFormTop")) strip->setGeometry(0, 0, width(), kTitleStripHeight);
    if (auto* panel = findChild<QWidget*>("PanelTitle")) {
        panel->adjustSize();
        panel->move(width() - panel->width() - 6, (kTitleStripHeight - panel->height()) / 2);
    }
    title_->setGeometry(38, 0, std::max(100, width() - 240), kTitleStripHeight);
    if (auto* grip = findChild<QSizeGrip*>("SizeGrip")) {
        grip->move(width() - grip->width(), height() - grip->height());
        grip->raise();
    }
    if (state_->isVisible()) state_->move((width() - state_->width()) / 2, (height() - state_->height()) / 2);
    list_->UpdateListInfo();
    QWidget::resizeEvent(e);
}

void TFrmConvert::changeEvent(QEvent* e) {
    if (e->type() == QEvent::WindowStateChange && edges_) {
        const bool maximized = edges_->Maximized();
        maxBtn_->SetPicture(maximized ? "BtnRestore" : "BtnMax");
        maxBtn_->setToolTip(Msg(maximized ? MS_Restore : MS_Maximize));
        if (auto* grip = findChild<QSizeGrip*>("SizeGrip")) grip->setVisible(!maximized);
    }
    // Back in the window: sources deleted or moved meanwhile are marked in the list.
    if (e->type() == QEvent::ActivationChange && isActiveWindow() && !running_) list_->MarkMissingRows();
    QWidget::changeEvent(e);
}

void TFrmConvert::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape && (running_ || list_->Adding())) {
        BtnCancelClick();
        return;
    }
    QWidget::keyPressEvent(e);
}

}  // namespace qm::ui
