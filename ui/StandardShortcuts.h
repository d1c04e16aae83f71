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
// Shortcut's sequences (QML tools cannot look up StandardKey's cases). Quit is Ctrl+Q on every
// Linux desktop, but a key scheme may bind nothing to it (qt6ct's default, the Windows scheme, and
// the offscreen platform's): there the window adds Ctrl+Q, once.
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
    // The key bindings of Quit: the platform's, with Ctrl+Q where the platform is not macOS and
    // its scheme does not already bind it.
    [[nodiscard]] static QList<QKeySequence> quitBindings(QList<QKeySequence> platformBindings);

    [[nodiscard]] QString newWindow() const { return nativeText(QKeySequence::New); }
    [[nodiscard]] QString close() const { return nativeText(QKeySequence::Close); }
    [[nodiscard]] QString quit() const;
    [[nodiscard]] QVariantList newWindowKeys() const { return keyBindings(QKeySequence::New); }
    [[nodiscard]] QVariantList closeKeys() const { return keyBindings(QKeySequence::Close); }
    [[nodiscard]] QVariantList quitKeys() const;
};
