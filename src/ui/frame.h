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

// The 31-pixel strip at the top of a window: pressing it moves the window with the mouse.
class TTitleStrip : public QLabel {
    Q_OBJECT
public:
    explicit TTitleStrip(QWidget* parent);

protected:
    void mousePressEvent(QMouseEvent* e) override;
};

// A button drawn from a picture pair (normal and hot) with its caption over it.
class TBitmapButton : public QPushButton {
    Q_OBJECT
public:
    TBitmapButton(const QString& pictureName, QWidget* parent, const QString& objectName);
    void SetPicture(const QString& pictureName);
    void SetCaptionMargin(int margin) { captionMargin_ = margin; update(); }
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
};

}  // namespace qm::ui
