/*
 * Implements the text watermark editor: a dialog whose graphics scene holds a background rectangle
 * and movable, resizable, rotatable text boxes. On OK the result is saved to a store file and
 * rendered into a bitmap. Each TWmTextItem keeps its TWmTextObject with the box at the origin, and
 * the item's scene position carries the box corner; Object() merges the two back into composition
 * coordinates. While a box is edited in place, a child TWmTextEditor holds the live text and
 * o_.Text keeps the last committed text until EndEdit copies it back. The form pushes toolbar
 * changes into the selected items, and the updating_ flag stops programmatic control updates from
 * echoing back into the items.
 */
#include "ui/text_watermark_editor.h"

#include <QBoxLayout>
#include <QColorDialog>
#include <QGraphicsSceneMouseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "ui/dialogs.h"
#include "ui/ui_language.h"
#include "ui/widgets.h"

namespace qm::ui {

namespace {

// Aspects of the toolbar controls: which property of the selected boxes a control changes.
enum : int {
    kAspectName = 0,
    kAspectSize,
    kAspectColor,
    kAspectStyle,
    kAspectAngle,
    kAspectShadow
};

// Fills R with white, then paints grey 8-unit cells on alternate squares; odd rows start one cell
// in, so the squares alternate. Cells at the right and bottom edges are clipped with min. For
// example, with a width of 20 the first row gets cells at x=0 (8 wide) and x=16 (4 wide).
void DrawChessboard(QPainter* p, const QRectF& r) {
    p->fillRect(r, QColor(255, 255, 255));
    const int cell = 8;
    for (int y = 0; y < r.height(); y += cell)
        for (int x = (y / cell) % 2 ? cell : 0; x < r.width(); x += 2 * cell)
            p->fillRect(QRectF(r.x() + x, r.y() + y, std::min<qreal>(cell, r.width() - x),
                               std::min<qreal>(cell, r.height() - y)),
                        QColor(0xCC, 0xCC, 0xCC));
}

QLabel* Label(const QString& name, const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

QSpinBox* Spin(const QString& name, int lo, int hi, int step, QWidget* parent) {
    auto* s = new QSpinBox(parent);
    s->setObjectName(name);
    s->setRange(lo, hi);
    s->setSingleStep(step);
    return s;
}

QToolButton* Toggle(const QString& name, const QString& glyph, const QString& hint,
                    QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setCheckable(true);
    b->setText(glyph);
    b->setToolTip(hint);
    b->setFixedSize(26, 26);
    return b;
}

QToolButton* ViewButton(const QString& name, const QString& glyph, const QString& hint,
                        QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(glyph);
    b->setToolTip(hint);
    b->setFixedSize(36, 30);
    return b;
}

}  // namespace

// ---- items ----

TWmTextEditor::TWmTextEditor(TWmTextItem* owner) : QGraphicsTextItem(owner), owner_(owner) {}

// Runs the base handler first, then hands the text back. A detached editor (owner_ null) only
// loses focus.
void TWmTextEditor::focusOutEvent(QFocusEvent* e) {
    QGraphicsTextItem::focusOutEvent(e);
    if (owner_) owner_->EndEdit();
}

// Escape ends editing without reverting: EndEdit still takes the typed text from the editor.
void TWmTextEditor::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape && owner_) {
        owner_->EndEdit();
        return;
    }
    QGraphicsTextItem::keyPressEvent(e);
}

TWmTextItem::TWmTextItem(const TWmTextObject& o) {
    setFlags(ItemIsMovable | ItemIsSelectable | ItemIsFocusable);
    setAcceptHoverEvents(true);
    SetObject(o);
}

// Detaches the editor before deleting it, so a focus-out raised while it is destroyed cannot call
// EndEdit on this half-destroyed item.
TWmTextItem::~TWmTextItem() {
    if (editor_) {
        TWmTextEditor* e = editor_;
        editor_ = nullptr;
        e->Detach();
        delete e;
    }
}

// While editing, the returned text is the editor's live text rather than the committed o_.Text.
// The box is moved from the origin back to the item's scene position.
TWmTextObject TWmTextItem::Object() const {
    TWmTextObject o = o_;
    if (editor_) o.Text = editor_->toPlainText();
    o.Box.moveTopLeft(pos());
    return o;
}

// Keeps the invariant that o_.Box sits at (0, 0): the incoming corner becomes the item position
// instead.
void TWmTextItem::SetObject(const TWmTextObject& o) {
    prepareGeometryChange();
    o_ = o;
    o_.Box.moveTopLeft(QPointF(0, 0));
    setPos(o.Box.topLeft());
    update();
}

// Takes every property from Look except the box and the text. While editing, the editor gets the
// new font and colour, and o_.Text is swapped for the live text only while the box is fitted, then
// restored to the committed text.
void TWmTextItem::SetLook(const TWmTextObject& look) {
    prepareGeometryChange();
    const QRectF box = o_.Box;
    const QString text = o_.Text;
    o_ = look;
    o_.Box = box;
    o_.Text = text;
    if (editor_) {
        editor_->setFont(WmFont(o_));
        editor_->setDefaultTextColor(o_.Color);
        o_.Text = editor_->toPlainText();
    }
    FitToText();
    if (editor_) o_.Text = text;
    update();
}

// Sets the box size to whatever WmFittingSize reports for the current object. Returning early when
// the size is unchanged avoids a needless geometry change.
void TWmTextItem::FitToText() {
    const QSizeF fit = WmFittingSize(o_);
    if (fit == o_.Box.size()) return;
    prepareGeometryChange();
    o_.Box.setSize(fit);
    if (editor_) editor_->setTextWidth(fit.width());
    update();
}

// Clamps each side to [kWmMinBoxSide, kWmMaxBoxSide] before fitting. As in SetLook, the fit
// measures the editor's live text and then puts the committed text back. The editor's wrap width
// follows the final box width.
void TWmTextItem::SetBox(const QRectF& box) {
    prepareGeometryChange();
    setPos(box.topLeft());
    o_.Box = QRectF(0, 0, std::clamp(box.width(), kWmMinBoxSide, kWmMaxBoxSide),
                    std::clamp(box.height(), kWmMinBoxSide, kWmMaxBoxSide));
    const QString text = o_.Text;
    if (editor_) o_.Text = editor_->toPlainText();
    FitToText();
    o_.Text = text;
    if (editor_) editor_->setTextWidth(o_.Box.width());
    update();
}

// Called on each change of the editor's document. It grows the box to the live text but leaves
// o_.Text holding the committed text.
void TWmTextItem::EditedTextChanged() {
    if (!editor_) return;
    const QString text = o_.Text;
    o_.Text = editor_->toPlainText();
    FitToText();
    o_.Text = text;
}

int TWmTextItem::EdgesAt(QPointF pos) const {
    // The grips lie along the box's outline, in the box's own (unrotated) frame; they keep a
    // usable width on screen whatever the zoom.
    qreal zoom = 1;
    if (scene() && !scene()->views().isEmpty())
        zoom = std::max<qreal>(0.05, scene()->views().first()->transform().m11());
    const qreal grip = 5 / zoom;
    const QPointF c = o_.Box.center();
    QTransform back;
    back.translate(c.x(), c.y());
    back.rotate(o_.Angle);
    back.translate(-c.x(), -c.y());
    const QPointF p = back.map(pos);
    const QRectF b = o_.Box;
    // Points outside the box grown by one grip on each side hit no grip at all.
    if (!b.adjusted(-grip, -grip, grip, grip).contains(p)) return 0;
    int edges = 0;
    // Left is tested before right, and top before bottom. On a box narrower or shorter than two
    // grips, the left or top edge wins.
    if (std::abs(p.x() - b.left()) <= grip)
        edges |= EdgeLeft;
    else if (std::abs(p.x() - b.right()) <= grip)
        edges |= EdgeRight;
    if (std::abs(p.y() - b.top()) <= grip)
        edges |= EdgeTop;
    else if (std::abs(p.y() - b.bottom()) <= grip)
        edges |= EdgeBottom;
    return edges;
}

namespace {
// Maps grip edges to a cursor. For example, EdgeRight | EdgeTop gives left=false and top=true,
// which are unequal, so the result is SizeBDiagCursor. An empty mask falls through to
// SizeAllCursor.
Qt::CursorShape ResizeCursor(int edges) {
    const bool h = edges & (TWmTextItem::EdgeLeft | TWmTextItem::EdgeRight);
    const bool v = edges & (TWmTextItem::EdgeTop | TWmTextItem::EdgeBottom);
    if (h && v) {
        // Top left and bottom right drag along "\", the other two corners along "/".
        const bool falling =
            ((edges & TWmTextItem::EdgeLeft) != 0) == ((edges & TWmTextItem::EdgeTop) != 0);
        return falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    }
    if (h) return Qt::SizeHorCursor;
    if (v) return Qt::SizeVerCursor;
    return Qt::SizeAllCursor;
}
}  // namespace

// No grips while editing, so the in-place editor keeps its own cursor.
void TWmTextItem::hoverMoveEvent(QGraphicsSceneHoverEvent* e) {
    const int edges = editor_ ? 0 : EdgesAt(e->pos());
    if (edges) {
        setCursor(ResizeCursor(edges));
    } else {
        unsetCursor();
    }
    QGraphicsItem::hoverMoveEvent(e);
}

void TWmTextItem::hoverLeaveEvent(QGraphicsSceneHoverEvent* e) {
    unsetCursor();
    QGraphicsItem::hoverLeaveEvent(e);
}

// Only a left click on a grip, outside editing, starts a resize; every other press goes to the
// base class and moves or selects the item. Holding Ctrl keeps the other selected boxes selected.
// The starting box is recorded in scene coordinates so each later move is computed from the press,
// not accumulated.
void TWmTextItem::mousePressEvent(QGraphicsSceneMouseEvent* e) {
    const int edges = e->button() == Qt::LeftButton && !editor_ ? EdgesAt(e->pos()) : 0;
    if (!edges) {
        QGraphicsItem::mousePressEvent(e);
        return;
    }
    // A grip resizes the box instead of moving it.
    if (!(e->modifiers() & Qt::ControlModifier) && scene()) scene()->clearSelection();
    setSelected(true);
    resizing_ = edges;
    pressBox_ = QRectF(pos(), o_.Box.size());
    pressPos_ = e->scenePos();
    e->accept();
}

// The scene delta since the press is rotated by +Angle into the box's frame. Each dragged edge is
// moved but held at least kWmMinBoxSide from the opposite edge. For example, dragging the left
// edge of a 0..100 box right by 300 stops it at 100 - kWmMinBoxSide. The result is rounded to
// whole units before SetBox, which may still grow it to fit the text.
void TWmTextItem::mouseMoveEvent(QGraphicsSceneMouseEvent* e) {
    if (!resizing_) {
        QGraphicsItem::mouseMoveEvent(e);
        return;
    }
    // The drag in the box's own frame, so that a rotated box grows along its sides.
    QTransform back;
    back.rotate(o_.Angle);
    const QPointF d = back.map(e->scenePos() - pressPos_);
    QRectF b = pressBox_;
    if (resizing_ & EdgeLeft) b.setLeft(std::min(b.left() + d.x(), b.right() - kWmMinBoxSide));
    if (resizing_ & EdgeRight) b.setRight(std::max(b.right() + d.x(), b.left() + kWmMinBoxSide));
    if (resizing_ & EdgeTop) b.setTop(std::min(b.top() + d.y(), b.bottom() - kWmMinBoxSide));
    if (resizing_ & EdgeBottom) b.setBottom(std::max(b.bottom() + d.y(), b.top() + kWmMinBoxSide));
    SetBox(QRectF(QPointF(std::round(b.left()), std::round(b.top())),
                  QSizeF(std::round(b.width()), std::round(b.height()))));
    e->accept();
}

// Ends a grip drag. Only presses that started a resize are swallowed here.
void TWmTextItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* e) {
    if (resizing_) {
        resizing_ = 0;
        e->accept();
        return;
    }
    QGraphicsItem::mouseReleaseEvent(e);
}

// Does nothing when an editor already exists. The editor is a child item with the box's font,
// colour and width, and a zero document margin so its text starts at the box corner. The whole
// text is selected so typing replaces it.
void TWmTextItem::BeginEdit() {
    if (editor_) return;
    editor_ = new TWmTextEditor(this);
    editor_->setFont(WmFont(o_));
    editor_->setDefaultTextColor(o_.Color);
    editor_->setTextWidth(o_.Box.width());
    editor_->document()->setDocumentMargin(0);
    editor_->setPlainText(o_.Text);
    // The box grows with what is typed.
    QObject::connect(editor_->document(), &QTextDocument::contentsChanged, editor_,
                     [this] { EditedTextChanged(); });
    editor_->setTextInteractionFlags(Qt::TextEditorInteraction);
    editor_->setFocus(Qt::MouseFocusReason);
    QTextCursor cur = editor_->textCursor();
    cur.select(QTextCursor::Document);
    editor_->setTextCursor(cur);
    update();
}

// editor_ is cleared before anything else. Removing the focused editor from the scene can raise
// focusOutEvent, which calls EndEdit again and must find nothing to do. The text is cut to
// kWmMaxTextChars. deleteLater is used because EndEdit may be running inside the editor's own
// focus or key handler.
void TWmTextItem::EndEdit() {
    if (!editor_) return;
    TWmTextEditor* e = editor_;
    editor_ = nullptr;
    o_.Text = e->toPlainText().left(kWmMaxTextChars);
    FitToText();
    e->setParentItem(nullptr);
    if (e->scene()) e->scene()->removeItem(e);
    e->deleteLater();
    prepareGeometryChange();
    update();
}

// Adds a 4-unit margin around the area the text covers, for the outline drawn around the box.
QRectF TWmTextItem::boundingRect() const {
    return WmCoveredRect(o_).adjusted(-4, -4, 4, 4);
}

// While editing, the editor child draws the text, so only the outline is painted here. The outline
// is rotated by -Angle about the box centre, and the cosmetic pen keeps it one pixel wide at any
// zoom.
void TWmTextItem::paint(QPainter* p, const QStyleOptionGraphicsItem* option, QWidget*) {
    if (!editor_) DrawWmText(*p, o_);
    p->save();
    p->setRenderHint(QPainter::Antialiasing, false);
    const bool selected = option->state & QStyle::State_Selected;
    QPen pen(selected ? QColor(0x1E, 0x78, 0xD2) : QColor(0x80, 0x80, 0x80, 140));
    pen.setStyle(selected ? Qt::DashLine : Qt::DotLine);
    pen.setCosmetic(true);
    p->setPen(pen);
    p->setBrush(Qt::NoBrush);
    const QPointF c = o_.Box.center();
    p->translate(c);
    p->rotate(-o_.Angle);
    p->translate(-c);
    p->drawRect(o_.Box);
    p->restore();
}

void TWmTextItem::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        BeginEdit();
        return;
    }
    QGraphicsItem::mouseDoubleClickEvent(e);
}

// Opacity is used as the alpha of the colour in paint, so 0 shows only the chessboard.
void TWmBackgroundItem::SetLook(int w, int h, QColor color, int opacity) {
    prepareGeometryChange();
    w_ = w;
    h_ = h;
    color_ = color;
    opacity_ = opacity;
    update();
}

// The chessboard goes first so it shows through the colour wherever opacity is below 255.
void TWmBackgroundItem::paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*) {
    const QRectF r = boundingRect();
    DrawChessboard(p, r);
    QColor c = color_;
    c.setAlpha(opacity_);
    p->fillRect(r, c);
    QPen pen(QColor(0x6D, 0x7D, 0x94));
    pen.setCosmetic(true);
    p->setPen(pen);
    p->drawRect(r);
}

// ---- view ----

TWmView::TWmView(QWidget* parent) : QGraphicsView(parent) {
    setObjectName("ImageVect1");
    setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    setBackgroundBrush(Qt::white);
    setDragMode(QGraphicsView::RubberBandDrag);
    setAlignment(Qt::AlignCenter);
    setTransformationAnchor(QGraphicsView::AnchorViewCenter);
}

// In placing mode a left click creates a text box instead of selecting or starting a rubber band.
void TWmView::mousePressEvent(QMouseEvent* e) {
    if (PlacingText && e->button() == Qt::LeftButton && OnPlace) {
        OnPlace(mapToScene(e->position().toPoint()));
        return;
    }
    QGraphicsView::mousePressEvent(e);
}

// Accepting wheel events without acting on them disables wheel scrolling of the work area.
void TWmView::wheelEvent(QWheelEvent* e) {
    e->accept();
}

// While an in-place editor has the focus, keys go straight to it, so arrows and Delete edit text
// instead of moving or deleting boxes.
void TWmView::keyPressEvent(QKeyEvent* e) {
    const bool editing = scene() && dynamic_cast<TWmTextEditor*>(scene()->focusItem());
    if (!editing && OnKey && OnKey(e)) return;
    QGraphicsView::keyPressEvent(e);
}

// ---- form ----

TFrmTextWatermark::TFrmTextWatermark(QWidget* parent, const QString& title, int defW, int defH,
                                     std::filesystem::path storeFile)
    : TFramedDialog("FrmTextWatermark", parent, QSize(722, 475)), storeFile_(std::move(storeFile)) {
    BuildControls();
    ApplyLanguage();
    TitleLabel()->setText(title);
    setWindowTitle(title);
    // The size and angle boxes as high as the font name box.
    fontSize_->setFixedHeight(fontName_->sizeHint().height());
    angle_->setFixedHeight(fontName_->sizeHint().height());

    // The default size is clamped to the allowed range. A stored composition replaces it entirely.
    // A damaged file only raises loadFailed_, and the default composition is used.
    TWmComposition c;
    c.Width = std::clamp(defW, kWmMinSide, kWmMaxSide);
    c.Height = std::clamp(defH, kWmMinSide, kWmMaxSide);
    TWmComposition stored;
    switch (LoadWmComposition(storeFile_, stored)) {
        case EWmLoad::Loaded:
            c = stored;
            break;
        case EWmLoad::Damaged:
            loadFailed_ = true;
            break;
        case EWmLoad::Missing:
            break;
    }
    SetComposition(c);
    const QList<TWmTextItem*> items = TextItems();
    // Selecting the topmost box makes SelectionChanged load its look into the toolbar.
    if (!items.isEmpty()) items.back()->setSelected(true);
}

// The scene outlives this part of the form while the dialog tears down; it must not call back.
TFrmTextWatermark::~TFrmTextWatermark() {
    scene_->disconnect(this);
}

void TFrmTextWatermark::BuildControls() {
    auto* outer = new QVBoxLayout(this);
    // The top and bottom margins leave room for the dialog's title strip and bottom button strip.
    outer->setContentsMargins(12, kTitleStripHeight + 6, 12, 49 + 6);
    outer->setSpacing(4);
    outer->addWidget(
        Label("LabelTip1",
              QStringLiteral(
                  "单击“添加文本”，然后在工作区上单击以添加文本对象。 您可以添加多个文本对象。"),
              this));
    outer->addWidget(
        Label("LabelTip2", QStringLiteral("双击工作区中的文本对象以编辑文本。"), this));
    outer->addWidget(Label(
        "LabelTip3",
        QStringLiteral("选择一个文本对象并设置其参数(字体样式、旋转角度、阴影特效等)。"), this));

    auto* bar = new QHBoxLayout;
    bar->setSpacing(4);
    add_ = new QPushButton(QStringLiteral("添加文本"), this);
    add_->setObjectName("BtnAdd");
    add_->setCheckable(true);
    fontName_ = new QFontComboBox(this);
    fontName_->setObjectName("FontComboBoxName");
    fontName_->setToolTip(QStringLiteral("字体名称"));
    fontName_->setMaximumWidth(180);
    fontSize_ = Spin("SpinEditFontSize", kWmMinFontSize, kWmMaxFontSize, 1, this);
    fontSize_->setToolTip(QStringLiteral("字体大小"));
    fontColor_ = new QComboBox(this);
    fontColor_->setObjectName("ColorComboBoxFont");
    fontColor_->setToolTip(QStringLiteral("字体颜色"));
    fontColor_->setIconSize(QSize(28, 12));
    // None of these colours is in the combo yet, so each call appends a new swatch.
    for (Qt::GlobalColor g : {Qt::black, Qt::darkRed, Qt::darkGreen, Qt::darkYellow, Qt::darkBlue,
                              Qt::darkMagenta, Qt::darkCyan, Qt::gray, Qt::lightGray, Qt::red,
                              Qt::green, Qt::yellow, Qt::blue, Qt::magenta, Qt::cyan, Qt::white}) {
        SelectFontColor(QColor(g));
    }
    // New text starts black (on the white work area).
    SelectFontColor(QColor(Qt::black));
    // This entry has no item data, which is how the rest of the form tells it apart from a colour
    // swatch.
    fontColor_->addItem(QStringLiteral("…"));  // opens the colour dialog
    bold_ = Toggle("BtnBold", "B", QStringLiteral("粗体"), this);
    QFont bf = bold_->font();
    bf.setBold(true);
    bold_->setFont(bf);
    italic_ = Toggle("BtnItalic", "I", QStringLiteral("斜体"), this);
    QFont itf = italic_->font();
    itf.setItalic(true);
    italic_->setFont(itf);
    underline_ = Toggle("BtnfsUnderline", "U", QStringLiteral("下划线"), this);
    QFont uf = underline_->font();
    uf.setUnderline(true);
    underline_->setFont(uf);
    angle_ = Spin("SpinEditAngle", kWmMinAngle, kWmMaxAngle, 5, this);
    angle_->setToolTip(QStringLiteral("旋转角度"));
    angle_->setSuffix(QStringLiteral("°"));
    shadow_ = new QCheckBox(QStringLiteral("阴影"), this);
    shadow_->setObjectName("CheckBoxShadow");
    // Flat dark buttons like the rest of the window; pressed toggles in the accent colour.
    const QString flat = QStringLiteral(
        "QToolButton, QPushButton#BtnAdd { background: #333B46; color: #FFFFFF; border: 1px solid "
        "#6D7D94;"
        " border-radius: 2px; padding: 2px 8px; }"
        "QToolButton:hover, QPushButton#BtnAdd:hover { border-color: #A9B8CC; }"
        "QToolButton:checked, QPushButton#BtnAdd:checked { background: #4686C1; }");
    for (QWidget* w : std::initializer_list<QWidget*>{add_, bold_, italic_, underline_})
        w->setStyleSheet(flat);
    add_->setMinimumHeight(26);
    bar->addWidget(add_);
    bar->addWidget(fontName_);
    bar->addWidget(fontSize_);
    bar->addWidget(fontColor_);
    bar->addWidget(bold_);
    bar->addWidget(italic_);
    bar->addWidget(underline_);
    bar->addWidget(angle_);
    bar->addWidget(shadow_);
    bar->addStretch(1);
    outer->addLayout(bar);

    auto* body = new QHBoxLayout;
    auto* left = new QGridLayout;
    left->setVerticalSpacing(6);
    width_ = Spin("SpinEditWidth", kWmMinSide, kWmMaxSide, 1, this);
    height_ = Spin("SpinEditHeight", kWmMinSide, kWmMaxSide, 1, this);
    tran_ = Spin("SpinEditTran", 0, 255, 1, this);
    panelColor_ = new QPushButton(this);
    panelColor_->setObjectName("PanelColor");
    panelColor_->setFixedSize(60, 22);
    panelColor_->setCursor(Qt::PointingHandCursor);
    left->addWidget(Label("LabelWidth", QStringLiteral("宽度"), this), 0, 0);
    left->addWidget(width_, 1, 0);
    left->addWidget(Label("LabelHeight", QStringLiteral("高度"), this), 2, 0);
    left->addWidget(height_, 3, 0);
    left->addWidget(Label("LabelTran", QStringLiteral("透明度"), this), 4, 0);
    left->addWidget(tran_, 5, 0);
    left->addWidget(Label("LabelBackColor", QStringLiteral("背景颜色"), this), 6, 0);
    left->addWidget(panelColor_, 7, 0);
    left->setRowStretch(8, 1);
    auto* leftBox = new QWidget(this);
    leftBox->setObjectName("PanelLeft");
    leftBox->setFixedWidth(110);
    leftBox->setLayout(left);
    left->setContentsMargins(0, 0, 0, 0);

    scene_ = new QGraphicsScene(this);
    back_ = new TWmBackgroundItem;
    back_->setZValue(-1);
    scene_->addItem(back_);
    view_ = new TWmView(this);
    view_->setScene(scene_);
    view_->OnPlace = [this](QPointF p) { AddTextAt(p); };
    view_->OnKey = [this](QKeyEvent* e) { return KeyDown(e); };

    auto* right = new QVBoxLayout;
    auto* fit = ViewButton("BtnFit", QStringLiteral("⤢"), QStringLiteral("适合"), this);
    auto* real = ViewButton("BtnReal", QStringLiteral("1:1"), QStringLiteral("实际尺寸"), this);
    auto* zin = ViewButton("BtnZoomIn", QStringLiteral("+"), QStringLiteral("放大"), this);
    auto* zout = ViewButton("BtnZoomOut", QStringLiteral("−"), QStringLiteral("缩小"), this);
    for (QToolButton* b : {fit, real, zin, zout}) {
        b->setStyleSheet(flat);
        right->addWidget(b);
    }
    right->addStretch(1);
    body->addWidget(leftBox);
    body->addWidget(view_, 1);
    body->addLayout(right);
    outer->addLayout(body, 1);

    auto* ok = new TBitmapButton("Btn100", BottomStrip(), "BtnOk");
    ok->setText(QStringLiteral("确 定"));
    auto* cancel = new TBitmapButton("Btn100", BottomStrip(), "BtnCancel");
    cancel->setText(QStringLiteral("取 消"));
    auto* bl = new QHBoxLayout(BottomStrip());
    bl->setContentsMargins(50, 12, 14, 12);
    bl->addStretch(1);
    bl->addWidget(ok);
    bl->addWidget(cancel);

    // Tool bar: the defaults of the window's font, black, no shadow.
    {
        const QSignalBlocker b1(fontName_), b2(fontSize_);
        fontName_->setCurrentFont(QFont(font().family()));
        fontSize_->setValue(12);
    }
    // Placing mode also clears the selection, so the next toolbar change does not alter an
    // existing box before the new one is placed.
    connect(add_, &QPushButton::toggled, this, [this](bool down) {
        view_->PlacingText = down;
        view_->viewport()->setCursor(down ? Qt::CrossCursor : Qt::ArrowCursor);
        if (down) scene_->clearSelection();
    });
    connect(fontName_, &QFontComboBox::currentFontChanged, this,
            [this] { ToolbarChanged(kAspectName); });
    connect(fontSize_, &QSpinBox::valueChanged, this, [this] { ToolbarChanged(kAspectSize); });
    // Choosing the colour-dialog entry replaces the selection with the chosen colour, or with
    // black when the dialog is cancelled. In both cases the selected boxes are updated.
    connect(fontColor_, &QComboBox::activated, this, [this](int index) {
        if (!fontColor_->itemData(index).isValid()) {  // the "…" entry
            const QColor c = QColorDialog::getColor(ToolbarLook().Color, this);
            const QSignalBlocker b(fontColor_);
            SelectFontColor(c.isValid() ? c : QColor(Qt::black));
        }
        ToolbarChanged(kAspectColor);
    });
    for (QToolButton* t : {bold_, italic_, underline_})
        connect(t, &QToolButton::toggled, this, [this] { ToolbarChanged(kAspectStyle); });
    connect(angle_, &QSpinBox::valueChanged, this, [this] { ToolbarChanged(kAspectAngle); });
    connect(shadow_, &QCheckBox::toggled, this, [this] { ToolbarChanged(kAspectShadow); });
    for (QSpinBox* s : {width_, height_, tran_})
        connect(s, &QSpinBox::valueChanged, this, [this] { BackgroundChanged(); });
    connect(panelColor_, &QPushButton::clicked, this, [this] {
        const QColor c = QColorDialog::getColor(background_, this);
        if (c.isValid()) SetBackgroundColor(c);
    });
    connect(scene_, &QGraphicsScene::selectionChanged, this, &TFrmTextWatermark::SelectionChanged);
    connect(fit, &QToolButton::clicked, this, &TFrmTextWatermark::BtnFitClick);
    connect(real, &QToolButton::clicked, this, &TFrmTextWatermark::BtnRealClick);
    connect(zin, &QToolButton::clicked, this, [this] { ZoomBy(1.2); });
    connect(zout, &QToolButton::clicked, this, [this] { ZoomBy(0.8); });
    connect(ok, &QPushButton::clicked, this, [this] {
        EndEditing();
        accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFrmTextWatermark::showEvent(QShowEvent* e) {
    TFramedDialog::showEvent(e);
    view_->setFocus();
}

// Alpha is dropped before comparing. An existing swatch is reused; otherwise a new one is inserted
// just before the trailing colour-dialog entry. For example, with 17 entries ending in that entry
// the new swatch goes to index 16.
void TFrmTextWatermark::SelectFontColor(QColor c) {
    c = QColor(c.red(), c.green(), c.blue());
    for (int i = 0; i < fontColor_->count(); ++i) {
        if (fontColor_->itemData(i).value<QColor>() == c && fontColor_->itemData(i).isValid()) {
            fontColor_->setCurrentIndex(i);
            return;
        }
    }
    QPixmap swatch(28, 12);
    swatch.fill(c);
    const int at = std::max(
        0, fontColor_->count() -
               (fontColor_->count() > 0 && !fontColor_->itemData(fontColor_->count() - 1).isValid()
                    ? 1
                    : 0));
    fontColor_->insertItem(at, QIcon(swatch), QString(), c);
    fontColor_->setCurrentIndex(at);
}

// An invalid current item data (the colour-dialog entry) falls back to black.
TWmTextObject TFrmTextWatermark::ToolbarLook() const {
    TWmTextObject o;
    o.Family = fontName_->currentFont().family();
    o.PointSize = fontSize_->value();
    const QVariant c = fontColor_->currentData();
    o.Color = c.isValid() ? c.value<QColor>() : QColor(Qt::black);
    o.Bold = bold_->isChecked();
    o.Italic = italic_->isChecked();
    o.Underline = underline_->isChecked();
    o.Angle = angle_->value();
    o.Shadow = shadow_->isChecked();
    return o;
}

// updating_ makes every ToolbarChanged raised by these setters return at once, so showing a box's
// look never writes it back into the selected boxes.
void TFrmTextWatermark::ShowLook(const TWmTextObject& o) {
    updating_ = true;
    fontName_->setCurrentFont(QFont(o.Family));
    fontSize_->setValue(o.PointSize);
    SelectFontColor(o.Color);
    bold_->setChecked(o.Bold);
    italic_->setChecked(o.Italic);
    underline_->setChecked(o.Underline);
    angle_->setValue(o.Angle);
    shadow_->setChecked(o.Shadow);
    updating_ = false;
}

// Only the changed aspect is copied into each selected box. For example, with two boxes of sizes
// 12 and 20 selected, a colour change recolours both and keeps their sizes.
void TFrmTextWatermark::ToolbarChanged(int aspect) {
    if (updating_) return;
    const TWmTextObject look = ToolbarLook();
    for (TWmTextItem* item : SelectedItems()) {
        TWmTextObject o = item->Object();
        switch (aspect) {
            case kAspectName:
                o.Family = look.Family;
                break;
            case kAspectSize:
                o.PointSize = look.PointSize;
                break;
            case kAspectColor:
                o.Color = look.Color;
                break;
            case kAspectStyle:
                o.Bold = look.Bold;
                o.Italic = look.Italic;
                o.Underline = look.Underline;
                break;
            case kAspectAngle:
                o.Angle = look.Angle;
                break;
            case kAspectShadow:
                o.Shadow = look.Shadow;
                break;
            default:
                break;
        }
        item->SetLook(o);
    }
    scene_->update();
}

// The toolbar shows the look of the first selected box. An empty selection leaves the toolbar as
// it was.
void TFrmTextWatermark::SelectionChanged() {
    const QList<TWmTextItem*> sel = SelectedItems();
    if (!sel.isEmpty()) ShowLook(sel.front()->Object());
}

void TFrmTextWatermark::UpdatePanelColor() {
    panelColor_->setStyleSheet(QString("QPushButton { background: %1; border: 1px solid #6D7D94; }")
                                   .arg(background_.name()));
}

// Also moves the scene rect to the background, so fitting and scrolling follow the composition
// size.
void TFrmTextWatermark::BackgroundChanged() {
    if (updating_) return;
    back_->SetLook(width_->value(), height_->value(), background_, tran_->value());
    scene_->setSceneRect(back_->boundingRect());
    scene_->update();
}

// Alpha is dropped because the opacity is held separately in the transparency spin box.
void TFrmTextWatermark::SetBackgroundColor(QColor c) {
    background_ = QColor(c.red(), c.green(), c.blue());
    UpdatePanelColor();
    BackgroundChanged();
}

TWmComposition TFrmTextWatermark::Composition() const {
    TWmComposition c;
    c.Width = width_->value();
    c.Height = height_->value();
    c.Opacity = tran_->value();
    c.Background = background_;
    for (TWmTextItem* item : TextItems()) c.Objects.push_back(item->Object());
    return c;
}

// The text boxes are deleted first. updating_ suppresses the three BackgroundChanged calls from
// the spin boxes, and a single call follows once background_ holds the new colour.
void TFrmTextWatermark::SetComposition(const TWmComposition& c) {
    for (TWmTextItem* item : TextItems()) delete item;
    updating_ = true;
    width_->setValue(c.Width);
    height_->setValue(c.Height);
    tran_->setValue(c.Opacity);
    updating_ = false;
    background_ = c.Background;
    UpdatePanelColor();
    BackgroundChanged();
    for (const TWmTextObject& o : c.Objects) scene_->addItem(new TWmTextItem(o));
}

QList<TWmTextItem*> TFrmTextWatermark::TextItems() const {
    // In the order they were added (lowest first in the stacking order).
    QList<TWmTextItem*> out;
    // Filtering by the item type leaves out the background and any editor child items.
    const QList<QGraphicsItem*> all = scene_->items(Qt::AscendingOrder);
    for (QGraphicsItem* i : all)
        if (i->type() == TWmTextItem::Type) out << static_cast<TWmTextItem*>(i);
    return out;
}

QList<TWmTextItem*> TFrmTextWatermark::SelectedItems() const {
    QList<TWmTextItem*> out;
    for (TWmTextItem* i : TextItems())
        if (i->isSelected()) out << i;
    return out;
}

// The 100x50 box is a starting size that FitToText then adjusts to the text. Unchecking add_
// raises its toggled signal, which turns placing mode off and restores the arrow cursor.
TWmTextItem* TFrmTextWatermark::AddTextAt(QPointF pos) {
    TWmTextObject o = ToolbarLook();
    o.Text = Msg(MS_NewText);
    o.Box = QRectF(std::round(pos.x()), std::round(pos.y()), 100, 50);
    auto* item = new TWmTextItem(o);
    item->FitToText();
    scene_->addItem(item);
    scene_->clearSelection();
    item->setSelected(true);
    add_->setChecked(false);  // back to selecting
    return item;
}

void TFrmTextWatermark::EndEditing() {
    for (TWmTextItem* i : TextItems()) i->EndEdit();
}

// Returns false when nothing is selected or the key is not handled, so the view processes the key
// normally. Delete removes every selected box; arrows move each of them by one scene unit.
bool TFrmTextWatermark::KeyDown(QKeyEvent* e) {
    const QList<TWmTextItem*> sel = SelectedItems();
    if (sel.isEmpty()) return false;
    QPointF d;
    switch (e->key()) {
        case Qt::Key_Delete:
            for (TWmTextItem* i : sel) delete i;
            return true;
        case Qt::Key_Left:
            d = QPointF(-1, 0);
            break;
        case Qt::Key_Right:
            d = QPointF(1, 0);
            break;
        case Qt::Key_Up:
            d = QPointF(0, -1);
            break;
        case Qt::Key_Down:
            d = QPointF(0, 1);
            break;
        default:
            return false;
    }
    for (TWmTextItem* i : sel) i->moveBy(d.x(), d.y());
    return true;
}

// Only uniform scales are set on the view, so the horizontal factor is the zoom.
qreal TFrmTextWatermark::Zoom() const {
    return view_->transform().m11();
}

void TFrmTextWatermark::BtnRealClick() {
    view_->setTransform(QTransform());
}

// A background that fits the viewport less 4 pixels is shown 1:1; a larger one is scaled down to
// fit. For example, 800x400 in a 404x304 viewport gives an available area of 400x300 and f =
// min(0.5, 0.75) = 0.5.
void TFrmTextWatermark::BtnFitClick() {
    const QRectF r = back_->boundingRect();
    const QSize avail = view_->viewport()->size() - QSize(4, 4);
    if (r.width() <= avail.width() && r.height() <= avail.height()) {
        BtnRealClick();
    } else {
        const qreal f = std::min(avail.width() / r.width(), avail.height() / r.height());
        view_->setTransform(QTransform::fromScale(f, f));
    }
}

// A step that would leave [0.05, 40] is ignored rather than clamped. For example, 0.06 * 0.8 =
// 0.048 does nothing.
void TFrmTextWatermark::ZoomBy(qreal f) {
    const qreal z = Zoom() * f;
    if (z < 0.05 || z > 40) return;
    view_->setTransform(QTransform::fromScale(z, z));
}

// Editing is ended first so that text still in an editor is part of the composition. An empty
// composition with a fully transparent background is neither saved nor rendered.
bool TFrmTextWatermark::Finish(TImgBitmap& target) {
    EndEditing();
    const TWmComposition c = Composition();
    if (c.Objects.empty() && c.Opacity == 0) return false;
    // The Temp folder belongs to the data folder; a failed write keeps the old file.
    SaveWmComposition(c, storeFile_);
    QImageToBitmap(RenderWmComposition(c), target);
    return true;
}

// The message is queued with a zero-time timer so it appears once exec has started the dialog's
// event loop, over the visible dialog. Finish runs only when the dialog was accepted.
bool EditTextWatermark(QWidget* parent, const QString& title, int defW, int defH,
                       TImgBitmap& target, const std::filesystem::path& storeFile) {
    TFrmTextWatermark dlg(parent, title, defW, defH, storeFile);
    dlg.CentreOn(parent);
    if (dlg.LoadFailed()) {
        QTimer::singleShot(0, &dlg, [&dlg] {
            ShowMessage(&dlg, Msg(MS_OpenError), Msg(MS_Error), QMessageBox::Warning);
        });
    }
    if (dlg.exec() != QDialog::Accepted) return false;
    return dlg.Finish(target);
}

}  // namespace qm::ui
