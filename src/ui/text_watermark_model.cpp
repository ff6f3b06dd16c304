/*
 * Stores, lays out and renders text watermark compositions. Each text box is drawn by DrawWmText,
 * rotated about its box centre by BoxTransform, with the font from WmFont. WmFittingSize measures
 * text with the same font and wrap flags that drawing uses. RenderWmComposition draws every box
 * onto a transparent layer and merges it, pixel by pixel, over the background colour, using the
 * opacity as that colour's alpha. WmCompositionToJson and WmCompositionFromJson convert to and
 * from a tagged, versioned JSON object, clamping each value read into range; Save and Load wrap
 * them with an atomic write and a size-limited read.
 */
#include "ui/text_watermark_model.h"

#include <QFontMetricsF>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <string>

#include "core/text_util.h"

namespace qm::ui {

namespace {

constexpr char kFormatTag[] = "quillmark-text-watermark";
constexpr int kFormatVersion = 1;
// Upper limit on the bytes read from a stored file (16 MiB).
constexpr uint64_t kMaxFileBytes = 16u << 20;
constexpr qreal kShadowOffset = 2;

// Reads V as a number clamped to lo..hi and rounded to the nearest integer; non-numbers, NaN and
// infinities give Fallback. For example, 3.6 with 0..255 gives 4, and 300 gives 255.
int Clamp(const QJsonValue& v, int lo, int hi, int fallback) {
    if (!v.isDouble()) return fallback;
    const double d = v.toDouble();
    if (!std::isfinite(d)) return fallback;
    return static_cast<int>(std::lround(std::clamp(d, double(lo), double(hi))));
}

// Like Clamp, but keeps the fraction; non-numbers and non-finite values give Fallback.
qreal ClampReal(const QJsonValue& v, qreal lo, qreal hi, qreal fallback) {
    if (!v.isDouble()) return fallback;
    const double d = v.toDouble();
    return std::isfinite(d) ? std::clamp(d, double(lo), double(hi)) : fallback;
}

// Drops any alpha the colour string carries, so a stored colour is read back opaque; a missing or
// unparsable string gives Fallback.
QColor ColorOf(const QJsonValue& v, QColor fallback) {
    const QColor c = QColor::fromString(v.toString());
    return c.isValid() ? QColor(c.red(), c.green(), c.blue()) : fallback;
}

// Every box keeps at least a corner within reach of the background, with a generous margin.
constexpr qreal kCoordLimit = 10000;

}  // namespace

QFont WmFont(const TWmTextObject& o) {
    QFont f(o.Family);
    // Points become pixels at 96 per inch: 12 pt gives lround(16.0) = 16 px. A size small enough
    // to round to 0 is raised to 1 px.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(o.PointSize * 96.0 / 72.0))));
    f.setBold(o.Bold);
    f.setItalic(o.Italic);
    f.setUnderline(o.Underline);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

// Rotation about the box centre: a QTransform applies the last added step first, so a point is
// moved by -centre, rotated, then moved back, and the centre stays fixed.
static QTransform BoxTransform(const TWmTextObject& o) {
    const QPointF c = o.Box.center();
    QTransform t;
    t.translate(c.x(), c.y());
    t.rotate(-o.Angle);  // counter-clockwise on screen
    t.translate(-c.x(), -c.y());
    return t;
}

namespace {
// Shared by measuring and drawing, so the wrapped lines in WmFittingSize match the drawn ones.
constexpr int kWmTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
}

// Measures the text wrapped at the box width, less the padding. If a word wider than that makes
// the result wider, the width grows to it and the text is measured again, because the wider box
// wraps differently. For example, a 100 px box holding a word that needs 140 px becomes 140 px
// wide.
QSizeF WmFittingSize(const TWmTextObject& o) {
    const QFontMetricsF fm(WmFont(o));
    // Room for italic overhang, the underline and the shadow's offset.
    const qreal pad = 2 + (o.Shadow ? kShadowOffset : 0);
    auto need = [&](qreal width) {
        // The huge height means only the width limits the layout; the width stays at least 1 even
        // for a box narrower than the padding.
        return fm.boundingRect(QRectF(0, 0, std::max<qreal>(1, width - pad), kWmMaxBoxSide),
                               kWmTextFlags, o.Text)
                   .size() +
               QSizeF(pad, pad);
    };
    qreal w = std::max(o.Box.width(), kWmMinBoxSide);
    QSizeF n = need(w);
    if (n.width() > w) {
        w = std::ceil(n.width());
        n = need(w);
    }
    const qreal h = std::max({o.Box.height(), kWmMinBoxSide, std::ceil(n.height())});
    // Both sides are capped at kWmMaxBoxSide, so text needing more is not fully covered.
    return QSizeF(std::min(w, kWmMaxBoxSide), std::min(h, kWmMaxBoxSide));
}

// The axis-aligned bounds of the rotated box: a 100x50 box turned 90 degrees covers a 50x100
// rectangle with the same centre.
QRectF WmCoveredRect(const TWmTextObject& o) {
    return BoxTransform(o).mapRect(o.Box);
}

void DrawWmText(QPainter& p, const TWmTextObject& o) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    // Combined with the painter's existing transform, so a caller's scaling still applies.
    p.setTransform(BoxTransform(o), true);
    p.setFont(WmFont(o));
    const int flags = kWmTextFlags;
    // The translucent black copy is drawn first, offset 2 px right and down, so the text itself
    // lies over it.
    if (o.Shadow) {
        p.setPen(QColor(0, 0, 0, 110));
        p.drawText(o.Box.translated(kShadowOffset, kShadowOffset), flags, o.Text);
    }
    p.setPen(o.Color);
    p.drawText(o.Box, flags, o.Text);
    // Undoes the rotation, font and pen, so successive boxes do not stack their transforms.
    p.restore();
}

QImage RenderWmComposition(const TWmComposition& c) {
    // The texts go onto a clear layer first, which is then laid over the background by hand, so
    // that every background pixel keeps exactly its colour and the opacity as alpha (painting
    // over a half-transparent premultiplied surface would round the colour).
    QImage texts(c.Width, c.Height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage's memory is not initialised, so the layer must be cleared before drawing.
    texts.fill(Qt::transparent);
    QPainter p(&texts);
    for (const TWmTextObject& o : c.Objects) DrawWmText(p, o);
    p.end();
    QImage out(c.Width, c.Height, QImage::Format_ARGB32);
    const int ba = c.Opacity;
    const int br = c.Background.red(), bgr = c.Background.green(), bb = c.Background.blue();
    for (int y = 0; y < c.Height; ++y) {
        const QRgb* src = reinterpret_cast<const QRgb*>(texts.constScanLine(y));
        QRgb* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < c.Width; ++x) {
            const QRgb t = src[x];
            const int ta = qAlpha(t);
            // No text here: the background colour exactly, with the opacity as alpha.
            if (ta == 0) {
                dst[x] = qRgba(br, bgr, bb, ba);
                continue;
            }
            // Source over, in premultiplied terms scaled by 255 * 255.
            const int keep = ba * (255 - ta);  // background weight x 255
            const int a255 = ta * 255 + keep;
            // Unpremultiplied result: (text premultiplied x 255^2 + background x weight) / alpha.
            auto mix = [&](int tc, int bc) {
                // Adding half the divisor rounds to the nearest value; the min guards the top end.
                return std::min(255, (tc * 65025 + bc * keep + a255 / 2) / a255);
            };
            dst[x] =
                qRgba(mix(qRed(t), br), mix(qGreen(t), bgr), mix(qBlue(t), bb), (a255 + 127) / 255);
        }
    }
    return out;
}

// Colours are written as #rrggbb with no alpha. The box is written as four numbers, and size and
// angle as integers.
QByteArray WmCompositionToJson(const TWmComposition& c) {
    QJsonArray objects;
    for (const TWmTextObject& o : c.Objects) {
        objects.append(QJsonObject{
            {"text", o.Text},
            {"font", o.Family},
            {"size", o.PointSize},
            {"color", o.Color.name(QColor::HexRgb)},
            {"bold", o.Bold},
            {"italic", o.Italic},
            {"underline", o.Underline},
            {"angle", o.Angle},
            {"shadow", o.Shadow},
            {"x", o.Box.x()},
            {"y", o.Box.y()},
            {"width", o.Box.width()},
            {"height", o.Box.height()},
        });
    }
    const QJsonObject root{
        {"format", kFormatTag}, {"version", kFormatVersion},
        {"width", c.Width},     {"height", c.Height},
        {"opacity", c.Opacity}, {"background", c.Background.name(QColor::HexRgb)},
        {"objects", objects},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// The result is built in a local composition and moved into Out only at the end, so every refusal
// leaves Out untouched. It refuses a parse error, a non-object root, a wrong tag or version, a
// missing or non-array objects list, more than kWmMaxObjects entries, or any entry that is not an
// object. Missing or wrongly typed fields take their defaults.
bool WmCompositionFromJson(const QByteArray& bytes, TWmComposition& out) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return false;
    const QJsonObject root = doc.object();
    if (root.value("format").toString() != kFormatTag) return false;
    // A missing or non-numeric version reads as 0 and is refused.
    if (Clamp(root.value("version"), 0, 1000, 0) != kFormatVersion) return false;
    const QJsonValue objectsValue = root.value("objects");
    if (!objectsValue.isArray()) return false;
    const QJsonArray objects = objectsValue.toArray();
    if (objects.size() > kWmMaxObjects) return false;
    TWmComposition c;
    // The fallbacks are TWmComposition's own defaults.
    c.Width = Clamp(root.value("width"), kWmMinSide, kWmMaxSide, c.Width);
    c.Height = Clamp(root.value("height"), kWmMinSide, kWmMaxSide, c.Height);
    c.Opacity = Clamp(root.value("opacity"), 0, 255, c.Opacity);
    c.Background = ColorOf(root.value("background"), c.Background);
    for (const QJsonValue& v : objects) {
        if (!v.isObject()) return false;
        const QJsonObject j = v.toObject();
        TWmTextObject o;
        // The text is cut to kWmMaxTextChars UTF-16 units, and the family to 200.
        o.Text = j.value("text").toString().left(kWmMaxTextChars);
        const QString family = j.value("font").toString().left(200);
        if (!family.isEmpty()) o.Family = family;
        o.PointSize = Clamp(j.value("size"), kWmMinFontSize, kWmMaxFontSize, o.PointSize);
        o.Color = ColorOf(j.value("color"), o.Color);
        // A missing or non-boolean flag reads as false.
        o.Bold = j.value("bold").toBool();
        o.Italic = j.value("italic").toBool();
        o.Underline = j.value("underline").toBool();
        o.Angle = Clamp(j.value("angle"), kWmMinAngle, kWmMaxAngle, 0);
        o.Shadow = j.value("shadow").toBool();
        // x and y are limited to +-kCoordLimit and the sides to 1..kCoordLimit; the fallback sides
        // of 100 and 50 match TWmTextObject's default box.
        o.Box = QRectF(ClampReal(j.value("x"), -kCoordLimit, kCoordLimit, 0),
                       ClampReal(j.value("y"), -kCoordLimit, kCoordLimit, 0),
                       ClampReal(j.value("width"), 1, kCoordLimit, 100),
                       ClampReal(j.value("height"), 1, kCoordLimit, 50));
        c.Objects.push_back(std::move(o));
    }
    out = std::move(c);
    return true;
}

// The indented JSON bytes go to WriteFileAtomically, whose result is returned.
bool SaveWmComposition(const TWmComposition& c, const std::filesystem::path& file) {
    const QByteArray json = WmCompositionToJson(c);
    return WriteFileAtomically(
        file, std::string_view(json.constData(), static_cast<size_t>(json.size())));
}

// Only a file that exists() does not report gives Missing. A failed read, with kMaxFileBytes as
// its limit, or JSON that WmCompositionFromJson refuses gives Damaged; in both cases C is
// unchanged.
EWmLoad LoadWmComposition(const std::filesystem::path& file, TWmComposition& c) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return EWmLoad::Missing;
    std::string bytes;
    if (!ReadFileBytes(file, bytes, kMaxFileBytes)) return EWmLoad::Damaged;
    return WmCompositionFromJson(QByteArray::fromStdString(bytes), c) ? EWmLoad::Loaded
                                                                      : EWmLoad::Damaged;
}

}  // namespace qm::ui
