/*
 * Provides the chrome of frameless windows: a drop shadow, a title strip, resize edges, image
 * buttons and the framed dialog that combines them. TFormShadow is a separate transparent
 * top-level window that follows its form through an event filter, drawn only on a compositing
 * screen. TFrameEdges filters both the form and its QWindow: it picks resize edges and cursors,
 * falls back to moving and resizing by hand when the platform will not, maximises by itself
 * without a window manager, and shows a border line when there is no compositor. TTitleStrip and
 * TFormShadow reach the form's TFrameEdges as a direct child of the window, so it must be created
 * on the form itself.
 */
#include "ui/frame.h"

#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleHints>
#include <QStyleOptionButton>
#include <QWindow>
#include <array>
#include <chrono>
#include <cstdlib>
#ifdef QM_HAVE_XCB
#include <xcb/xcb.h>
#endif

#include "ui/pictures.h"
#include "ui/ui_language.h"

namespace qm::ui {

namespace {

// i * j div 255 for every pair of byte values, built once.
const std::array<std::array<uint8_t, 256>, 256>& MulTable() {
    // A static local is built once, on first use, and shared from then on; e.g. entry [200][128]
    // is 25600 / 255 = 100.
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
    // An empty form gives a null image.
    if (formSize.isEmpty()) return {};
    // One grey value per pixel is enough: the blur treats the three channels alike.
    std::vector<uint8_t> v(static_cast<size_t>(w) * h, 0);
    const QRect form(kShadowMargin, kShadowMargin, formSize.width(), formSize.height());
    auto fillForm = [&](uint8_t value) {
        for (int y = form.top(); y <= form.bottom(); ++y)
            std::fill_n(v.begin() + static_cast<ptrdiff_t>(y) * w + form.left(), form.width(),
                        value);
    };
    fillForm(255);
    // Three passes with growing distance d: each pixel becomes the mean of the four corner samples
    // d away, clamped at the image border. The pass writes in place, so later pixels read values
    // already blurred in the same pass.
    for (int d = 1; d <= 3; ++d) {
        for (int y = 0; y < h; ++y) {
            const int y0 = std::max(0, y - d), y1 = std::min(h - 1, y + d);
            for (int x = 0; x < w; ++x) {
                const int x0 = std::max(0, x - d), x1 = std::min(w - 1, x + d);
                const int sum =
                    v[static_cast<size_t>(y0) * w + x0] + v[static_cast<size_t>(y0) * w + x1] +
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
            // The output is premultiplied, so each colour channel is scaled by the alpha: a red of
            // 200 under alpha 128 stores 100.
            line[x] = qRgba(mul[r][a], mul[g][a], mul[b][a], a);
        }
    }
    return img;
}

// A parentless tool window, so it can lie outside its form's bounds; it takes no focus and lets
// every click through to what lies below.
TFormShadow::TFormShadow()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                           Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint) {
    setObjectName("FormShadow");
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

TFormShadow::~TFormShadow() {
    // Detaching removes the event filter from the form before the shadow goes away.
    AttachShadow(nullptr);
}

void TFormShadow::AttachShadow(QWidget* form) {
    if (form_) form_->removeEventFilter(this);
    form_ = form;
    // Clearing builtFor_ forces the image to be rebuilt for the next form.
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
    // A new colour also forces a rebuild.
    builtFor_ = QSize();
    UpdatePlacement();
}

void TFormShadow::UpdatePlacement() {
    if (!form_) return;
    const bool normal = !(form_->windowState() &
                          (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
    // The form's border line is refreshed first, so the border and the shadow switch together.
    if (auto* edges = form_->findChild<TFrameEdges*>(QString(), Qt::FindDirectChildrenOnly))
        edges->UpdateBorder();
    // The shadow is hidden for a hidden, minimised, maximised or full-screen form, and on a screen
    // without a compositor, which cannot show a translucent window.
    if (!form_->isVisible() || !normal || !ScreenComposites()) {
        hide();
        return;
    }
    const QSize size = form_->size();
    // The image is rebuilt only when the size changes; a move reuses it.
    if (size != builtFor_) {
        image_ = BuildShadowImage(size, color_);
        builtFor_ = size;
    }
    const QRect g = form_->frameGeometry();
    // The origin comes from the frame geometry and the size from the form, with kShadowMargin
    // added on every side.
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
            default:
                break;
        }
    }
    // The base filter runs afterwards, so the form still receives the event.
    return QWidget::eventFilter(watched, event);
}

void TFormShadow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Source mode replaces the window's pixels, alpha included, instead of blending over what was
    // there.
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
        // The move starts once the mouse travels, so that clicks and double clicks stay clicks
        // (a window manager that moves a window keeps the mouse until the release).
        pressed_ = true;
        pressPos_ = e->globalPosition();
        e->accept();
        return;
    }
    QLabel::mousePressEvent(e);
}

void TTitleStrip::mouseMoveEvent(QMouseEvent* e) {
    if (!pressed_ || !(e->buttons() & Qt::LeftButton)) {
        QLabel::mouseMoveEvent(e);
        return;
    }
    if ((e->globalPosition() - pressPos_).manhattanLength() <
        QGuiApplication::styleHints()->startDragDistance())
        return;
    // Only one move starts for each press.
    pressed_ = false;
    if (window()->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) return;
    QWindow* w = window()->windowHandle();
    // The system move is tried first; when it is refused, TFrameEdges moves the window itself by
    // following the mouse until the release.
    if (w && w->startSystemMove()) return;
    if (auto* edges = window()->findChild<TFrameEdges*>(QString(), Qt::FindDirectChildrenOnly))
        edges->BeginMove(pressPos_);
}

void TTitleStrip::mouseReleaseEvent(QMouseEvent* e) {
    pressed_ = false;
    QLabel::mouseReleaseEvent(e);
}

void TTitleStrip::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        pressed_ = false;
        // A double click cancels a pending move and toggles maximised through the form's
        // TFrameEdges.
        if (auto* edges = window()->findChild<TFrameEdges*>(QString(), Qt::FindDirectChildrenOnly))
            edges->ToggleMaximized();
        e->accept();
        return;
    }
    QLabel::mouseDoubleClickEvent(e);
}

// ---- screen and edges ----

namespace {

#ifdef QM_HAVE_XCB
// Whether the X selection Prefix + screen number (a manager's selection) has an owner.
bool ScreenSelectionOwned(const char* prefix) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return false;
    // The screen number of the display name (":0.1" is screen 1).
    const QByteArray display = qgetenv("DISPLAY");
    const int dot = display.lastIndexOf('.');
    const int colon = display.lastIndexOf(':');
    // With DISPLAY ":0.1" and the prefix "WM_S" the name is "WM_S1"; with ":0" the last dot is not
    // after the colon, so it is "WM_S0".
    const QByteArray name = prefix + (dot > colon ? display.mid(dot + 1) : QByteArray("0"));
    xcb_intern_atom_reply_t* a = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.constData()), nullptr);
    const xcb_atom_t atom = a ? a->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    // The xcb replies are allocated for the caller and released with free, whether or not they
    // were used.
    free(a);
    if (atom == static_cast<xcb_atom_t>(XCB_ATOM_NONE)) return false;
    xcb_get_selection_owner_reply_t* r =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom), nullptr);
    const bool owned = r && r->owner != XCB_NONE;
    free(r);
    return owned;
}
#endif

bool OnX11() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// Whether a window manager runs (one that can maximise windows).
bool HasWindowManager() {
#ifdef QM_HAVE_XCB
    if (OnX11()) return ScreenSelectionOwned("WM_S");
#endif
    // On other platforms, or without xcb support built in, a window manager is assumed.
    return true;
}

}  // namespace

bool ScreenComposites() {
#ifdef QM_HAVE_XCB
    if (OnX11()) return ScreenSelectionOwned("_NET_WM_CM_S");
#endif
    // Wayland composes always; the offscreen platform composes in its grabs.
    return !OnX11();
}

namespace {

// The thin line round a form on a screen without a compositor.
class TBorderLine : public QWidget {
  public:
    explicit TBorderLine(QWidget* form) : QWidget(form) {
        setObjectName("FrameBorder");
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        hide();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(QColor(0x6D, 0x7D, 0x94));
        // The rectangle is shrunk by one pixel so that the one-pixel line lies inside the widget.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

}  // namespace

TFrameEdges::TFrameEdges(QWidget* form)
    : QObject(form), form_(form), border_(new TBorderLine(form)) {
    setObjectName("FrameEdges");
    form_->installEventFilter(this);
}

bool TFrameEdges::Resizable() const {
    const bool allowed =
        resizable_ >= 0 ? resizable_ == 1 : form_->minimumSize() != form_->maximumSize();
    return allowed && !ownMaximized_ &&
           !(form_->windowState() &
             (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized));
}

Qt::Edges TFrameEdges::EdgesAt(QPoint pos) const {
    Qt::Edges e;
    // Each edge is on within kGrip pixels of its side; a corner sets two edges, and nothing is set
    // when the form may not be resized.
    if (!Resizable()) return e;
    if (pos.x() < kGrip) e |= Qt::LeftEdge;
    if (pos.x() >= form_->width() - kGrip) e |= Qt::RightEdge;
    if (pos.y() < kGrip) e |= Qt::TopEdge;
    if (pos.y() >= form_->height() - kGrip) e |= Qt::BottomEdge;
    return e;
}

void TFrameEdges::BeginMove(QPointF globalPos) {
    drag_ = kMove;
    dragStart_ = globalPos;
    startGeometry_ = form_->geometry();
}

void TFrameEdges::ToggleMaximized() {
    const bool maximized = (form_->windowState() & Qt::WindowMaximized) || ownMaximized_;
    const bool allowed =
        resizable_ >= 0 ? resizable_ == 1 : form_->minimumSize() != form_->maximumSize();
    // A maximised form may always be restored, even when resizing is not allowed.
    if (!maximized && !allowed) return;
    if (HasWindowManager()) {
        if (maximized)
            form_->showNormal();
        else
            form_->showMaximized();
        return;
    }
    // Without a window manager nobody maximises: the window fills its screen's free area itself.
    if (maximized) {
        ownMaximized_ = false;
        form_->setGeometry(normalGeometry_);
    } else {
        normalGeometry_ = form_->geometry();
        ownMaximized_ = true;
        QScreen* screen = form_->screen();
        if (screen) form_->setGeometry(screen->availableGeometry());
    }
    // Without a window manager no state change arrives, so one is sent by hand; this filter and
    // the shadow then update the border and the shadow.
    QEvent change(QEvent::WindowStateChange);
    QCoreApplication::sendEvent(form_, &change);
}

bool TFrameEdges::Maximized() const {
    return (form_->windowState() & Qt::WindowMaximized) || ownMaximized_;
}

void TFrameEdges::UpdateBorder() {
    const bool normal =
        !(form_->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) && !ownMaximized_;
    // The border replaces the shadow: it shows only on a normal, visible form on a screen without
    // a compositor.
    const bool want = normal && form_->isVisible() && !ScreenComposites();
    if (want) {
        border_->setGeometry(form_->rect());
        // Raised so it is drawn above the form's other children.
        border_->raise();
    }
    border_->setVisible(want);
}

void TFrameEdges::SetEdgeCursor(Qt::Edges e) {
    if (!window_) return;
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (e == (Qt::LeftEdge | Qt::TopEdge) || e == (Qt::RightEdge | Qt::BottomEdge))
        shape = Qt::SizeFDiagCursor;
    else if (e == (Qt::RightEdge | Qt::TopEdge) || e == (Qt::LeftEdge | Qt::BottomEdge))
        shape = Qt::SizeBDiagCursor;
    else if (e & (Qt::LeftEdge | Qt::RightEdge))
        shape = Qt::SizeHorCursor;
    else if (e & (Qt::TopEdge | Qt::BottomEdge))
        shape = Qt::SizeVerCursor;
    if (e) {
        // The cursor is set on the QWindow, and restored only if this code had set it.
        window_->setCursor(shape);
        cursorSet_ = true;
    } else if (cursorSet_) {
        // Back to the cursor of whatever lies under the mouse.
        const QPoint local = form_->mapFromGlobal(QCursor::pos());
        QWidget* under = form_->childAt(local);
        window_->setCursor((under ? under : form_)->cursor());
        cursorSet_ = false;
    }
}

bool TFrameEdges::eventFilter(QObject* watched, QEvent* event) {
    if (watched == form_) {
        switch (event->type()) {
            case QEvent::Show:
            case QEvent::WinIdChange:
                // The QWindow can be created or replaced after the form exists; the filter moves
                // to the current one.
                if (form_->windowHandle() && window_ != form_->windowHandle()) {
                    if (window_) window_->removeEventFilter(this);
                    window_ = form_->windowHandle();
                    window_->installEventFilter(this);
                }
                UpdateBorder();
                break;
            case QEvent::Resize:
            case QEvent::WindowStateChange:
                UpdateBorder();
                break;
            default:
                break;
        }
        return false;
    }
    if (watched != window_) return false;
    switch (event->type()) {
        case QEvent::MouseMove: {
            auto* m = static_cast<QMouseEvent*>(event);
            if (drag_ == kNone) {
                // With no drag in progress and no button held, only the cursor follows the edges
                // under the mouse.
                if (m->buttons() == Qt::NoButton) SetEdgeCursor(EdgesAt(m->position().toPoint()));
                return false;
            }
            const QPoint d = (m->globalPosition() - dragStart_).toPoint();
            QRect g = startGeometry_;
            if (drag_ == kMove) {
                g.translate(d);
            } else {
                const QSize minSize = form_->minimumSize();
                if (dragEdges_ & Qt::LeftEdge)
                    g.setLeft(std::min(g.left() + d.x(), g.right() - minSize.width() + 1));
                if (dragEdges_ & Qt::RightEdge)
                    g.setRight(std::max(g.right() + d.x(), g.left() + minSize.width() - 1));
                if (dragEdges_ & Qt::TopEdge)
                    g.setTop(std::min(g.top() + d.y(), g.bottom() - minSize.height() + 1));
                if (dragEdges_ & Qt::BottomEdge)
                    g.setBottom(std::max(g.bottom() + d.y(), g.top() + minSize.height() - 1));
            }
            form_->setGeometry(g);
            // Consumed while dragging, so the widgets below do not see it.
            return true;
        }
        case QEvent::MouseButtonPress: {
            auto* m = static_cast<QMouseEvent*>(event);
            const Qt::Edges e =
                m->button() == Qt::LeftButton ? EdgesAt(m->position().toPoint()) : Qt::Edges();
            if (!e) return false;
            // When the system refuses the resize, the drag is done by hand from the press position
            // and the form's geometry at that moment.
            if (!window_->startSystemResize(e)) {
                drag_ = kResize;
                dragEdges_ = e;
                dragStart_ = m->globalPosition();
                startGeometry_ = form_->geometry();
            }
            // A press on an edge is consumed either way.
            return true;
        }
        case QEvent::MouseButtonRelease:
            if (drag_ != kNone) {
                drag_ = kNone;
                return true;
            }
            return false;
        case QEvent::Leave:
            // Leaving the window resets the cursor unless a drag is under way.
            if (drag_ == kNone) SetEdgeCursor({});
            return false;
        default:
            return false;
    }
}

TBitmapButton::TBitmapButton(const QString& pictureName, QWidget* parent, const QString& objectName)
    : QPushButton(parent), picture_(pictureName) {
    setObjectName(objectName);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    const QPixmap pm = Picture(picture_);
    // When the picture is found, the button takes its size and keeps it.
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
    // The hot look uses the picture name plus "H"; it is fetched at the device pixel ratio and
    // drawn centred at its logical size. Without a picture, an accent-coloured fill is drawn
    // instead.
    QPixmap pm = Picture(picture_ + (hot ? "H" : ""), dpr);
    if (!pm.isNull()) {
        const QSize logical = (QSizeF(pm.size()) / dpr).toSize();
        p.drawPixmap(
            QRect(QPoint((width() - logical.width()) / 2, (height() - logical.height()) / 2),
                  logical),
            pm);
    } else {
        p.fillRect(rect(), hot ? kAccentColor.lighter(125) : kAccentColor);
    }
    if (!icon().isNull()) {
        const QSize is = iconSize();
        icon().paint(&p,
                     QRect(QPoint((width() - is.width()) / 2, (height() - is.height()) / 2), is));
    }
    if (!text().isEmpty()) {
        p.setPen(isEnabled() ? Qt::white : QColor(0xC0, 0xC8, 0xD0));
        p.setFont(font());
        if (captionMargin_ >= 0) {
            // A margin of 0 or more moves the left edge of the text area by captionMargin_ - 20
            // pixels.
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
    // The bottom strip's 49-pixel height matches the bottom margin in DialogContentLayout.
    bottom_->setProperty("strip", true);
    bottom_->setAttribute(Qt::WA_StyledBackground);
    info_ = new QLabel(bottom_);
    info_->setObjectName("ImageInfo");
    info_->setPixmap(Picture("Info", devicePixelRatioF()));
    edges_ = new TFrameEdges(this);
    // Framed dialogs keep their size: the edges never offer a resize.
    edges_->SetResizable(false);
    // The shadow has no parent, so the destructor detaches and deletes it.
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
    // The dialog's centre is put on the area's centre: a centre of 960, 540 and a dialog of 482 by
    // 265 move it to 719, 408.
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

void TFramedDialog::keyPressEvent(QKeyEvent* e) {
    QDialog::keyPressEvent(e);
}

}  // namespace qm::ui
