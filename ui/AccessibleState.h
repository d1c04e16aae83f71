// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQuickItem;

// What an item that only shows something tells assistive technologies about its state, where Qt
// 6.4's own account is wrong or silent: Qt says that every text can take the keyboard focus,
// whatever Accessible.focusable says, and has no way to say that an item is busy. An item with
// AccessibleState is read from Accessible's role, name and description, as one item without
// children, with the states declared here; it offers no action but SetFocus, and that only when
// it says it is focusable. A text, an editable one included, is read-only, and its text is its
// name.
class AccessibleStateAttached : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool focusable READ focusable WRITE setFocusable NOTIFY focusableChanged)
    Q_PROPERTY(bool busy READ busy WRITE setBusy NOTIFY busyChanged)

public:
    explicit AccessibleStateAttached(QObject *item);

    [[nodiscard]] bool focusable() const { return m_focusable; }
    void setFocusable(bool focusable);
    [[nodiscard]] bool busy() const { return m_busy; }
    void setBusy(bool busy);

    // The states of the item, or null when it has none declared.
    [[nodiscard]] static AccessibleStateAttached *of(const QObject *item);

signals:
    void focusableChanged();
    void busyChanged();

private:
    void announceState(bool focusableChanged, bool busyChanged);

    bool m_focusable = false;
    bool m_busy = false;
};

class AccessibleState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("AccessibleState is only an attached type.")
    QML_ATTACHED(AccessibleStateAttached)

public:
    static AccessibleStateAttached *qmlAttachedProperties(QObject *item);
};
