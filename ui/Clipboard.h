// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The desktop's clipboard, for the window's Copy commands: QML has no access of its own.
class Clipboard : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // Puts the text on the clipboard, as it is.
    Q_INVOKABLE static void setText(const QString &text);
};
