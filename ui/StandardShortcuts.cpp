// SPDX-License-Identifier: MIT
#include "StandardShortcuts.h"

QString StandardShortcuts::nativeText(QKeySequence::StandardKey key)
{
    const QList<QKeySequence> bindings = QKeySequence::keyBindings(key);
    // Only the first binding is shown, as a menu item names a single key; an unbound command gives
    // an empty string.
    return bindings.isEmpty() ? QString() : bindings.first().toString(QKeySequence::NativeText);
}

namespace {

// PortableText gives the platform-independent names that a QML Shortcut's sequences accept, unlike
// the native symbols used for menu text.
QVariantList portableTexts(const QList<QKeySequence> &bindings)
{
    QVariantList texts;
    for (const QKeySequence &binding : bindings)
        texts.append(binding.toString(QKeySequence::PortableText));
    return texts;
}

} // namespace

QVariantList StandardShortcuts::keyBindings(QKeySequence::StandardKey key)
{
    return portableTexts(QKeySequence::keyBindings(key));
}

QList<QKeySequence> StandardShortcuts::quitBindings(QList<QKeySequence> platformBindings)
{
#ifndef Q_OS_MACOS
    const QKeySequence ctrlQ(Qt::CTRL | Qt::Key_Q);
    // The check keeps Ctrl+Q from appearing twice: bindings {Ctrl+Q} stay as they are, and an
    // empty list becomes {Ctrl+Q}.
    if (!platformBindings.contains(ctrlQ))
        platformBindings.append(ctrlQ);
#endif
    return platformBindings;
}

QString StandardShortcuts::quit() const
{
    // Going through quitBindings keeps this menu text in step with quitKeys, so an empty scheme
    // outside macOS still shows Ctrl+Q.
    const QList<QKeySequence> bindings
        = quitBindings(QKeySequence::keyBindings(QKeySequence::Quit));
    return bindings.isEmpty() ? QString() : bindings.first().toString(QKeySequence::NativeText);
}

QVariantList StandardShortcuts::quitKeys() const
{
    return portableTexts(quitBindings(QKeySequence::keyBindings(QKeySequence::Quit)));
}
