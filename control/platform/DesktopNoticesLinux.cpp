// SPDX-License-Identifier: MIT
// Notices on Linux: the freedesktop notification service on the session bus. Calls are sent
// without waiting, so a slow or missing service never holds the window; without one, notices go
// nowhere and nothing is reported.
#include "Notices.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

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
    explicit FreedesktopNoticeSink(QObject *parent)
        : NoticeSink(parent)
        , m_bus(QDBusConnection::sessionBus())
    {
        if (m_bus.isConnected()) {
            m_bus.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                SLOT(actionInvoked(uint, QString)));
        }
    }

    void post(const QString &body) override
    {
        if (!m_bus.isConnected())
            return;
        QDBusMessage call
            = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
        // The desktop's own per-application settings find us by our desktop entry.
        const QVariantMap hints { { QStringLiteral("desktop-entry"), applicationId } };
        call << QStringLiteral("Corvella") << m_id << applicationId << QStringLiteral("Corvella")
             << body << QStringList { defaultAction, QStringLiteral("打开 Corvella") } << hints
             << qint32(-1);
        ++m_postsInFlight;
        m_withdrawWhenPosted = false;
        auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher *finished) {
                const QDBusPendingReply<uint> reply = *finished;
                if (reply.isValid())
                    m_id = reply.value();
                finished->deleteLater();
                if (--m_postsInFlight == 0 && m_withdrawWhenPosted)
                    withdraw();
            });
    }

    void withdraw() override
    {
        if (!m_bus.isConnected())
            return;
        // The notice's id is not known until the service has answered.
        if (m_postsInFlight > 0) {
            m_withdrawWhenPosted = true;
            return;
        }
        m_withdrawWhenPosted = false;
        if (m_id == 0)
            return;
        QDBusMessage call = QDBusMessage::createMethodCall(
            service, path, interface, QStringLiteral("CloseNotification"));
        call << m_id;
        m_bus.asyncCall(call);
    }

private slots:
    void actionInvoked(uint id, const QString &action)
    {
        if (id == m_id && m_id != 0 && action == defaultAction)
            emit activated();
    }

private:
    QDBusConnection m_bus;
    // The service's id of our notice: the next one replaces it.
    uint m_id = 0;
    int m_postsInFlight = 0;
    bool m_withdrawWhenPosted = false;
};

} // namespace

NoticeSink *NoticeSink::createDesktopSink(QObject *parent)
{
    return new FreedesktopNoticeSink(parent);
}

#include "DesktopNoticesLinux.moc"
