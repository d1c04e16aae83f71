// SPDX-License-Identifier: MIT
#pragma once

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QObject>
#include <QString>

#include <memory>
#include <thread>

class QDBusConnection;
class QLocalServer;
class QLocalSocket;

// What the instance machinery did (debug level, off unless QT_LOGGING_RULES asks for it), and
// why it could not do more (warnings).
Q_DECLARE_LOGGING_CATEGORY(lcInstance)

// One Corvella per user session (docs/design.md, "One instance"). The first start holds a lock in a
// private per-user folder, answers on a local socket beside it and, when the session bus answers
// in time, owns the application's id on the bus with the freedesktop Application interface. A
// later start finds it by the lock (or by the bus name, where the folders differ), asks it to
// bring its window to the front and ends.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Claim {
        // No other instance runs: this one opens its window and answers the next starts.
        first,
        // Another instance runs and has brought its window to the front: this start is done.
        otherCameForward,
        // Another instance runs but did not answer in time.
        otherSilent,
    };

    // The bus name and the object path of the Application interface.
    static const QString applicationId;
    static const QString objectPath;

    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;

    // Finds out whether another instance runs, and asks it to come forward if so. Blocks the
    // calling (GUI) thread: at most two seconds for a session bus that does not answer, and
    // never more than fifteen in all, however the other instance behaves.
    [[nodiscard]] Claim claim();

    // Whether a thread of ours is still waiting for the session bus. Qt's bus connections then
    // hold the process's exit until the bus answers, which a hung bus never does: the program
    // leaves with _exit instead.
    [[nodiscard]] bool busStillPending() const;

    // The folder of the lock and the socket: $XDG_RUNTIME_DIR when it is set, absolute and
    // safe, otherwise /tmp/corvella-<uid>, made for the purpose. Empty, after a warning, when
    // neither is safe.
    [[nodiscard]] static QString runtimeFolder();

    // path, when it is a folder of this user that nobody else can enter or write, and not a
    // symbolic link; made (mode 0700) first when missing and create is set. Empty, after a
    // warning, otherwise.
    [[nodiscard]] static QString checkedPrivateFolder(const QString &path, bool create);

    // Asked by another start or through the bus: brings the window to the front. Answered once
    // the connected slots have run.
    void requestActivation(const char *channel);

signals:
    void activationRequested();

private:
    enum class Lock { held, heldByOther, unavailable };
    struct BusTalk;
    enum class BusJob { holdName, askOwner };
    enum class BusOutcome;

    Lock tryLock();
    void listen();
    void answer(QLocalSocket *peer);
    bool askThroughSocket(const QDeadlineTimer &deadline);
    Claim claimAsFirst(const QDeadlineTimer &deadline);
    bool startBusJob(BusJob job, const QDeadlineTimer &deadline);
    BusOutcome waitForBus(const QDeadlineTimer &deadline);
    // The bus's thread: connects, then does the job unless the GUI thread has stopped waiting.
    static void talkToBus(BusTalk &talk, BusJob job, QDeadlineTimer deadline);
    // Calls Activate on the id's owner, if any, and waits at most until the deadline.
    static BusOutcome askOwner(const QDBusConnection &bus, const QDeadlineTimer &deadline);

    QString m_folder;
    int m_lockFd = -1;
    QLocalServer *m_server = nullptr;
    // Exported on the bus; kept alive as long as a thread of ours may still register it.
    QObject *m_interface = nullptr;
    std::shared_ptr<BusTalk> m_bus;
    std::thread m_busThread;
};
