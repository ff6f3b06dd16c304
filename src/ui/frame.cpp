#include "ui/frame.h"

#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWindow>
#include <array>

#include "ui/pictures.h"
#include "ui/ui_language.h"

namespace qm::ui {

namespace {

// i * j div 255 for every pair of byte values, built once.
const std::array<std::array<uint8_t, 256>, 256>& MulTable() {
    static const auto table = [] {
        std::array<std::array<uint8_t, 256>, 256> t{};
        for (int i = 0; i < 256; ++i)
            for (int j = 0; j < 256; ++j) t[i][j] = static_cast<uint8_t>(i * j / 255);
        return t;
    }();
    return table;
}

}  // namespace

QImage BuildShadowImage(QSize formSize, QColor color) {
    const int w = formSize.width() + 2 * kShadowMargin;
    const int h = formSize.height() + 2 * kShadowMargin;
    if (formSize.isEmpty()) return {};
    // One grey value per pixel is enough: the blur treats the three channels alike.
    std::vector<uint8_t> v(static_cast<size_t>(w) * h, 0);
    const QRect form(kShadowMargin, kShadowMargin, formSize.width(), formSize.height());
    auto fillForm = [&](uint8_t value) {
        for (int y = form.top(); y <= form.bottom(); ++y)
            std::fill_n(v.begin() + static_cast<ptrdiff_t>(y) * w + form.left(), form.width(), value);
    };
    fillForm(255);
    for (int d = 1; d <= 3; ++d) {
        for (int y = 0; y < h; ++y) {
            const int y0 = std::max(0, y - d), y1 = std::min(h - 1, y + d);
            for (int x = 0; x < w; ++x) {
                const int x0 = std::max(0, x - d), x1 = std::min(w - 1, x + d);
                const int sum = v[static_cast<size_t>(y0) * w + x0] + v[static_cast<size_t>(y0) * w + x1] +
                                v[static_cast<size_t>(y1) * w + x0] + v[static_cast<size_t>(y1) * w + x1];
                v[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(sum / 4);
            }
        }
    }
    fillForm(0);  // no shadow under the form itself
    const auto& mul = MulTable();
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    const int r = color.red(), g = color.green(), b = color.blue();
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const uint8_t a = v[static_cast<size_t>(y) * w + x];
            line[x] = qRgba(mul[r][a], mul[g][a], mul[b][a], a);
        }
    }
    return img;
}

TFormShadow::TFormShadow() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                                                  Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint) {
    setObjectName("FormShadow");
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

TFormShadow::~TFormShadow() { AttachShadow(nullptr); }

void TFormShadow::AttachShadow(QWidget* form) {
    if (form_) form_->removeEventFilter(this);
    form_ = form;
    builtFor_ = QSize();
    if (form_) {
        form_->installEventFilter(this);
        UpdatePlacement();
    } else {
        hide();
    }
}

void TFormShadow::SetShadowColor(QColor c) {
    if (c == color_) return;
    color_ = c;
    builtFor_ = QSize();
    UpdatePlacement();
}

void TFormShadow::UpdatePlacement() {
    if (!form_) return;
    const bool normal = !(form_->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
    if (!form_->isVisible() || !normal) {
        hide();
        return;
    }
    const QSize size = form_->size();
    if (size != builtFor_) {
        image_ = BuildShadowImage(size, color_);
        builtFor_ = size;
    }
    const QRect g = form_->frameGeometry();
    setGeometry(g.left() - kShadowMargin, g.top() - kShadowMargin, size.width() + 2 * kShadowMargin,
                size.height() + 2 * kShadowMargin);
    if (!isVisible()) {
        show();
        form_->raise();  // directly behind its form
    }
    update();
}

bool TFormShadow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == form_) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::WindowStateChange:
            UpdatePlacement();
            break;
        case QEvent::Hide:
        case QEvent::Close:
            hide();
            break;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TFormShadow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(0, 0, image_);
}

TTitleStrip::TTitleStrip(QWidget* parent) : QLabel(parent) {
    setObjectName("LabelFormTop");
    setFixedHeight(kTitleStripHeight);
    setAttribute(Qt::WA_TranslucentBackground);
}

void TTitleStrip::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        if (QWindow* w = window()->windowHandle()) w->startSystemMove();
        e->accept();
        return;
    }
    QLabel::mousePressEvent(e);
}

TBitmapButton::TBitmapButton(const QString& pictureName, QWidget* parent, const QString& objectName)
    : QPushButton(parent), picture_(pictureName) {
    setObjectName(objectName);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    const QPixmap pm = Picture(picture_);
    if (!pm.isNull()) setFixedSize(pm.size());
}

void TBitmapButton::SetPicture(const QString& pictureName) {
    picture_ = pictureName;
    update();
}

QSize TBitmapButton::sizeHint() const {
    const QPixmap pm = Picture(picture_);
    return pm.isNull() ? QPushButton::sizeHint() : pm.size();
}

void TBitmapButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool hot = (underMouse() || isDown() || (isCheckable() && isChecked())) && isEnabled();
    const qreal dpr = devicePixelRatioF();
    QPixmap pm = Picture(picture_ + (hot ? "H" : ""), dpr);
    if (!pm.isNull()) {
        const QSize logical = (QSizeF(pm.size()) / dpr).toSize();
        p.drawPixmap(QRect(QPoint((width() - logical.width()) / 2, (height() - logical.height()) / 2), logical), pm);
    } else {
        p.fillRect(rect(), hot ? kAccentColor.lighter(125) : kAccentColor);
    }
    if (!icon().isNull()) {
        const QSize is = iconSize();
        icon().paint(&p, QRect(QPoint((width() - is.width()) / 2, (height() - is.height()) / 2), is));
    }
    if (!text().isEmpty()) {
        p.setPen(isEnabled() ? Qt::white : QColor(0xC0, 0xC8, 0xD0));
        p.setFont(font());
        if (captionMargin_ >= 0) {
            p.drawText(rect().adjusted(captionMargin_ - 20, 0, 0, 0), Qt::AlignCenter, text());
        } else {
            p.drawText(rect(), Qt::AlignCenter, text());
        }
    }
    if (hasFocus()) {
        p.setPen(QPen(QColor(0xE2, 0xF0, 0xF6), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 3, 3);
    }
}

TFramedDialog::TFramedDialog(const QString& formName, QWidget* parent, QSize size)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName(formName);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(WindowStyleSheet());
    setWindowIcon(ProgramIcon());
    resize(size);
    strip_ = new TTitleStrip(this);
    title_ = new QLabel(this);
    title_->setObjectName("LabelTitle");
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    close_ = new TBitmapButton("BtnClose", this, "BtnSysClose");
    close_->setToolTip(QStringLiteral("关闭"));
    close_->setFocusPolicy(Qt::NoFocus);
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    bottom_ = new QWidget(this);
    bottom_->setObjectName("PanelBottom");
    bottom_->setProperty("strip", true);
    bottom_->setAttribute(Qt::WA_StyledBackground);
    info_ = new QLabel(bottom_);
    info_->setObjectName("ImageInfo");
    info_->setPixmap(Picture("Info", devicePixelRatioF()));
    shadow_ = new TFormShadow();
    shadow_->AttachShadow(this);
    shadow_->SetShadowColor(Qt::black);
}

TFramedDialog::~TFramedDialog() {
    shadow_->AttachShadow(nullptr);
    delete shadow_;
}

void TFramedDialog::ApplyLanguage() {
    ApplyFontRule(this, fkDialog, title_);
    ApplyFormTexts(this, S(objectName()));
}

void TFramedDialog::CentreOn(QWidget* over) {
    QRect area;
    if (over && over->isVisible()) {
        area = over->frameGeometry();
    } else if (QScreen* s = QGuiApplication::primaryScreen()) {
        area = s->availableGeometry();
    }
    if (!area.isEmpty()) move(area.center() - QPoint(width() / 2, height() / 2));
}

void TFramedDialog::resizeEvent(QResizeEvent* e) {
    strip_->setGeometry(0, 0, width(), kTitleStripHeight);
    title_->setGeometry(12, 0, width() - 60, kTitleStripHeight);
    close_->move(width() - close_->width() - 6, (kTitleStripHeight - close_->height()) / 2);
    bottom_->setGeometry(0, height() - 49, width(), 49);
    info_->setGeometry(14, (49 - 24) / 2, 24, 24);
    QDialog::resizeEvent(e);
}

void TFramedDialog::keyPressEvent(QKeyEvent* e) { QDialog::keyPressEvent(e); }

}  // namespace qm::ui
