// The text watermark composition: text boxes on a coloured rectangle, its JSON storage
// (Temp/Wobj.w) and its rendering into an image with alpha. The editor window and the final
// rendering draw text boxes through the same routine, so the watermark looks as edited and is
// identical however often it is rendered.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <filesystem>
#include <vector>

namespace qm::ui {

inline constexpr int kWmMinSide = 10;
inline constexpr int kWmMaxSide = 500;
inline constexpr int kWmMinAngle = -90;
inline constexpr int kWmMaxAngle = 90;
inline constexpr int kWmMinFontSize = 1;
inline constexpr int kWmMaxFontSize = 400;     // points
inline constexpr int kWmMaxObjects = 1000;     // a stored composition with more is refused
inline constexpr int kWmMaxTextChars = 10000;  // per text box

struct TWmTextObject {
    QString Text;
    QString Family = QStringLiteral("DejaVu Sans");
    int PointSize = 12;
    QColor Color = Qt::black;
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    int Angle = 0;  // degrees, counter-clockwise, -90..90
    bool Shadow = false;
    QRectF Box{0, 0, 100, 50};  // position and size in composition pixels

    bool operator==(const TWmTextObject&) const = default;
};

struct TWmComposition {
    int Width = 200;
    int Height = 50;
    int Opacity = 0;  // alpha of the background, 0 (clear) .. 255 (opaque)
    QColor Background = Qt::white;
    std::vector<TWmTextObject> Objects;

    bool operator==(const TWmComposition&) const = default;
};

// The font of a text box; sizes are in points at 96 dots per inch, set as pixels so that
// rendering does not depend on the screen.
QFont WmFont(const TWmTextObject& o);

// Draws the text (and its shadow) of O, rotated about the centre of its box, anti-aliased.
void DrawWmText(QPainter& p, const TWmTextObject& o);

// The size O's box needs to show its whole text: the text is wrapped at the box's width, and a
// word longer than that widens it. At least the box's own size; at most kWmMaxBoxSide.
QSizeF WmFittingSize(const TWmTextObject& o);
inline constexpr qreal kWmMaxBoxSide = 10000;
inline constexpr qreal kWmMinBoxSide = 10;

// The rectangle the rotated box of O covers.
QRectF WmCoveredRect(const TWmTextObject& o);

// The composition as an ARGB image of Width x Height: the background in its colour with the
// opacity as alpha, the texts drawn over it (the opacity does not fade them).
QImage RenderWmComposition(const TWmComposition& c);

QByteArray WmCompositionToJson(const TWmComposition& c);
// False (C unchanged) when Bytes is not a stored composition of ours; out-of-range values are
// clamped.
bool WmCompositionFromJson(const QByteArray& bytes, TWmComposition& c);

// Writes C to File atomically (the old file stays when the write fails).
bool SaveWmComposition(const TWmComposition& c, const std::filesystem::path& file);

enum class EWmLoad { Loaded, Missing, Damaged };
EWmLoad LoadWmComposition(const std::filesystem::path& file, TWmComposition& c);

}  // namespace qm::ui
