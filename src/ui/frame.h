// The borderless frame every window of the program shares: the soft drop shadow in a companion
// window, the title strip that moves its window, and the flat picture buttons.
#pragma once

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

namespace qm::ui {

inline constexpr int kShadowMargin = 16;  // the shadow window is this much larger on every side
inline constexpr int kTitleStripHeight = 31;

// The shadow picture of a form of FormSize: (w + 32) x (h + 32), black with the form area white,
// blurred three times (diagonal neighbours at distance 1, 2, 3, in place), the form area cleared
// again, then tinted: alpha := the blurred value, colour := Color x alpha / 255 (premultiplied).
QImage BuildShadowImage(QSize formSize, QColor color = Qt::black);

// True when the screen composes translucent windows over what lies below (on X11: a compositing
// manager owns the _NET_WM_CM_Sn selection). Without one a translucent shadow would show as a
// black band, so windows draw a thin border instead.
bool ScreenComposites();

// Moving and resizing a frameless window: the window system does it where it can
// (QWindow::startSystemMove/startSystemResize); where it cannot (no window manager), the window
// follows the mouse itself. The edges of a resizable window (minimum and maximum size differ)
// resize it from every side and corner; a thin border is drawn when the screen does not compose.
class TFrameEdges : public QObject {
    Q_OBJECT
  public:
    static constexpr int kGrip = 5;  // pixels along each edge that resize
    explicit TFrameEdges(QWidget* form);
    // The edges of Form at Pos (form coordinates); none when the form cannot be resized there.
    Qt::Edges EdgesAt(QPoint pos) const;
    // Starts moving the form with the mouse at GlobalPos (pressed).
    void BeginMove(QPointF globalPos);
    // True while the form follows the mouse itself.
    bool Dragging() const { return drag_ != kNone; }
    // Maximised forms toggle back to normal, resizable normal forms maximise (by the window
    // manager, or by filling the screen's free area where there is none).
    void ToggleMaximized();
    bool Maximized() const;
    // Whether the edges resize the form (by default: when its minimum and maximum size differ).
    void SetResizable(bool resizable) { resizable_ = resizable ? 1 : 0; }
    // Shows the thin border exactly when it is wanted (normal state, no compositor).
    void UpdateBorder();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    enum EDrag { kNone, kMove, kResize };
    bool Resizable() const;
    void SetEdgeCursor(Qt::Edges edges);
    QWidget* form_;
    QWidget* border_;
    QWindow* window_ = nullptr;
    EDrag drag_ = kNone;
    Qt::Edges dragEdges_;
    QPointF dragStart_;
    QRect startGeometry_;
    bool cursorSet_ = false;
    bool ownMaximized_ = false;  // maximised by the form itself (no window manager)
    int resizable_ = -1;         // -1: by the size limits
    QRect normalGeometry_;
};

// The companion window behind a form: frameless, translucent, never activated and transparent
// for input (clicks reach the window below). It follows the form's moves, resizes, show, hide,
// minimise and restore.
class TFormShadow : public QWidget {
    Q_OBJECT
  public:
    TFormShadow();
    ~TFormShadow() override;
    // Follows Form (nullptr detaches).
    void AttachShadow(QWidget* form);
    QWidget* Form() const { return form_; }
    void SetShadowColor(QColor c);
    // Rebuilds the picture when the size changed and places the window behind the form.
    void UpdatePlacement();
    const QImage& Image() const { return image_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;

  private:
    QPointer<QWidget> form_;
    QColor color_ = Qt::black;
    QImage image_;
    QSize builtFor_;
};

// The 31-pixel strip at the top of a window: pressing it moves the window with the mouse; a
// double click maximises a resizable window or restores it.
class TTitleStrip : public QLabel {
    Q_OBJECT
  public:
    explicit TTitleStrip(QWidget* parent);

  protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

  private:
    bool pressed_ = false;
    QPointF pressPos_;
};

// A button drawn from a picture pair (normal and hot) with its caption over it.
class TBitmapButton : public QPushButton {
    Q_OBJECT
  public:
    TBitmapButton(const QString& pictureName, QWidget* parent, const QString& objectName);
    void SetPicture(const QString& pictureName);
    void SetCaptionMargin(int margin) {
        captionMargin_ = margin;
        update();
    }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QString picture_;
    int captionMargin_ = -1;  // -1: caption centred
};

// A modal borderless dialog with the shared look: title strip, title label, close button,
// optional bottom strip with the information picture, shadow, language applied on creation.
class TFramedDialog : public QDialog {
    Q_OBJECT
  public:
    TFramedDialog(const QString& formName, QWidget* parent, QSize size);
    ~TFramedDialog() override;
    QLabel* TitleLabel() const { return title_; }
    TFormShadow* Shadow() const { return shadow_; }
    // The edges and moving of the frame; a dialog keeps its size unless it allows resizing.
    TFrameEdges* Edges() const { return edges_; }
    // The bottom strip (49 pixels) where the buttons go.
    QWidget* BottomStrip() const { return bottom_; }
    // Applies the font rule and the form texts of the current language.
    void ApplyLanguage();
    // Centres the dialog on Over (the screen when null).
    void CentreOn(QWidget* over);

  protected:
    void resizeEvent(QResizeEvent*) override;
    void keyPressEvent(QKeyEvent* e) override;

  private:
    TTitleStrip* strip_ = nullptr;
    QLabel* title_ = nullptr;
    TBitmapButton* close_ = nullptr;
    QWidget* bottom_ = nullptr;
    QLabel* info_ = nullptr;
    TFormShadow* shadow_ = nullptr;
    TFrameEdges* edges_ = nullptr;
};

}  // namespace qm::ui
