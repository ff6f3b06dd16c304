/*
 * Builds two modal dialogs on the shared framed dialog. One is a resizable table of failed files
 * with their reasons, which can be copied to the clipboard or saved as UTF-8 text. The other is an
 * About box listing the program and its libraries. Both use the local helpers Table() for a flat
 * multi-column QTreeWidget, Button() for strip buttons and AddGrip() for a corner size grip.
 * ShowErrorList() and ShowAbout() build a dialog on the stack, centre it on the parent and run it
 * until it closes.
 */
#include "ui/report_dialogs.h"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QSaveFile>
#include <QSizeGrip>

#include "core/language.h"
#include "core/library_info.h"
#include "ui/dialogs.h"
#include "ui/file_dialogs.h"
#include "ui/pictures.h"
#include "ui/ui_language.h"

namespace qm::ui {

namespace {

// Every strip button uses the Btn100 face; the caption is the button's text, not part of the
// picture.
TBitmapButton* Button(QWidget* strip, const char* name, const QString& text) {
    auto* b = new TBitmapButton("Btn100", strip, name);
    b->setText(text);
    return b;
}

// A grip in the bottom-right corner: these dialogs hold long lines and may be made larger.
void AddGrip(QWidget* dlg) {
    auto* grip = new QSizeGrip(dlg);
    grip->setObjectName("SizeGrip");
    grip->setFixedSize(14, 14);
    grip->setStyleSheet("background: transparent;");
    // The filter is a child of the grip, so it is deleted with it. On each resize of the dialog it
    // moves the grip flush into the bottom-right corner and raises it above the other children.
    struct TFollow : QObject {
        QSizeGrip* Grip;
        explicit TFollow(QSizeGrip* g) : QObject(g), Grip(g) {}
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Resize) {
                auto* w = static_cast<QWidget*>(o);
                Grip->move(w->width() - Grip->width(), w->height() - Grip->height());
                Grip->raise();
            }
            // Returning false lets the dialog still handle the resize itself.
            return false;
        }
    };
    dlg->installEventFilter(new TFollow(grip));
}

// Sets up a flat table: no root decoration, alternating rows, several rows selectable at once,
// long text elided in the middle, and the last column stretched to the remaining width.
QTreeWidget* Table(QWidget* parent, const char* name, const QStringList& headers) {
    auto* t = new QTreeWidget(parent);
    t->setObjectName(name);
    t->setColumnCount(static_cast<int>(headers.size()));
    t->setHeaderLabels(headers);
    t->setRootIsDecorated(false);
    t->setUniformRowHeights(true);
    t->setAlternatingRowColors(true);
    t->setSelectionMode(QAbstractItemView::ExtendedSelection);
    t->setTextElideMode(Qt::ElideMiddle);
    t->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    t->header()->setStretchLastSection(true);
    return t;
}

}  // namespace

TFrmErrorList::TFrmErrorList(QWidget* parent, const QString& caption, const QString& heading,
                             const QList<TErrorRow>& rows)
    : TFramedDialog("FrmErrorList", parent, QSize(760, 400)), heading_(heading), rows_(rows) {
    setMinimumSize(480, 260);
    Edges()->SetResizable(true);
    QVBoxLayout* l = DialogContentLayout(this, 18, 8);
    auto* label = new QLabel(heading, this);
    label->setObjectName("LabelHeading");
    label->setWordWrap(true);
    l->addWidget(label);
    list_ = Table(this, "ListErrors", {QStringLiteral("文件"), QStringLiteral("原因")});
    for (const TErrorRow& r : rows) {
        auto* item = new QTreeWidgetItem(list_, {r.File, r.Reason});
        // Tooltips hold the full text, since the cells elide long values in the middle.
        item->setToolTip(0, r.File);
        item->setToolTip(1, r.Reason);
    }
    l->addWidget(list_, 1);
    auto* copy = Button(BottomStrip(), "BtnCopy", QStringLiteral("复制"));
    auto* save = Button(BottomStrip(), "BtnSaveList", QStringLiteral("保存..."));
    auto* close = Button(BottomStrip(), "BtnClose", QStringLiteral("关 闭"));
    auto* bl = new QHBoxLayout(BottomStrip());
    bl->setContentsMargins(50, 12, 14, 12);
    bl->addStretch(1);
    bl->addWidget(copy);
    bl->addWidget(save);
    bl->addWidget(close);
    close->setDefault(true);
    connect(copy, &QPushButton::clicked, this, &TFrmErrorList::CopyList);
    connect(save, &QPushButton::clicked, this, [this] {
        QString file =
            ChooseSaveFile(this, QString(), QString(), "(*.txt)", "txt", "SaveDialogErrors");
        // An empty name means the dialog was cancelled.
        if (file.isEmpty()) return;
        // The suffix check ignores case, so "list.TXT" is kept as it is.
        if (!file.endsWith(".txt", Qt::CaseInsensitive)) file += ".txt";
        SaveList(file);
    });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    AddGrip(this);
    ApplyLanguage();
    TitleLabel()->setText(caption);
    setWindowTitle(caption);
    // The file column starts at the width of its longest name, between half and four fifths of
    // the list; longer names scroll sideways and show whole in their tooltip.
    int longest = 0;
    for (const TErrorRow& r : rows_)
        longest = std::max(longest, list_->fontMetrics().horizontalAdvance(r.File));
    // If width() is 760, the bounds are 380 and 608: a longest name 200 pixels wide gives 224,
    // raised to 380, and one of 700 gives 724, cut to 608.
    list_->header()->resizeSection(0, std::clamp(longest + 24, width() / 2, width() * 4 / 5));
}

QString TFrmErrorList::Text() const {
    QString text = heading_;
    for (const TErrorRow& r : rows_)
        text += "\n" + r.File + (r.Reason.isEmpty() ? QString() : "\t" + r.Reason);
    return text + "\n";
}

void TFrmErrorList::CopyList() {
    QApplication::clipboard()->setText(Text());
}

bool TFrmErrorList::SaveList(const QString& file) {
    QSaveFile f(file);
    const QByteArray bytes = Text().toUtf8();
    // QSaveFile writes to a temporary file and replaces the target only on commit(). If opening,
    // writing all the bytes or committing fails, the target is left as it was, and the message
    // names the file.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        ShowMessage(this, file + "\n" + Msg(MS_WriteFail), Msg(MS_Error), QMessageBox::Critical);
        return false;
    }
    return true;
}

void ShowErrorList(QWidget* parent, const QString& caption, const QString& heading,
                   const QList<TErrorRow>& rows) {
    // Runs modally on the stack; the dialog is destroyed when exec() returns.
    TFrmErrorList dlg(parent, caption, heading, rows);
    dlg.CentreOn(parent);
    dlg.exec();
}

TFrmAbout::TFrmAbout(QWidget* parent) : TFramedDialog("FrmAbout", parent, QSize(640, 420)) {
    setWindowTitle(QStringLiteral("关于 Quillmark"));
    setMinimumSize(480, 320);
    Edges()->SetResizable(true);
    QVBoxLayout* l = DialogContentLayout(this, 18, 8);
    auto* top = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setObjectName("ImageLogo");
    // The icon is rendered at 64 × the device pixel ratio in pixels, for a 72-unit label.
    icon->setPixmap(QPixmap::fromImage(ProgramIconImage(qRound(64 * devicePixelRatioF()))));
    icon->setFixedSize(72, 72);
    top->addWidget(icon);
    auto* names = new QVBoxLayout;
    auto* name = new QLabel(Q(kAppTitle), this);
    name->setObjectName("LabelName");
    auto* version = new QLabel(this);
    version->setObjectName("LabelVersion");
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* desc = new QLabel(QStringLiteral("批量图片转换器"), this);
    desc->setObjectName("LabelDescription");
    names->addWidget(name);
    names->addWidget(version);
    names->addWidget(desc);
    top->addLayout(names, 1);
    l->addLayout(top);
    auto* libsLabel =
        new QLabel(QStringLiteral("Quillmark 使用以下程序库，各自遵循其许可证："), this);
    libsLabel->setObjectName("LabelLibraries");
    libsLabel->setWordWrap(true);
    l->addWidget(libsLabel);
    libs_ = Table(this, "ListLibraries",
                  {QStringLiteral("程序库"), QStringLiteral("版本"), QStringLiteral("许可证")});
    libs_->setSelectionMode(QAbstractItemView::SingleSelection);
    auto add = [this](const QString& n, const QString& v, const QString& lic, const QString& home) {
        auto* item = new QTreeWidgetItem(libs_, {n, v, lic});
        // Each cell's tooltip is the library's home address.
        for (int c = 0; c < 3; ++c) item->setToolTip(c, home);
    };
    for (const TLibraryInfo& lib : LinkedLibraries())
        add(Q(lib.Name), Q(lib.Version), Q(lib.Licence), Q(lib.Home));
    // Qt is added last, with the version of the running Qt library as reported by qVersion().
    add(QStringLiteral("Qt"), QString::fromLatin1(qVersion()), QStringLiteral("GNU LGPL version 3"),
        QStringLiteral("https://www.qt.io"));
    l->addWidget(libs_, 1);
    auto* close = Button(BottomStrip(), "BtnClose", QStringLiteral("关 闭"));
    auto* bl = new QHBoxLayout(BottomStrip());
    bl->setContentsMargins(50, 12, 14, 12);
    bl->addStretch(1);
    bl->addWidget(close);
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    AddGrip(this);
    ApplyLanguage();
    QFont big = font();
    // The name is shown bold, at one and a half times the dialog font's pixel size.
    big.setPixelSize(big.pixelSize() * 3 / 2);
    big.setBold(true);
    name->setFont(big);
    version->setText(Q(FormatText(Lang().Messages[MS_Version], {kAppVersion})));
    TitleLabel()->setText(windowTitle());
    // The first two columns are fixed at 130 and 90; the licence column stretches.
    libs_->header()->resizeSection(0, 130);
    libs_->header()->resizeSection(1, 90);
}

void ShowAbout(QWidget* parent) {
    TFrmAbout dlg(parent);
    dlg.CentreOn(parent);
    dlg.exec();
}

}  // namespace qm::ui
