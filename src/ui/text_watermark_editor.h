// The text watermark editor: text boxes on a coloured rectangle, composed in a graphics scene,
// rendered into an image with alpha on confirm and kept in Temp/Wobj.w for the next session.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QFontComboBox>
#include <QGraphicsItem>
#include <QGraphicsTextItem>
#include <QGraphicsView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <filesystem>
#include <functional>

#include "image/bitmap.h"
#include "ui/frame.h"
#include "ui/text_watermark_model.h"

namespace qm::ui {

class TWmTextItem;

// The in-place text editor of a text box (double click); it hands its text back when it loses
// the focus or when the form ends editing.
class TWmTextEditor : public QGraphicsTextItem {
    Q_OBJECT
  public:
    TWmTextEditor(TWmTextItem* owner);
    // The box is going away: focus changes no longer hand the text back.
    void Detach() { owner_ = nullptr; }

  protected:
    void focusOutEvent(QFocusEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

  private:
    TWmTextItem* owner_;
};

// One text box of the composition: movable, selectable, edited in place on double click.
class TWmTextItem : public QGraphicsItem {
  public:
    explicit TWmTextItem(const TWmTextObject& o);
    ~TWmTextItem() override;
    enum { Type = UserType + 23 };
    int type() const override { return Type; }
    // The object in composition coordinates (position from the item's place in the scene).
    TWmTextObject Object() const;
    void SetObject(const TWmTextObject& o);
    // Changes the properties but keeps the place and size.
    void SetLook(const TWmTextObject& look);
    void BeginEdit();
    void EndEdit();
    bool Editing() const { return editor_ != nullptr; }
    TWmTextEditor* Editor() const { return editor_; }

    // Grows the box so that its whole text shows (never shrinks it).
    void FitToText();
    // Sets the box (scene coordinates) to Box, at least kWmMinBoxSide a side, then grown to fit
    // the text; what the edges and corners do when dragged.
    void SetBox(const QRectF& box);
    // The edges (EdgeLeft | EdgeTop ...) whose grip is under Pos (item coordinates), 0 for none.
    enum { EdgeLeft = 1, EdgeRight = 2, EdgeTop = 4, EdgeBottom = 8 };
    int EdgesAt(QPointF pos) const;

    QRectF boundingRect() const override;
    void paint(QPainter* p, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

  protected:
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* e) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* e) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* e) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* e) override;
    void hoverMoveEvent(QGraphicsSceneHoverEvent* e) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* e) override;

  private:
    void EditedTextChanged();
    TWmTextObject o_;  // Box at (0, 0); the item's position is the box's corner
    TWmTextEditor* editor_ = nullptr;
    int resizing_ = 0;  // edges being dragged
    QRectF pressBox_;   // the box (scene coordinates) when the drag began
    QPointF pressPos_;  // the mouse (scene coordinates) when the drag began
};

// The background rectangle: a chessboard under the colour shown with the opacity.
class TWmBackgroundItem : public QGraphicsItem {
  public:
    void SetLook(int w, int h, QColor color, int opacity);
    QRectF boundingRect() const override { return QRectF(0, 0, w_, h_); }
    void paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*) override;

  private:
    int w_ = 200, h_ = 50, opacity_ = 0;
    QColor color_ = Qt::white;
};

class TWmView : public QGraphicsView {
    Q_OBJECT
  public:
    explicit TWmView(QWidget* parent);
    bool PlacingText = false;
    std::function<void(QPointF)> OnPlace;
    std::function<bool(QKeyEvent*)> OnKey;

  protected:
    void mousePressEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
};

class TFrmTextWatermark : public TFramedDialog {
    Q_OBJECT
  public:
    // Opens the composition stored in StoreFile when it exists; otherwise a new one of DefW x DefH.
    TFrmTextWatermark(QWidget* parent, const QString& title, int defW, int defH,
                      std::filesystem::path storeFile);
    // True when a stored composition existed but could not be read (the editor starts empty).
    ~TFrmTextWatermark() override;
    bool LoadFailed() const { return loadFailed_; }

    TWmComposition Composition() const;
    void SetComposition(const TWmComposition& c);
    QList<TWmTextItem*> TextItems() const;
    QList<TWmTextItem*> SelectedItems() const;
    // Places a text box with the toolbar's settings at Pos (scene coordinates) and selects it.
    TWmTextItem* AddTextAt(QPointF pos);
    void SetBackgroundColor(QColor c);
    QColor BackgroundColor() const { return background_; }
    void EndEditing();
    TWmView* View() const { return view_; }
    qreal Zoom() const;

    // After the window closed with OK: stores the composition and renders it into Target when it
    // has a text or a visible background. False (Target unchanged) otherwise.
    bool Finish(TImgBitmap& target);

    // Toolbar and view handlers.
    void ToolbarChanged(int aspect);
    void BackgroundChanged();
    void SelectionChanged();
    bool KeyDown(QKeyEvent* e);
    void BtnFitClick();
    void BtnRealClick();
    void ZoomBy(qreal f);

  protected:
    void showEvent(QShowEvent* e) override;

  private:
    void BuildControls();
    TWmTextObject ToolbarLook() const;
    void ShowLook(const TWmTextObject& o);
    void SelectFontColor(QColor c);
    void UpdatePanelColor();

    std::filesystem::path storeFile_;
    bool loadFailed_ = false;
    bool updating_ = false;
    QColor background_ = Qt::white;
    QGraphicsScene* scene_ = nullptr;
    TWmBackgroundItem* back_ = nullptr;
    TWmView* view_ = nullptr;
    QPushButton* add_ = nullptr;
    QFontComboBox* fontName_ = nullptr;
    QSpinBox* fontSize_ = nullptr;
    QComboBox* fontColor_ = nullptr;
    QToolButton* bold_ = nullptr;
    QToolButton* italic_ = nullptr;
    QToolButton* underline_ = nullptr;
    QSpinBox* angle_ = nullptr;
    QCheckBox* shadow_ = nullptr;
    QSpinBox* width_ = nullptr;
    QSpinBox* height_ = nullptr;
    QSpinBox* tran_ = nullptr;
    QPushButton* panelColor_ = nullptr;
};

// Opens the editor over Parent; true when Target was replaced by the rendered composition.
// A stored composition that cannot be read is reported and the editor starts empty.
bool EditTextWatermark(QWidget* parent, const QString& title, int defW, int defH,
                       TImgBitmap& target, const std::filesystem::path& storeFile);

}  // namespace qm::ui
