// SPDX-License-Identifier: MIT
#include "AccessibleState.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqml.h>

#include <functional>

namespace {

// Qt Quick's Accessible attached object of the item, which holds its role, name and description.
// Its class, QQuickAccessibleAttached, is private to Qt Quick: it is found by its class name and
// read through its properties "role", "name" and "description", so that nothing of Qt's private
// headers is compiled in. From Qt 6.4 to 6.8 alike it is made as a child of the item it is
// attached to (QQuickAccessibleAttached::qmlAttachedProperties), under that class name, with those
// three properties (src/quick/items/qquickaccessibleattached_p.h). Were that to change, every item
// with AccessibleState would read as a nameless static text, which tst_accessibility fails on.
QObject *declaredAccessible(const QQuickItem *item)
{
    for (QObject *child : item->children()) {
        if (child->inherits("QQuickAccessibleAttached"))
            return child;
    }
    return nullptr;
}

// The item as assistive technologies read it: see AccessibleStateAttached.
class DeclaredItemAccessible : public QAccessibleObject,
                               public QAccessibleTextInterface,
                               public QAccessibleActionInterface
{
public:
    explicit DeclaredItemAccessible(QQuickItem *item)
        : QAccessibleObject(item)
    { }

    [[nodiscard]] QQuickItem *item() const { return static_cast<QQuickItem *>(object()); }

    QWindow *window() const override { return item()->window(); }

    // The nearest ancestor in the tree: Qt Quick leaves out the items that are not accessible,
    // and has the window stand for its content item.
    QAccessibleInterface *parent() const override
    {
        QQuickWindow *window = item()->window();
        for (QQuickItem *up = item()->parentItem(); up; up = up->parentItem()) {
            if (window && up == window->contentItem())
                return QAccessible::queryAccessibleInterface(window);
            if (QAccessibleInterface *node = QAccessible::queryAccessibleInterface(up))
                return node;
        }
        return nullptr;
    }

    // The nearest accessible items under it (a picker's shown choice), as Qt Quick finds them.
    QList<QQuickItem *> childItems() const
    {
        QList<QQuickItem *> found;
        const std::function<void(const QQuickItem *)> collect = [&](const QQuickItem *under) {
            const QList<QQuickItem *> children = under->childItems();
            for (QQuickItem *child : children) {
                if (declaredAccessible(child))
                    found.append(child);
                else
                    collect(child);
            }
        };
        collect(item());
        return found;
    }
    int childCount() const override { return int(childItems().size()); }
    QAccessibleInterface *child(int index) const override
    {
        const QList<QQuickItem *> children = childItems();
        if (index < 0 || index >= children.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(children.at(index));
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child ? int(childItems().indexOf(qobject_cast<QQuickItem *>(child->object()))) : -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        const QList<QQuickItem *> children = childItems();
        for (QQuickItem *child : children) {
            QAccessibleInterface *node = QAccessible::queryAccessibleInterface(child);
            if (node && node->rect().contains(x, y))
                return node;
        }
        return nullptr;
    }

    // The declared role, but an item that only shows something is not an editable text: a style
    // may show a control's choice in a text field, whose role Qt sets again to EditableText
    // whenever assistive technology starts listening.
    QAccessible::Role role() const override
    {
        const AccessibleStateAttached *states = AccessibleStateAttached::of(item());
        const QObject *declared = declaredAccessible(item());
        int role = states ? states->role() : QAccessible::NoRole;
        if (role == QAccessible::NoRole && declared)
            role = declared->property("role").toInt();
        if (role == QAccessible::NoRole || role == QAccessible::EditableText)
            return QAccessible::StaticText;
        return QAccessible::Role(role);
    }

    QString text(QAccessible::Text type) const override
    {
        const QObject *declared = declaredAccessible(item());
        if (!declared)
            return {};
        switch (type) {
        case QAccessible::Name:
            return declared->property("name").toString();
        case QAccessible::Description:
            return declared->property("description").toString();
        default:
            return {};
        }
    }

    QRect rect() const override
    {
        const QQuickItem *shown = item();
        if (!shown->window() || !shown->isVisible())
            return {};
        const QRectF inScene = shown->mapRectToScene(QRectF(0, 0, shown->width(), shown->height()));
        return { shown->window()->mapToGlobal(inScene.topLeft().toPoint()),
            inScene.size().toSize() };
    }

    QAccessible::State state() const override
    {
        const QQuickItem *shown = item();
        QAccessible::State state;
        state.invisible = !shown->window() || !shown->window()->isVisible() || !shown->isVisible()
            || qFuzzyIsNull(shown->opacity());
        const AccessibleStateAttached *declared = AccessibleStateAttached::of(shown);
        state.focusable = declared && declared->focusable();
        state.focused = shown->hasActiveFocus() || (declared && declared->current());
        state.busy = declared && declared->busy();
        state.checkable = declared && declared->checkable();
        state.checked = state.checkable && shown->property("checked").toBool();
        state.expandable = declared && declared->expandable();
        state.expanded = state.expandable && declared->expanded();
        state.readOnly = role() == QAccessible::StaticText;
        return state;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface *>(this);
        if (type == QAccessible::TextInterface && role() == QAccessible::StaticText)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleObject::interface_cast(type);
    }

    // Actions: those the item handles, and SetFocus where it can take the focus.
    QStringList actionNames() const override
    {
        const AccessibleStateAttached *declared = AccessibleStateAttached::of(item());
        QStringList names = declared ? declared->actionNames() : QStringList();
        if (state().focusable)
            names.append(setFocusAction());
        return names;
    }

    void doAction(const QString &actionName) override
    {
        if (actionName == setFocusAction() && state().focusable) {
            item()->forceActiveFocus();
            return;
        }
        if (AccessibleStateAttached *declared = AccessibleStateAttached::of(item()))
            declared->doAction(actionName);
    }

    QStringList keyBindingsForAction(const QString &) const override { return {}; }

    // A text's text is its name: it cannot be selected nor edited.
    void selection(int, int *startOffset, int *endOffset) const override
    {
        *startOffset = 0;
        *endOffset = 0;
    }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override { }
    void removeSelection(int) override { }
    void setSelection(int, int, int) override { }
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override { }
    QString text(int startOffset, int endOffset) const override
    {
        return text(QAccessible::Name).mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(text(QAccessible::Name).size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override { }
    QString attributes(int, int *startOffset, int *endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }
};

QAccessibleInterface *declaredItemFactory(const QString &, QObject *object)
{
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item || !AccessibleStateAttached::of(item))
        return nullptr;
    return new DeclaredItemAccessible(item);
}

} // namespace

AccessibleStateAttached::AccessibleStateAttached(QObject *item)
    : QObject(item)
{
    // Asked before Qt Quick's own factory, which answers for every accessible item.
    static const bool installed = [] {
        QAccessible::installFactory(declaredItemFactory);
        return true;
    }();
    Q_UNUSED(installed);
    // With assistive technology listening, Qt Quick makes the item's interface as soon as the
    // item says anything to it, which can be before it says this: that one goes, and the next
    // one is made knowing this. Qt's cache owns every interface it hands out:
    // deleteAccessibleInterface deletes it and forgets the object, and the next query asks the
    // factories again, the last installed first: this one, before the one Qt Quick installs as
    // its library loads (QQuick_initializeModule, in every Qt from 6.4 to 6.8).
    QAccessibleInterface *made = QAccessible::queryAccessibleInterface(item);
    if (made && !dynamic_cast<DeclaredItemAccessible *>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

AccessibleStateAttached *AccessibleStateAttached::of(const QObject *item)
{
    return qobject_cast<AccessibleStateAttached *>(
        qmlAttachedPropertiesObject<AccessibleState>(item, false));
}

void AccessibleStateAttached::setRole(int role)
{
    if (m_role == role)
        return;
    m_role = role;
    emit roleChanged();
}

void AccessibleStateAttached::setFocusable(bool focusable)
{
    if (m_focusable == focusable)
        return;
    m_focusable = focusable;
    emit focusableChanged();
    QAccessible::State changed;
    changed.focusable = true;
    announceState(changed);
}

void AccessibleStateAttached::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit busyChanged();
    QAccessible::State changed;
    changed.busy = true;
    announceState(changed);
}

void AccessibleStateAttached::setCheckable(bool checkable)
{
    if (m_checkable == checkable)
        return;
    m_checkable = checkable;
    emit checkableChanged();
    QAccessible::State changed;
    changed.checkable = true;
    announceState(changed);
}

void AccessibleStateAttached::setExpandable(bool expandable)
{
    if (m_expandable == expandable)
        return;
    m_expandable = expandable;
    emit expandableChanged();
    QAccessible::State changed;
    changed.expandable = true;
    announceState(changed);
}

void AccessibleStateAttached::setExpanded(bool expanded)
{
    if (m_expanded == expanded)
        return;
    m_expanded = expanded;
    emit expandedChanged();
    QAccessible::State changed;
    changed.expanded = true;
    changed.collapsed = true;
    announceState(changed);
    // Closed, its list's rows, which stood for the focus, are gone: the screen reader's focus
    // comes back to the item that kept the keyboard.
    auto *item = qobject_cast<QQuickItem *>(parent());
    if (!expanded && item && item->hasActiveFocus() && QAccessible::isActive()) {
        QAccessibleEvent event(item, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}

void AccessibleStateAttached::setCurrent(bool current)
{
    if (m_current == current)
        return;
    m_current = current;
    emit currentChanged();
    // The screen reader's focus follows the row the arrow keys reach.
    auto *item = qobject_cast<QQuickItem *>(parent());
    if (current && item && item->isVisible() && QAccessible::isActive()) {
        QAccessibleEvent event(item, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}

QStringList AccessibleStateAttached::actionNames() const
{
    QStringList names;
    if (isSignalConnected(QMetaMethod::fromSignal(&AccessibleStateAttached::pressAction)))
        names.append(QAccessibleActionInterface::pressAction());
    if (isSignalConnected(QMetaMethod::fromSignal(&AccessibleStateAttached::toggleAction)))
        names.append(QAccessibleActionInterface::toggleAction());
    return names;
}

bool AccessibleStateAttached::doAction(const QString &actionName)
{
    if (!actionNames().contains(actionName))
        return false;
    if (actionName == QAccessibleActionInterface::pressAction())
        emit pressAction();
    else
        emit toggleAction();
    return true;
}

void AccessibleStateAttached::announceState(const QAccessible::State &changed)
{
    // Qt makes the item's interface to tell of the change even when nobody listens.
    if (!QAccessible::isActive())
        return;
    QAccessibleStateChangeEvent event(parent(), changed);
    QAccessible::updateAccessibility(&event);
}

AccessibleStateAttached *AccessibleState::qmlAttachedProperties(QObject *item)
{
    return new AccessibleStateAttached(item);
}
