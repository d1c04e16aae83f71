// SPDX-License-Identifier: MIT
#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QObject>
#include <QtQml/qqmlregistration.h>

// The height of a font's face (its ascent and descent and line gap), as a text in that font has
// for its last line: what a FontMetrics item tells, asked of the font directly, so that a text
// needs no object of its own to know it.
class FaceHeight : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE static qreal of(const QFont &font) { return QFontMetricsF(font).height(); }
};
