// SPDX-License-Identifier: MIT
#include "StandardShortcuts.h"

QString StandardShortcuts::nativeText(QKeySequence::StandardKey key)
{
    const QList<QKeySequence> bindings = QKeySequence::keyBindings(key);
    return bindings.isEmpty() ? QString() : bindings.first().toString(QKeySequence::NativeText);
}

QVariantList StandardShortcuts::keyBindings(QKeySequence::StandardKey key)
{
    QVariantList texts;
    const QList<QKeySequence> bindings = QKeySequence::keyBindings(key);
    for (const QKeySequence &binding : bindings)
        texts.append(binding.toString(QKeySequence::PortableText));
    return texts;
}
