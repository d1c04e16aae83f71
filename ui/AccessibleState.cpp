// SPDX-License-Identifier: MIT
#include "AccessibleState.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqml.h>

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

    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }

    // The declared role, but an item that only shows something is not an editable text: a style
    // may show a control's choice in a text field, whose role Qt sets again to EditableText
    // whenever assistive technology starts listening.
    QAccessible::Role role() const override
    {
        const QObject *declared = declaredAccessible(item());
        const int role = declared ? declared->property("role").toInt() : QAccessible::NoRole;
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
        state.focused = shown->hasActiveFocus();
        state.busy = declared && declared->busy();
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

    // Actions: SetFocus, where the item can take the focus.
    QStringList actionNames() const override
    {
        if (state().focusable)
            return { setFocusAction() };
        return {};
    }

    void doAction(const QString &actionName) override
    {
        if (actionName == setFocusAction() && state().focusable)
            item()->forceActiveFocus();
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

void AccessibleStateAttached::setFocusable(bool focusable)
{
    if (m_focusable == focusable)
        return;
    m_focusable = focusable;
    emit focusableChanged();
    announceState(true, false);
}

void AccessibleStateAttached::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit busyChanged();
    announceState(false, true);
}

void AccessibleStateAttached::announceState(bool focusableChanged, bool busyChanged)
{
    QAccessible::State changed;
    changed.focusable = focusableChanged;
    changed.busy = busyChanged;
    QAccessibleStateChangeEvent event(parent(), changed);
    QAccessible::updateAccessibility(&event);
}

AccessibleStateAttached *AccessibleState::qmlAttachedProperties(QObject *item)
{
    return new AccessibleStateAttached(item);
}
