// SPDX-License-Identifier: MIT
#pragma once

#include <QAccessible>
#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class QQuickItem;

// What an item tells assistive technologies, where Qt 6.4's own account is wrong or silent: Qt
// says that every text can take the keyboard focus, whatever Accessible.focusable says; a
// control's declared role gives way to the control's own as soon as assistive technology listens
// (a spinner reads as an indicator, a switch that does not flip itself as a button); and nothing
// says that an item is busy, expandable or expanded, nor that a row of a list stands for the
// keyboard focus while the list's owner has it. An item with AccessibleState is read with the role
// declared here (or else Accessible's), Accessible's name and description, the states declared
// here, and the actions it handles: Press and Toggle where a handler is connected, SetFocus where
// it is focusable. Checkable, it is checked while its own "checked" property is true, so that one
// change of that property is one change for assistive technologies. A text, an editable one
// included, is read-only, and its text is its name.
class AccessibleStateAttached : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int role READ role WRITE setRole NOTIFY roleChanged)
    Q_PROPERTY(bool focusable READ focusable WRITE setFocusable NOTIFY focusableChanged)
    Q_PROPERTY(bool busy READ busy WRITE setBusy NOTIFY busyChanged)
    Q_PROPERTY(bool checkable READ checkable WRITE setCheckable NOTIFY checkableChanged)
    Q_PROPERTY(bool expandable READ expandable WRITE setExpandable NOTIFY expandableChanged)
    Q_PROPERTY(bool expanded READ expanded WRITE setExpanded NOTIFY expandedChanged)
    Q_PROPERTY(bool current READ current WRITE setCurrent NOTIFY currentChanged)

public:
    explicit AccessibleStateAttached(QObject *item);

    // A QAccessible::Role; NoRole leaves the role to Accessible.
    [[nodiscard]] int role() const { return m_role; }
    void setRole(int role);
    [[nodiscard]] bool focusable() const { return m_focusable; }
    void setFocusable(bool focusable);
    [[nodiscard]] bool busy() const { return m_busy; }
    void setBusy(bool busy);
    [[nodiscard]] bool checkable() const { return m_checkable; }
    void setCheckable(bool checkable);
    [[nodiscard]] bool expandable() const { return m_expandable; }
    void setExpandable(bool expandable);
    [[nodiscard]] bool expanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    // A row that the arrow keys have reached in a list whose owner keeps the keyboard focus: it
    // reads as focused, and becoming current moves the screen reader's focus to it.
    [[nodiscard]] bool current() const { return m_current; }
    void setCurrent(bool current);

    // The actions the item handles.
    [[nodiscard]] QStringList actionNames() const;
    // Runs the action's handler; false if the item does not handle it.
    bool doAction(const QString &actionName);

    // The states of the item, or null when it has none declared.
    [[nodiscard]] static AccessibleStateAttached *of(const QObject *item);

signals:
    void roleChanged();
    void focusableChanged();
    void busyChanged();
    void checkableChanged();
    void expandableChanged();
    void expandedChanged();
    void currentChanged();
    // Assistive technology asks for the item's press or toggle.
    void pressAction();
    void toggleAction();

private:
    void announceState(const QAccessible::State &changed);

    int m_role = 0;
    bool m_focusable = false;
    bool m_busy = false;
    bool m_checkable = false;
    bool m_expandable = false;
    bool m_expanded = false;
    bool m_current = false;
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
