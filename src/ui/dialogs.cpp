/*
 * Builds the program's small framed dialogs and its message boxes. Each Show function creates its
 * dialog on the stack, centres it, runs it modally and then reads the result from the dialog's
 * widgets, which still exist after exec returns. The content of every dialog sits in the layout
 * from DialogContentLayout, whose margins leave room for the title strip and the 49-pixel bottom
 * strip that TFramedDialog places by hand; the buttons go into that bottom strip through
 * PlaceStripButtons.
 */
#include "ui/dialogs.h"

#include <QBoxLayout>
#include <QFileInfo>
#include <QFrame>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>

#include "ui/pictures.h"
#include "ui/shell.h"
#include "ui/ui_language.h"

namespace qm::ui {

// The outer layout, installed on Dlg, keeps kTitleStripHeight free at the top and 49 pixels at the
// bottom, the height TFramedDialog::resizeEvent gives its bottom strip; callers add their rows to
// the returned inner layout.
QVBoxLayout* DialogContentLayout(QWidget* dlg, int sideMargin, int spacing) {
    auto* content = new QWidget(dlg);
    content->setObjectName("PanelContent");
    auto* outer = new QVBoxLayout(dlg);
    outer->setContentsMargins(0, kTitleStripHeight, 0, 49);
    outer->addWidget(content);
    auto* inner = new QVBoxLayout(content);
    inner->setContentsMargins(sideMargin, 10, sideMargin, 10);
    inner->setSpacing(spacing);
    return inner;
}

namespace {

// A label that chooses its radio button when clicked.
class TRadioLabel : public QLabel {
  public:
    TRadioLabel(const QString& name, const QString& text, QRadioButton* radio, QWidget* parent)
        : QLabel(text, parent), radio_(radio) {
        setObjectName(name);
    }

  protected:
    // Only a left click on an enabled radio checks it; the event is not handed on to QLabel.
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && radio_->isEnabled()) radio_->setChecked(true);
    }

  private:
    QRadioButton* radio_;
};

QRadioButton* Radio(const QString& name, const QString& text, QWidget* parent) {
    auto* r = new QRadioButton(text, parent);
    r->setObjectName(name);
    return r;
}

TBitmapButton* StripButton(QWidget* strip, const QString& name, const QString& text) {
    auto* b = new TBitmapButton("Btn100", strip, name);
    b->setText(text);
    return b;
}

void PlaceStripButtons(QWidget* strip, std::initializer_list<QPushButton*> buttons) {
    auto* l = new QHBoxLayout(strip);
    l->setContentsMargins(50, 12, 14, 12);
    // The stretch ahead of the buttons pushes them to the right end of the strip, in the order
    // given.
    l->addStretch(1);
    for (QPushButton* b : buttons) l->addWidget(b);
}

}  // namespace

TFrmSaveMsg::TFrmSaveMsg(QWidget* parent, const QString& caption, const QString& message,
                         const QString& folder)
    : TFramedDialog("FrmSaveMsg", parent, QSize(482, 265)) {
    QVBoxLayout* l = DialogContentLayout(this);
    msg_ = new QLabel(this);
    msg_->setObjectName("LabelMsg");
    l->addWidget(msg_);
    auto* row = new QHBoxLayout;
    // The folder radio starts checked and shows no text until SetFolder fills it in.
    dpath_ = Radio("RadioButtonDPath", QString(), this);
    dpath_->setChecked(true);
    modify_ = new TBitmapButton("Btn70", this, "BtnModify");
    modify_->setText(QStringLiteral("更改"));
    row->addWidget(dpath_, 1);
    row->addWidget(modify_);
    l->addLayout(row);
    opath_ = Radio("RadioButtonOPath", QStringLiteral("与源文件相同文件夹"), this);
    l->addWidget(opath_);
    // All four radios share one parent and so would be one exclusive set; the two button groups
    // split them into where to save and what to do on a name clash.
    auto* where = new QButtonGroup(this);
    where->addButton(dpath_);
    where->addButton(opath_);
    auto* line = new QFrame(this);
    line->setObjectName("Bevel1");
    line->setFixedHeight(1);
    line->setStyleSheet("background: #525F70;");
    l->addSpacing(4);
    l->addWidget(line);
    auto* clash = new QLabel(QStringLiteral("如果该位置包含同名文件："), this);
    clash->setObjectName("LabelClash");
    l->addWidget(clash);
    rename_ =
        Radio("RadioButtonRename", QStringLiteral("重命名（命名规则：原文件名 - 数字）"), this);
    rename_->setChecked(true);
    cover_ = Radio("RadioButtonCover", QStringLiteral("覆盖同名文件"), this);
    l->addWidget(rename_);
    l->addWidget(cover_);
    l->addStretch(1);
    auto* onClash = new QButtonGroup(this);
    onClash->addButton(rename_);
    onClash->addButton(cover_);
    auto* ok = StripButton(BottomStrip(), "BtnOk", QStringLiteral("确 定"));
    auto* cancel = StripButton(BottomStrip(), "BtnCancel", QStringLiteral("取 消"));
    PlaceStripButtons(BottomStrip(), {ok, cancel});
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(modify_, &QPushButton::clicked, this, &TFrmSaveMsg::BtnModifyClick);
    // The change button follows the folder radio: it is enabled only while that radio is checked,
    // and UpdateModify at the end sets the starting state.
    connect(dpath_, &QRadioButton::toggled, this, &TFrmSaveMsg::UpdateModify);

    TitleLabel()->setText(caption);
    msg_->setText(message);
    SetFolder(folder);
    dpath_->setToolTip(folder);
    ApplyLanguage();
    UpdateModify();
    // Tab moves from the folder radio straight to its change button.
    setTabOrder(dpath_, modify_);
}

void TFrmSaveMsg::SetFolder(const QString& folder) {
    folder_ = folder;
    // Folder_ keeps the full path; the radio shows it cut in the middle to 330 pixels.
    dpath_->setText(dpath_->fontMetrics().elidedText(folder, Qt::ElideMiddle, 330));
}

void TFrmSaveMsg::UpdateModify() {
    modify_->setEnabled(dpath_->isChecked());
}

void TFrmSaveMsg::BtnModifyClick() {
    const QString chosen = BrowseForFolder(this, QString(), folder_);
    // A cancelled browse (empty result) or a path that is not a directory leaves everything
    // unchanged without a message.
    if (chosen.isEmpty() || !QFileInfo(chosen).isDir()) return;
    if (IsFolderWritable(chosen)) {
        SetFolder(chosen);  // the hint keeps the old folder
        // The callback runs as soon as the folder is accepted, even if the dialog is later
        // cancelled.
        if (OnFolderChanged) OnFolderChanged(chosen);
    } else {
        ShowMessage(this, chosen + "\n" + Msg(MS_NotWrite), Msg(MS_Info), QMessageBox::Information);
    }
}

TSaveOptions ShowSaveOptions(QWidget* parent, const QString& caption, const QString& message,
                             const QString& folder,
                             const std::function<void(const QString&)>& onFolderChanged) {
    TFrmSaveMsg dlg(parent, caption, message, folder);
    dlg.OnFolderChanged = onFolderChanged;
    dlg.CentreOn(parent);
    TSaveOptions r;
    // The choices are read whether or not the dialog was accepted; only Confirmed tells them
    // apart, and Folder may already differ from the folder passed in.
    r.Confirmed = dlg.exec() == QDialog::Accepted;
    r.SameFolderAsSource = dlg.SameFolderAsSource();
    r.RenameOnClash = dlg.RenameOnClash();
    r.Folder = dlg.Folder();
    return r;
}

TFrmMultiSel::TFrmMultiSel(QWidget* parent, int firstPageShown, int pageCount)
    : TFramedDialog("FrmMultiSel", parent, QSize(362, 180)) {
    setWindowTitle(QStringLiteral("提示"));
    QVBoxLayout* l = DialogContentLayout(this);
    // The "%n" in the caption is replaced by the page count after ApplyLanguage has set the
    // dialog's texts.
    caption_ = new QLabel(QStringLiteral("文件中包含 %n 张图片"), this);
    caption_->setObjectName("LabelCaption");
    l->addWidget(caption_);
    auto* row1 = new QHBoxLayout;
    one_ = Radio("RzRadioButton1", QString(), this);
    one_->setChecked(true);
    spin_ = new QSpinBox(this);
    spin_->setObjectName("RzSpinEdit1");
    spin_->setMinimum(1);
    spin_->setFixedWidth(70);
    row1->addWidget(one_, 0, Qt::AlignVCenter);
    row1->addWidget(new TRadioLabel("LabelAddPage", QStringLiteral("添加第"), one_, this), 0,
                    Qt::AlignVCenter);
    row1->addWidget(spin_, 0, Qt::AlignVCenter);
    // The text before and after the spin box both select the single-page radio when clicked.
    row1->addWidget(new TRadioLabel("LabelPageSuffix", QStringLiteral("张图片"), one_, this), 0,
                    Qt::AlignVCenter);
    row1->addStretch(1);
    l->addLayout(row1);
    auto* row2 = new QHBoxLayout;
    all_ = Radio("RzRadioButton2", QString(), this);
    row2->addWidget(all_, 0, Qt::AlignVCenter);
    row2->addWidget(new TRadioLabel("LabelAddAll", QStringLiteral("添加全部图片"), all_, this), 0,
                    Qt::AlignVCenter);
    row2->addStretch(1);
    l->addLayout(row2);
    l->addStretch(1);
    auto* group = new QButtonGroup(this);
    group->addButton(one_);
    group->addButton(all_);
    auto* ok = StripButton(BottomStrip(), "BtnClose", QStringLiteral("确 定"));
    ok->setDefault(true);
    PlaceStripButtons(BottomStrip(), {ok});
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // Editing the page number selects the single-page choice.
    connect(spin_, &QSpinBox::valueChanged, this, [this] { one_->setChecked(true); });

    ApplyLanguage();
    TitleLabel()->setText(windowTitle());
    caption_->setText(
        caption_->text().replace(caption_->text().indexOf("%n"), 2, QString::number(pageCount)));
    // The maximum is set before the value, because QSpinBox clamps the value to its current range;
    // a page count of 0 still gives the range 1..1.
    spin_->setMaximum(std::max(1, pageCount));
    {
        // The first value is set with signals blocked, so it does not run the valueChanged
        // handler.
        const QSignalBlocker block(spin_);
        spin_->setValue(firstPageShown);
    }
}

TPageChoiceResult ShowPageChoice(QWidget* parent, int firstPageShown, int pageCount) {
    TFrmMultiSel dlg(parent, firstPageShown, pageCount);
    // With no widget to centre on, CentreOn uses the primary screen's free area.
    dlg.CentreOn(nullptr);
    TPageChoiceResult r;
    r.Confirmed = dlg.exec() == QDialog::Accepted;
    r.AllPages = dlg.AllPages()->isChecked();
    // The spin box counts from 1, so page 3 in the box gives PageIndex 2.
    r.PageIndex = dlg.PageSpin()->value() - 1;
    return r;
}

TFrmEndMsg::TFrmEndMsg(QWidget* parent, const QString& caption, const QString& text,
                       const QString& folder, int folderChanges, const QString& lastFile)
    : TFramedDialog("FrmEndMsg", parent, QSize(432, 165)), folder_(folder), lastFile_(lastFile) {
    QVBoxLayout* l = DialogContentLayout(this);
    auto* label1 = new QLabel(this);
    label1->setObjectName("Label1");
    label1->setWordWrap(true);
    label2_ = new QLabel(this);
    label2_->setObjectName("Label2");
    label2_->setWordWrap(true);
    // The folder can be selected with the mouse and copied.
    label2_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->addWidget(label1);
    l->addWidget(label2_);
    l->addStretch(1);
    auto* open = StripButton(BottomStrip(), "BtnOpen", QStringLiteral("打开文件夹"));
    auto* close = StripButton(BottomStrip(), "BtnClose", QStringLiteral("关 闭"));
    PlaceStripButtons(BottomStrip(), {open, close});
    close->setDefault(true);
    connect(open, &QPushButton::clicked, this, &TFrmEndMsg::BtnOpenClick);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    ApplyLanguage();
    TitleLabel()->setText(caption);
    label1->setText(text);
    // Two lines at most: a long folder is shortened in its middle.
    const QString shown =
        label2_->fontMetrics().elidedText(folder, Qt::ElideMiddle, 2 * (432 - 60));
    // More than one folder is marked by an extra row of dots under the first one.
    label2_->setText(folderChanges > 1 ? shown + "\n......" : shown);
    label2_->setToolTip(folder);
}

void TFrmEndMsg::BtnOpenClick() {
    // Nothing to open (file and folder gone) stays silent; a file manager that cannot be started
    // is reported with the folder, so the user can go there another way.
    OpenInFileManager(EndMessageOpenTarget(lastFile_, folder_), [d = QPointer<TFrmEndMsg>(this)](
                                                                    const QString& f) {
        ShowMessage(d, Msg(MS_OpenFail) + "\n" + f, Msg(MS_Error), QMessageBox::Warning);
    });
}

void ShowEndMessage(QWidget* parent, const QString& caption, const QString& text,
                    const QString& folder, int folderChanges, const QString& lastFile) {
    TFrmEndMsg dlg(parent, caption, text, folder, folderChanges, lastFile);
    dlg.CentreOn(parent);
    dlg.exec();
}

void ShowMessage(QWidget* parent, const QString& text, const QString& caption,
                 QMessageBox::Icon icon) {
    QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
    box.setObjectName("MessageBox");
    // The box shows the text with the message table's caption, the dialog font and the window
    // style sheet.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);  // paths in a message can be copied
    box.setStyleSheet(WindowStyleSheet());
    box.setFont(InterfaceFont(fkDialog));
    box.exec();
}

bool AskYesNo(QWidget* parent, const QString& text, const QString& caption) {
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No,
                    parent);
    box.setObjectName("MessageBox");
    box.setStyleSheet(WindowStyleSheet());
    box.setFont(InterfaceFont(fkDialog));
    // No is the default, so pressing Enter does not confirm.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

}  // namespace qm::ui
