#pragma once

#include <QKeySequence>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The platform's standard shortcuts for the window's commands, as its menus name them ("Ctrl+N",
// "⌘N"), for menus drawn in QML. Each is the first key binding of its standard key, as a menu
// item shows it; empty where the platform binds no key to the command.
class StandardShortcuts : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString newWindow READ newWindow CONSTANT)
    Q_PROPERTY(QString close READ close CONSTANT)
    Q_PROPERTY(QString quit READ quit CONSTANT)

public:
    using QObject::QObject;

    [[nodiscard]] static QString nativeText(QKeySequence::StandardKey key);

    [[nodiscard]] QString newWindow() const { return nativeText(QKeySequence::New); }
    [[nodiscard]] QString close() const { return nativeText(QKeySequence::Close); }
    [[nodiscard]] QString quit() const { return nativeText(QKeySequence::Quit); }
};
