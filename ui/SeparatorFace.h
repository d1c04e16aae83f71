// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The face of the separator's dot. The Chinese faces draw the middle dot (U+00B7) as wide as a
// Chinese character, so that " · " between two phrases reads as a hole; this face holds that one
// character, drawn at the width of the family's proportional Latin dot (fonts/, made by
// fonts/make-separator-fonts.py), with the vertical metrics of Noto Sans CJK.
//
// A text asks for the separator's family, which Qt follows, for every character the separator
// face does not have, with the family it was put before: the dot comes from the separator face,
// everything else from the Chinese family. (Qt 6.4's QML fonts name one family only.)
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
