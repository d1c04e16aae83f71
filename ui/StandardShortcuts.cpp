#include "StandardShortcuts.h"

QString StandardShortcuts::nativeText(QKeySequence::StandardKey key)
{
    const QList<QKeySequence> bindings = QKeySequence::keyBindings(key);
    return bindings.isEmpty() ? QString() : bindings.first().toString(QKeySequence::NativeText);
}
