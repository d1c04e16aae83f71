// SPDX-License-Identifier: MIT
// One instance per user session (docs/design.md, "One instance"): a lock and a local socket in a
// private per-user folder, and the freedesktop Application interface on the session bus. The
// lock decides between starts that share the folder; the bus name between those that share
// only the bus. The bus is reached on a thread of its own and waited for a bounded time:
// connecting waits for the bus's first answer, and a bus that hangs never gives it.
#include "SingleInstance.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcInstance, "corvella.instance", QtWarningMsg)

const QString SingleInstance::applicationId = QStringLiteral("io.corvella.Corvella");
const QString SingleInstance::objectPath = QStringLiteral("/io/corvella/Corvella");

namespace {

using namespace std::chrono_literals;

const QString applicationInterface = QStringLiteral("org.freedesktop.Application");
const QString lockName = QStringLiteral("/io.corvella.Corvella.lock");
const QString socketName = QStringLiteral("/io.corvella.Corvella.socket");

// How long a start waits for the session bus to answer at all.
constexpr auto busAnswerLimit = 2s;
// How long a start waits, in all, for another instance to come forward. Its answer may wait for
// that instance's window to open, when both start together.
constexpr auto answerLimit = 15s;
// How long the instance keeps a peer on its socket that does not finish its request.
constexpr int peerLimitMs = 10000;

// What travels on the socket: one line each way.
const QByteArray activateRequest = QByteArrayLiteral("activate\n");
const QByteArray activatedReply = QByteArrayLiteral("activated\n");
constexpr qint64 longestLine = 64;

int remainingMs(const QDeadlineTimer &deadline)
{
    return int(std::clamp<qint64>(deadline.remainingTime(), 1, std::numeric_limits<int>::max()));
}

} // namespace

// The freedesktop Application interface. Corvella has no documents and no actions: Open brings
// the window to the front as Activate does, whatever it is given, and ActivateAction knows no
// action. The platform data (a launcher's startup id) is not used.
class ApplicationInterface : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    explicit ApplicationInterface(SingleInstance *instance)
        : m_instance(instance)
    { }

public slots:
    void Activate(const QVariantMap &platform_data)
    {
        Q_UNUSED(platform_data)
        if (m_instance)
            m_instance->requestActivation("the session bus (Activate)");
    }

    void Open(const QStringList &uris, const QVariantMap &platform_data)
    {
        Q_UNUSED(uris)
        Q_UNUSED(platform_data)
        if (m_instance)
            m_instance->requestActivation("the session bus (Open)");
    }

    void ActivateAction(
        const QString &action_name, const QVariantList &parameter, const QVariantMap &platform_data)
    {
        Q_UNUSED(parameter)
        Q_UNUSED(platform_data)
        sendErrorReply(QDBusError::InvalidArgs,
            QStringLiteral("Corvella has no action named \"%1\"").arg(action_name));
    }

private:
    // The instance goes before this object when the bus is still being waited for at the end.
    QPointer<SingleInstance> m_instance;
};

enum class SingleInstance::BusOutcome {
    // The thread has not finished: the bus has not answered, or the last call has not.
    pending,
    // No session bus (or none that answered in time, as waitForBus reports it).
    noBus,
    // This instance owns the application's id on the bus.
    holdsName,
    // Nobody answers Activate under the application's id.
    noOwner,
    // The id's owner brought its window to the front.
    ownerCameForward,
    // The id's owner did not answer in time.
    ownerSilent,
};

// What the GUI thread and the bus's thread share, under the mutex.
struct SingleInstance::BusTalk
{
    std::mutex mutex;
    std::condition_variable changed;
    // The bus has answered the connection, or refused it.
    bool reached = false;
    // The GUI thread waits no more: what the thread finds out now comes too late to decide.
    bool abandoned = false;
    BusOutcome outcome = BusOutcome::pending;
    // The connection, once it is up.
    std::optional<QDBusConnection> bus;
    // Set before the thread starts: the object it exports.
    QObject *exported = nullptr;
};

SingleInstance::SingleInstance(QObject *parent)
    : QObject(parent)
    , m_interface(new ApplicationInterface(this))
{ }

SingleInstance::~SingleInstance()
{
    bool pending = false;
    std::optional<QDBusConnection> bus;
    if (m_bus) {
        std::lock_guard lock(m_bus->mutex);
        m_bus->abandoned = true;
        pending = m_bus->outcome == BusOutcome::pending;
        if (m_bus->outcome == BusOutcome::holdsName)
            bus = m_bus->bus;
    }
    if (pending) {
        // The thread waits for the bus and may still export the interface when it answers: the
        // interface stays, and the thread runs on, until the process ends.
        m_busThread.detach();
    } else {
        if (m_busThread.joinable())
            m_busThread.join();
        if (bus) {
            bus->unregisterObject(objectPath);
            // Not waited for: the bus drops the name with the connection in any case.
            QDBusMessage release = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReleaseName"));
            release << applicationId;
            bus->send(release);
        }
        delete m_interface;
    }
    // The socket file goes before the lock: once the lock is free, the next holder makes its own.
    delete m_server;
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

SingleInstance::Claim SingleInstance::claim()
{
    const QDeadlineTimer deadline(answerLimit);
    m_folder = runtimeFolder();
    bool busAsked = false;
    for (;;) {
        const Lock lock = tryLock();
        if (lock != Lock::heldByOther) {
            if (lock == Lock::held)
                listen();
            return claimAsFirst(deadline);
        }
        // Another instance holds the lock: it is asked through the bus first, through the socket
        // where the bus has no owner for the id (it has not claimed it yet, or runs without a
        // bus).
        if (!busAsked) {
            busAsked = true;
            if (startBusJob(BusJob::askOwner, deadline)) {
                switch (waitForBus(deadline)) {
                case BusOutcome::ownerCameForward:
                    return Claim::otherCameForward;
                case BusOutcome::ownerSilent:
                case BusOutcome::pending:
                    return Claim::otherSilent;
                default:
                    break;
                }
            }
        }
        if (askThroughSocket(deadline))
            return Claim::otherCameForward;
        if (deadline.hasExpired()) {
            qCWarning(lcInstance, "the instance holding %s did not answer",
                qPrintable(m_folder + lockName));
            return Claim::otherSilent;
        }
        // The holder is starting (not listening yet) or has just ended (the lock is free).
        QThread::msleep(50);
    }
}

SingleInstance::Claim SingleInstance::claimAsFirst(const QDeadlineTimer &deadline)
{
    if (!startBusJob(BusJob::holdName, deadline))
        return Claim::first;
    switch (waitForBus(deadline)) {
    case BusOutcome::ownerCameForward:
        return Claim::otherCameForward;
    case BusOutcome::ownerSilent:
        return Claim::otherSilent;
    case BusOutcome::noBus:
        if (m_folder.isEmpty())
            qCWarning(lcInstance,
                "neither a private folder nor the session bus: other starts "
                "will not find this instance");
        return Claim::first;
    default:
        return Claim::first;
    }
}

bool SingleInstance::busStillPending() const
{
    if (!m_bus)
        return false;
    std::lock_guard lock(m_bus->mutex);
    return m_bus->outcome == BusOutcome::pending;
}

void SingleInstance::requestActivation(const char *channel)
{
    qCDebug(lcInstance, "asked to come forward through %s", channel);
    emit activationRequested();
}

QString SingleInstance::runtimeFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) {
        const QString checked = checkedPrivateFolder(runtime, false);
        if (!checked.isEmpty())
            return checked;
    }
    return checkedPrivateFolder(QStringLiteral("/tmp/corvella-%1").arg(::geteuid()), true);
}

QString SingleInstance::checkedPrivateFolder(const QString &path, bool create)
{
    const QByteArray name = QFile::encodeName(path);
    if (create && ::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        qCWarning(lcInstance, "cannot make %s: %s", name.constData(), std::strerror(errno));
        return {};
    }
    // Judged by what was opened, without following a link: in a shared folder such as /tmp a
    // name is anybody's to take first, and only its owner (or root) can rename or remove it.
    const int folder = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        qCWarning(lcInstance, "%s is not a folder of its own: %s", name.constData(),
            std::strerror(errno));
        return {};
    }
    struct stat status = {};
    const bool known = ::fstat(folder, &status) == 0;
    ::close(folder);
    if (!known || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
        qCWarning(lcInstance, "%s is not private to this user (owner %u, mode %03o)",
            name.constData(), unsigned(status.st_uid), unsigned(status.st_mode & 0777));
        return {};
    }
    return path;
}

SingleInstance::Lock SingleInstance::tryLock()
{
    if (m_folder.isEmpty())
        return Lock::unavailable;
    const QByteArray path = QFile::encodeName(m_folder + lockName);
    if (m_lockFd < 0) {
        // Close-on-exec: a child that outlives us (a keeper holding a run) must not hold the lock.
        m_lockFd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_lockFd < 0) {
            qCWarning(lcInstance, "cannot open %s: %s", path.constData(), std::strerror(errno));
            m_folder.clear();
            return Lock::unavailable;
        }
    }
    int locked = -1;
    do
        locked = ::flock(m_lockFd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked == 0) {
        qCDebug(lcInstance, "holding %s", path.constData());
        return Lock::held;
    }
    if (errno == EWOULDBLOCK)
        return Lock::heldByOther;
    qCWarning(lcInstance, "cannot lock %s: %s", path.constData(), std::strerror(errno));
    m_folder.clear();
    return Lock::unavailable;
}

void SingleInstance::listen()
{
    const QString path = m_folder + socketName;
    // Only the lock's holder listens here: a socket file found now is a dead holder's.
    QLocalServer::removeServer(path);
    m_server = new QLocalServer(this);
    if (!m_server->listen(path)) {
        qCWarning(lcInstance, "cannot listen at %s: %s", qPrintable(path),
            qPrintable(m_server->errorString()));
        return;
    }
    qCDebug(lcInstance, "answering at %s", qPrintable(path));
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *peer = m_server->nextPendingConnection())
            answer(peer);
    });
}

void SingleInstance::answer(QLocalSocket *peer)
{
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    QTimer::singleShot(peerLimitMs, peer, [peer] { peer->abort(); });
    connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
        if (!peer->canReadLine()) {
            if (peer->bytesAvailable() > longestLine)
                peer->abort();
            return;
        }
        // One request per connection.
        disconnect(peer, &QLocalSocket::readyRead, this, nullptr);
        if (peer->readLine(longestLine + 1) == activateRequest) {
            requestActivation("the local socket");
            peer->write(activatedReply);
        }
        peer->disconnectFromServer();
    });
}

bool SingleInstance::askThroughSocket(const QDeadlineTimer &deadline)
{
    QLocalSocket socket;
    socket.connectToServer(m_folder + socketName);
    // Refused at once when nobody listens (yet, or any more).
    if (!socket.waitForConnected(remainingMs(deadline)))
        return false;
    socket.write(activateRequest);
    if (!socket.waitForBytesWritten(remainingMs(deadline)))
        return false;
    // The holder answers from its event loop, which may still be starting.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(remainingMs(deadline)))
            return false;
    }
    if (socket.readLine(longestLine + 1) != activatedReply)
        return false;
    qCDebug(lcInstance, "the running instance came forward, asked through the local socket");
    return true;
}

bool SingleInstance::startBusJob(BusJob job, const QDeadlineTimer &deadline)
{
    if (m_bus) {
        // One thread at a time: while one still waits for the bus, nothing more is asked of it.
        if (busStillPending())
            return false;
        m_busThread.join();
    }
    auto talk = std::make_shared<BusTalk>();
    talk->exported = m_interface;
    try {
        m_busThread = std::thread([talk, job, deadline] { talkToBus(*talk, job, deadline); });
    } catch (const std::system_error &error) {
        qCWarning(lcInstance, "no thread for the session bus: %s", error.what());
        m_bus.reset();
        return false;
    }
    m_bus = std::move(talk);
    return true;
}

SingleInstance::BusOutcome SingleInstance::waitForBus(const QDeadlineTimer &deadline)
{
    BusTalk &talk = *m_bus;
    std::unique_lock lock(talk.mutex);
    const auto answerBy = std::min(std::chrono::steady_clock::now() + busAnswerLimit,
        std::chrono::steady_clock::now() + std::chrono::milliseconds(remainingMs(deadline)));
    if (!talk.changed.wait_until(lock, answerBy, [&talk] { return talk.reached; })) {
        talk.abandoned = true;
        qCWarning(lcInstance, "the session bus did not answer: going on without it");
        return BusOutcome::noBus;
    }
    // The thread's own calls end at the deadline; a moment more for it to say so.
    const auto doneBy = std::chrono::steady_clock::now()
        + std::chrono::milliseconds(remainingMs(deadline)) + 500ms;
    if (!talk.changed.wait_until(
            lock, doneBy, [&talk] { return talk.outcome != BusOutcome::pending; })) {
        talk.abandoned = true;
        return BusOutcome::pending;
    }
    return talk.outcome;
}

void SingleInstance::talkToBus(BusTalk &talk, BusJob job, QDeadlineTimer deadline)
{
    const auto finish = [&talk](BusOutcome outcome) {
        {
            std::lock_guard lock(talk.mutex);
            talk.outcome = outcome;
        }
        talk.changed.notify_all();
    };
    // Blocks until the bus has answered: for ever, when it hangs.
    QDBusConnection bus = QDBusConnection::sessionBus();
    {
        std::lock_guard lock(talk.mutex);
        talk.reached = true;
        if (bus.isConnected())
            talk.bus = bus;
    }
    talk.changed.notify_all();
    if (!bus.isConnected()) {
        qCDebug(lcInstance, "no session bus: %s", qPrintable(bus.lastError().message()));
        finish(BusOutcome::noBus);
        return;
    }

    // An owner that has just ended leaves the name a moment after it stops answering: the name
    // is asked for once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (job == BusJob::holdName) {
            // The object first, so that whoever finds the name finds the interface.
            if (!bus.registerObject(objectPath, talk.exported, QDBusConnection::ExportAllSlots)) {
                qCWarning(
                    lcInstance, "cannot export %s on the session bus", qPrintable(objectPath));
                finish(BusOutcome::noBus);
                return;
            }
            if (bus.registerService(applicationId)) {
                qCDebug(lcInstance, "holding %s on the session bus", qPrintable(applicationId));
                finish(BusOutcome::holdsName);
                return;
            }
            bus.unregisterObject(objectPath);
        }
        // Another instance owns the id, or should: it is asked to come forward, unless this
        // start has decided meanwhile (it has opened its window, or asked through the socket).
        bool late = false;
        {
            std::lock_guard lock(talk.mutex);
            late = talk.abandoned;
        }
        if (late) {
            if (job == BusJob::holdName)
                qCWarning(lcInstance, "another instance holds %s on the session bus",
                    qPrintable(applicationId));
            finish(BusOutcome::noBus);
            return;
        }
        const BusOutcome outcome = askOwner(bus, deadline);
        if (outcome != BusOutcome::noOwner || job == BusJob::askOwner) {
            finish(outcome);
            return;
        }
    }
    finish(BusOutcome::noOwner);
}

SingleInstance::BusOutcome SingleInstance::askOwner(
    const QDBusConnection &bus, const QDeadlineTimer &deadline)
{
    QDBusMessage activate = QDBusMessage::createMethodCall(
        applicationId, objectPath, applicationInterface, QStringLiteral("Activate"));
    activate << QVariantMap();
    const QDBusMessage reply = bus.call(activate, QDBus::Block, remainingMs(deadline));
    if (reply.type() == QDBusMessage::ReplyMessage) {
        qCDebug(lcInstance, "the running instance came forward, asked through the session bus");
        return BusOutcome::ownerCameForward;
    }
    // No answer in the time there was; or none ever, from an owner that ended first.
    if (deadline.hasExpired()) {
        qCWarning(lcInstance, "the owner of %s did not answer", qPrintable(applicationId));
        return BusOutcome::ownerSilent;
    }
    qCDebug(
        lcInstance, "no instance answers on the session bus: %s", qPrintable(reply.errorMessage()));
    return BusOutcome::noOwner;
}

#include "SingleInstance.moc"
