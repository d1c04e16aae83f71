// SPDX-License-Identifier: MIT
// Notices on Linux: the freedesktop notification service on the session bus. Calls are sent
// without waiting, so a slow or missing service never holds the window; without one, notices go
// nowhere and nothing is reported. The bus itself is reached when the first notice goes out, not
// as the application starts: most of its runs post none, and connecting waits for the bus to
// answer, which a bus that hangs never does.
#include "DesktopNotices.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include <optional>
#include <utility>

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
const QString defaultAction = QStringLiteral("default");
// The desktop entry's id, which is also the icon's name.
const QString applicationId = QStringLiteral("io.corvella.Corvella");

class FreedesktopNoticeSink : public NoticeSink
{
    Q_OBJECT

public:
    using NoticeSink::NoticeSink;

    void post(const QString &body) override
    {
        if (!connected())
            return;
        m_withdrawWhenAnswered = false;
        // A notice replaces the one before by its id, which is known once the service has
        // answered: until then the newest body waits, and goes out with that id.
        if (m_postInFlight) {
            m_waitingBody = body;
            return;
        }
        send(body);
    }

    void withdraw() override
    {
        // Nothing was posted without a bus.
        if (!m_bus || !m_bus->isConnected())
            return;
        m_waitingBody.reset();
        // The notice's id is not known until the service has answered.
        if (m_postInFlight) {
            m_withdrawWhenAnswered = true;
            return;
        }
        m_withdrawWhenAnswered = false;
        if (m_id == 0)
            return;
        QDBusMessage call = QDBusMessage::createMethodCall(
            service, path, interface, QStringLiteral("CloseNotification"));
        call << m_id;
        m_bus->asyncCall(call);
    }

private slots:
    void actionInvoked(uint id, const QString &action)
    {
        if (id == m_id && m_id != 0 && action == defaultAction)
            emit activated();
    }

private:
    // Reaches the session bus the first time, and listens for the user's activation of our
    // notices from then on.
    bool connected()
    {
        if (!m_bus) {
            m_bus = QDBusConnection::sessionBus();
            if (m_bus->isConnected()) {
                m_bus->connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                    SLOT(actionInvoked(uint, QString)));
            }
        }
        return m_bus->isConnected();
    }

    // The session bus, once a notice has gone out.
    std::optional<QDBusConnection> m_bus;
    void send(const QString &body)
    {
        QDBusMessage call
            = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
        // The desktop's own per-application settings find us by our desktop entry.
        const QVariantMap hints { { QStringLiteral("desktop-entry"), applicationId } };
        call << QStringLiteral("Corvella") << m_id << applicationId << QStringLiteral("Corvella")
             << body << QStringList { defaultAction, QStringLiteral("打开 Corvella") } << hints
             << qint32(-1);
        m_postInFlight = true;
        auto *watcher = new QDBusPendingCallWatcher(m_bus->asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher *finished) {
                const QDBusPendingReply<uint> reply = *finished;
                if (reply.isValid())
                    m_id = reply.value();
                finished->deleteLater();
                m_postInFlight = false;
                if (m_waitingBody) {
                    const QString next = *std::exchange(m_waitingBody, std::nullopt);
                    send(next);
                } else if (m_withdrawWhenAnswered) {
                    withdraw();
                }
            });
    }

    // The service's id of our notice: the next one replaces it.
    uint m_id = 0;
    // A Notify call is on its way; the body posted meanwhile, the newest, waits for its answer.
    bool m_postInFlight = false;
    std::optional<QString> m_waitingBody;
    bool m_withdrawWhenAnswered = false;
};

} // namespace

NoticeSink *NoticeSink::createDesktopSink(QObject *parent)
{
    return new FreedesktopNoticeSink(parent);
}

#include "DesktopNoticesLinux.moc"
