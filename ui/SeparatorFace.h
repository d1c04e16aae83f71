// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The face of the separator's dot: the Chinese faces draw U+00B7 as wide as a Chinese character,
// so " · " reads as a hole. This face holds that one character at the width of the Latin dot,
// with Noto Sans CJK's vertical metrics (fonts/make-separator-fonts.py). A text names this
// family; Qt falls back to the Chinese family for every other character.
class SeparatorFace : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // Adds the separator face to the application's fonts, once for the process. To be called
    // before the first text is made: a font added later makes every text lay itself out again
    // at once, also one that is being made or laid out. False, after a warning, when the face
    // cannot be loaded.
    static bool load();

    // The family to ask for so that a text draws its middle dots from the separator face and
    // every other character from `family`; `family` itself until the face is loaded.
    Q_INVOKABLE static QString before(const QString &family);

    // The separator face's family.
    [[nodiscard]] static QString separatorFamily();
};
