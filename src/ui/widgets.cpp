/*
 * Provides two small widgets and copies pixels between library bitmaps and Qt images. TRadioGroup
 * keeps its item list and rebuilds its radio buttons whenever the list changes. Each button's id
 * equals its item index, so the button group's checked id is the chosen index. TImageViewer paints
 * a chessboard and then its image, centred and scaled down only. BitmapToQImage and QImageToBitmap
 * copy between 3-byte rows stored blue, green, red, with an optional alpha plane, and 32-bit QRgb
 * pixels.
 */
#include "ui/widgets.h"

#include <QGridLayout>
#include <QPainter>
#include <QRadioButton>

namespace qm::ui {

TRadioGroup::TRadioGroup(const QString& name, const QStringList& items, int columns,
                         QWidget* parent)
    : QGroupBox(parent), items_(items), columns_(columns), group_(new QButtonGroup(this)) {
    setObjectName(name);
    // Passing this installs the grid as the box's layout; Rebuild casts layout() back to it.
    new QGridLayout(this);
    layout()->setContentsMargins(8, 4, 8, 4);
    connect(group_, &QButtonGroup::idClicked, this, &TRadioGroup::Clicked);
    Rebuild();
}

void TRadioGroup::SetItems(const QStringList& items) {
    // The index is read before Rebuild deletes the checked button. For example, index 2 with a new
    // two-item list becomes -1, and nothing is checked.
    const int index = ItemIndex();
    items_ = items;
    Rebuild();
    SetItemIndex(index < items_.size() ? index : -1);
}

void TRadioGroup::Rebuild() {
    for (QAbstractButton* b : group_->buttons()) {
        group_->removeButton(b);
        delete b;
    }
    auto* grid = static_cast<QGridLayout*>(layout());
    for (int i = 0; i < items_.size(); ++i) {
        auto* r = new QRadioButton(items_[i], this);
        r->setObjectName(objectName() + "Item" + QString::number(i));
        group_->addButton(r, i);
        // Items fill rows left to right: with 2 columns, item 5 goes to row 2, column 1.
        grid->addWidget(r, i / columns_, i % columns_);
    }
}

int TRadioGroup::ItemIndex() const {
    // checkedId() gives -1 when no button is checked.
    return group_->checkedId();
}

void TRadioGroup::SetItemIndex(int index) {
    if (QAbstractButton* b = group_->button(index)) {
        b->setChecked(true);
    } else if (QAbstractButton* c = group_->checkedButton()) {
        // An exclusive group will not let its checked button be unchecked, so exclusivity is
        // turned off around that step. Setting the state in code does not emit idClicked, so
        // Clicked is not emitted.
        group_->setExclusive(false);
        c->setChecked(false);
        group_->setExclusive(true);
    }
}

TImageViewer::TImageViewer(QWidget* parent, const QString& name) : QWidget(parent) {
    setObjectName(name);
    // paintEvent covers the whole widget with the chessboard, so nothing needs to be erased first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TImageViewer::SetImage(const QImage& image) {
    image_ = image;
    update();
}

void TImageViewer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int cell = 8;
    for (int y = 0; y < height(); y += cell)
        for (int x = 0; x < width(); x += cell)
            p.fillRect(
                x, y, cell, cell,
                ((x / cell + y / cell) & 1) ? QColor(0x9A, 0xA4, 0xB0) : QColor(0xC8, 0xCE, 0xD6));
    if (image_.isNull()) return;
    QSizeF s = image_.size();
    // Only an image larger than the widget is shrunk; a smaller one is shown at its own size.
    if (s.width() > width() || s.height() > height()) s.scale(size(), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - s.width()) / 2, (height() - s.height()) / 2), s);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, image_);
}

QImage BitmapToQImage(const TImgBitmap& bitmap) {
    if (bitmap.IsEmpty()) return {};
    TImgBitmap rgb;
    const TImgBitmap* src = &bitmap;
    // Other pixel formats are converted in a copy, and the caller's bitmap is left as it is.
    if (bitmap.PixelFormat() != img24RGB) {
        rgb.Assign(bitmap);
        rgb.SetPixelFormat(img24RGB);
        src = &rgb;
    }
    // The alpha plane is taken from the original bitmap, not from the converted copy.
    const TImgBitmap* alpha = bitmap.AlphaChannelOrNone();
    const int w = src->Width(), h = src->Height();
    QImage out(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = src->ScanLine(y);
        const uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x)
            dst[x] = qRgba(row[3 * x + 2], row[3 * x + 1], row[3 * x], a ? a[x] : 255);
    }
    return out;
}

void QImageToBitmap(const QImage& imageIn, TImgBitmap& bitmap) {
    // Converting to straight ARGB32 lets qRed and the other accessors return unpremultiplied
    // values. Whether alpha is kept is decided from the original image.
    const QImage image = imageIn.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width(), h = image.height();
    // If allocation fails, it returns without copying anything.
    if (!bitmap.Allocate(w, h, img24RGB)) return;
    const bool hasAlpha = imageIn.hasAlphaChannel();
    if (hasAlpha) bitmap.AlphaChannel();
    for (int y = 0; y < h; ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            row[3 * x] = static_cast<uint8_t>(qBlue(src[x]));
            row[3 * x + 1] = static_cast<uint8_t>(qGreen(src[x]));
            row[3 * x + 2] = static_cast<uint8_t>(qRed(src[x]));
            if (hasAlpha) bitmap.SetAlpha(x, y, static_cast<uint8_t>(qAlpha(src[x])));
        }
    }
}

}  // namespace qm::ui
