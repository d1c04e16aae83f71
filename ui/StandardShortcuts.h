// SPDX-License-Identifier: MIT
#pragma once

#include <QKeySequence>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// The platform's standard shortcuts for the window's commands. As its menus name them ("Ctrl+N",
// "⌘N"), for menus drawn in QML: the first key binding of each standard key, as a menu item shows
// it, empty where the platform binds no key to the command. And every key binding of each, for a
// Shortcut's sequences (QML tools cannot look up StandardKey's cases).
class StandardShortcuts : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString newWindow READ newWindow CONSTANT)
    Q_PROPERTY(QString close READ close CONSTANT)
    Q_PROPERTY(QString quit READ quit CONSTANT)
    Q_PROPERTY(QVariantList newWindowKeys READ newWindowKeys CONSTANT)
    Q_PROPERTY(QVariantList closeKeys READ closeKeys CONSTANT)
    Q_PROPERTY(QVariantList quitKeys READ quitKeys CONSTANT)

public:
    using QObject::QObject;

    [[nodiscard]] static QString nativeText(QKeySequence::StandardKey key);
    [[nodiscard]] static QVariantList keyBindings(QKeySequence::StandardKey key);

    [[nodiscard]] QString newWindow() const { return nativeText(QKeySequence::New); }
    [[nodiscard]] QString close() const { return nativeText(QKeySequence::Close); }
    [[nodiscard]] QString quit() const { return nativeText(QKeySequence::Quit); }
    [[nodiscard]] QVariantList newWindowKeys() const { return keyBindings(QKeySequence::New); }
    [[nodiscard]] QVariantList closeKeys() const { return keyBindings(QKeySequence::Close); }
    [[nodiscard]] QVariantList quitKeys() const { return keyBindings(QKeySequence::Quit); }
};
