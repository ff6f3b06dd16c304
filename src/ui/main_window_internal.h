// Small helpers the parts of the main window share: named controls and colour conversions.
#pragma once

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QLabel>
#include <QSpinBox>

#include "core/settings.h"

namespace qm::ui {

inline QLabel* MakeLabel(const char* name, const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

inline QCheckBox* MakeCheck(const char* name, const QString& text, QWidget* parent) {
    auto* c = new QCheckBox(text, parent);
    c->setObjectName(name);
    return c;
}

inline QSpinBox* MakeSpin(const char* name, IntRange range, int step, QWidget* parent) {
    auto* s = new QSpinBox(parent);
    s->setObjectName(name);
    s->setRange(range.Min, range.Max);
    s->setSingleStep(step);
    // With keyboard tracking off, valueChanged fires when an edit is finished or the arrows are
    // used, not on each typed digit. This keeps typing from starting a preview per keystroke.
    s->setKeyboardTracking(false);
    s->setMinimumWidth(64);
    return s;
}

inline QComboBox* MakeCombo(const char* name, QWidget* parent) {
    auto* c = new QComboBox(parent);
    c->setObjectName(name);
    return c;
}

inline QColor FromTColor(TColor c) {
    // TColor holds red in the low byte, then green, then blue. For example, 0x0000FF gives
    // QColor(255, 0, 0). ToTColor packs the bytes the same way and drops alpha.
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}
inline TColor ToTColor(const QColor& c) {
    return static_cast<TColor>(c.red() | (c.green() << 8) | (c.blue() << 16));
}

}  // namespace qm::ui
