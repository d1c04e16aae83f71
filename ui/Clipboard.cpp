// SPDX-License-Identifier: MIT
#include "Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

// Static, so QML reaches it through the singleton without any state.
void Clipboard::setText(const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
}
