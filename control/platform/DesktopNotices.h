// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>

// Where notices go: the desktop's notification service. One notice at a time: each new one
// replaces the one before, never a stack. The system's own sink is in DesktopNoticesLinux.cpp and
// DesktopNoticesMac.mm; the core (Notices.h) builds on this interface only.
class NoticeSink : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Shows the notice, in place of the one before if that is still up.
    virtual void post(const QString &body) = 0;
    // Takes the notice down, if one is up. Asked for while a notice is still on its way to the
    // service, it takes that one down once it has arrived: never a withdraw overtaken by the post
    // before it.
    virtual void withdraw() = 0;

    // The desktop's own sink (the freedesktop notification service on Linux, the user
    // notification centre on macOS). Where there is no such service, notices go nowhere and
    // nothing fails; so too on macOS for a program outside an application bundle, which the
    // notification centre does not serve.
    static NoticeSink *createDesktopSink(QObject *parent);

signals:
    // The user activated the notice: the window should come to the front.
    void activated();
};
