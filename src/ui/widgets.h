// Small widgets of the window: a radio group with settable items, the image viewer of the
// preview and watermark panes, and the copy of a library bitmap into a QImage for showing.
#pragma once

#include <QButtonGroup>
#include <QGroupBox>
#include <QImage>
#include <QStringList>
#include <QWidget>

#include "image/bitmap.h"

namespace qm::ui {

// A titled group of radio buttons in Columns columns; a language file sets its items.
class TRadioGroup : public QGroupBox {
    Q_OBJECT
    Q_PROPERTY(QStringList items READ Items WRITE SetItems)
  public:
    TRadioGroup(const QString& name, const QStringList& items, int columns, QWidget* parent);
    QStringList Items() const { return items_; }
    void SetItems(const QStringList& items);  // keeps the chosen index
    int ItemIndex() const;
    void SetItemIndex(int index);  // no signal
  signals:
    void Clicked(int index);

  private:
    void Rebuild();
    QStringList items_;
    int columns_;
    QButtonGroup* group_;
};

// Shows one image over a chessboard, shrunk to fit (linear filter), centred.
class TImageViewer : public QWidget {
    Q_OBJECT
  public:
    explicit TImageViewer(QWidget* parent, const QString& name);
    void SetImage(const QImage& image);
    void Clear() { SetImage(QImage()); }
    const QImage& Image() const { return image_; }
    bool IsEmpty() const { return image_.isNull(); }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QImage image_;
};

// A copy of Bitmap for the screen (ARGB when it has an alpha plane); null for an empty bitmap.
QImage BitmapToQImage(const TImgBitmap& bitmap);
// A library bitmap of Image (24-bit, with an alpha plane when Image has alpha).
void QImageToBitmap(const QImage& image, TImgBitmap& bitmap);

}  // namespace qm::ui
