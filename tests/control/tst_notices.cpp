// SPDX-License-Identifier: MIT
// Notices when the patch is lost: what the desktop's notification service is told, through a
// stand-in service on the test's own session bus (the test runs under dbus-run-session).
#include "FakeNode.h"
#include "Notices.h"
#include "PatchController.h"
#include "TestPlatform.h"
#include "Texts.h"
#include "VerdictPrinting.h"
#include "Waits.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>
#include <QVariantMap>

#include <memory>

using namespace std::chrono_literals;

namespace {

constexpr int arrivalTimeoutMs = 30000;

const QByteArray notInjectedReport
    = R"({"liveWindow":{"reachable":true,"state":{"dictCount":0,"hasStyle":false}}})";
const QString notificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

// One Notify call as the service received it.
struct Notice
{
    uint replaces = 0;
    QString body;
    friend bool operator==(const Notice &, const Notice &) = default;
};

// Readable failures.
char *toString(const Notice &notice)
{
    return qstrdup(QStringLiteral("{replaces %1: %2}")
                       .arg(notice.replaces)
                       .arg(notice.body)
                       .toUtf8()
                       .constData());
}

// A sink that keeps what it is told, in order: the body of each notice posted, and "withdrawn".
class RecordingSink : public NoticeSink
{
public:
    using NoticeSink::NoticeSink;
    void post(const QString &body) override { calls.append(body); }
    void withdraw() override { calls.append(QStringLiteral("withdrawn")); }
    QStringList calls;
};

// The desktop's notification service as the test sees it: it records every call, checks what
// every notice must carry, and hands out ids as a real service does.
class StandInNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit StandInNotifications(QDBusConnection bus)
        : m_bus(std::move(bus))
    { }

    QList<Notice> notices;
    QList<uint> closed;
    QStringList faults; // what a notice carried that it should not

    void invoke(uint id, const QString &action)
    {
        QDBusMessage signal = QDBusMessage::createSignal(
            notificationsPath, notificationsService, QStringLiteral("ActionInvoked"));
        signal << id << action;
        m_bus.send(signal);
    }

public slots:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon,
        const QString &summary, const QString &body, const QStringList &actions,
        const QVariantMap &hints, int expireTimeout)
    {
        if (appName != u"Corvella" || summary != u"Corvella" || appIcon != u"io.corvella.Corvella")
            faults << QStringLiteral("names: %1 / %2 / %3").arg(appName, summary, appIcon);
        if (hints.value(QStringLiteral("desktop-entry")).toString() != u"io.corvella.Corvella")
            faults << QStringLiteral("desktop entry hint missing");
        if (actions.size() != 2 || actions.first() != u"default")
            faults << QStringLiteral("actions: ") + actions.join(u',');
        if (expireTimeout != -1)
            faults << QStringLiteral("timeout %1").arg(expireTimeout);
        notices.append({ replacesId, body });
        return replacesId != 0 ? replacesId : ++m_lastId;
    }

    void CloseNotification(uint id) { closed.append(id); }

private:
    QDBusConnection m_bus;
    uint m_lastId = 40;
};

// A home with the patch on and the editor running, whose doctor reports, check after check, what
// the test lines up; then the last report again.
class NoticeWorld
{
public:
    NoticeWorld()
        : node(platform)
    {
        platform.installFakeLaunchctl();
        platform.writePlist();
        platform.writeUserConfig("{\"enabled\":true}");
        platform.setRunningApplications({ { "Antigravity", "com.google.antigravity" } });
        platform.writeFile(platform.patchHome() + "/install.mjs", "// the patch's script\n");
        platform.setRefreshInterval(20ms);
    }

    // One report file per check: reports/1, reports/2, ... the doctor takes the next one.
    void lineUp(const QList<QByteArray> &reports)
    {
        for (int i = 0; i < reports.size(); ++i)
            platform.writeFile(node.file(QStringLiteral("reports/%1").arg(i + 1)), reports[i]);
        node.setBody(QStringLiteral("doctor"),
            QStringLiteral("n=$(($(cat \"$state/served\" 2>/dev/null || echo 0) + 1))\n"
                           "[ -f \"$state/reports/$n\" ] && echo $n > \"$state/served\"\n"
                           "cat \"$state/reports/$(cat \"$state/served\")\"; exit 0"));
    }

    TestPlatform platform;
    FakeNode node;
};

const QByteArray &reportFor(char verdict)
{
    switch (verdict) {
    case 'C':
        return DoctorReports::confirmed;
    case 'L':
        return DoctorReports::unreachable;
    default:
        return notInjectedReport;
    }
}

LiveVerdict verdictFor(char verdict)
{
    switch (verdict) {
    case 'C':
        return { Verdict::confirmed, 250 };
    case 'L':
        return { Verdict::notReachable };
    default:
        return { Verdict::notInjected, 0 };
    }
}

QString messageFor(char verdict)
{
    switch (verdict) {
    case 'C':
        return confirmedMessage(250);
    case 'L':
        return Texts::liveUnreachable;
    default:
        return Texts::liveNotInjectedPrefix + u'0' + Texts::liveNotInjectedSuffix;
    }
}

class TestNotices : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(),
            "no session bus: run the test under dbus-run-session");
    }

    void init()
    {
        // A connection of its own for the stand-in, so that calls really cross the bus.
        m_serviceBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("standin")));
        QVERIFY(m_serviceBus->isConnected());
        m_service = std::make_unique<StandInNotifications>(*m_serviceBus);
        QVERIFY(m_serviceBus->registerObject(
            notificationsPath, m_service.get(), QDBusConnection::ExportAllSlots));
        QVERIFY(m_serviceBus->registerService(notificationsService));
    }

    void cleanup()
    {
        m_serviceBus->unregisterService(notificationsService);
        m_serviceBus->unregisterObject(notificationsPath);
        m_service.reset();
        m_serviceBus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("standin"));
    }

    // The verdicts of the checks in a row (C confirmed, L not reachable, N not injected) and
    // the notices they bring: a loss is told once two checks in a row say so after a
    // confirmation, and its return replaces that notice.
    void lossAndReturn_data()
    {
        QTest::addColumn<QByteArray>("verdicts");
        QTest::addColumn<QList<Notice>>("expected");

        const QString lost = NoticeTexts::lostPrefix + messageFor('L');
        const QString restored = NoticeTexts::restoredPrefix + messageFor('C');
        QTest::newRow("lost, lost again, back")
            << QByteArray("CLLC") << QList<Notice> { { 0, lost }, { 41, restored } };
        QTest::newRow("a single flap") << QByteArray("CLC") << QList<Notice> {};
        QTest::newRow("lost from the first check on") << QByteArray("LLLC") << QList<Notice> {};
        QTest::newRow("lost for long: one notice")
            << QByteArray("CLLLLL") << QList<Notice> { { 0, lost } };
        QTest::newRow("not injected twice") << QByteArray(
            "CNN") << QList<Notice> { { 0, NoticeTexts::lostPrefix + messageFor('N') } };
        QTest::newRow("two kinds of loss in a row") << QByteArray(
            "CLN") << QList<Notice> { { 0, NoticeTexts::lostPrefix + messageFor('N') } };
        QTest::newRow("lost twice, back, lost twice again") << QByteArray(
            "CLLCLL") << QList<Notice> { { 0, lost }, { 41, restored }, { 41, lost } };
    }

    void lossAndReturn()
    {
        QFETCH(QByteArray, verdicts);
        QFETCH(QList<Notice>, expected);

        NoticeWorld world;
        QList<QByteArray> reports;
        for (const char verdict : verdicts)
            reports.append(reportFor(verdict));
        world.lineUp(reports);

        NoticeSink *sink = NoticeSink::createDesktopSink(this);
        const auto dropSink = qScopeGuard([sink] { delete sink; });
        QList<LiveVerdict> seen;
        {
            PatchController controller(world.platform.platform());
            LossNotices notices(&controller, sink, [] { return false; });
            QSignalSpy verdictSpy(&controller, &PatchController::liveVerdictArrived);
            WAIT_FOR_VERIFY(verdictSpy.size() >= verdicts.size(), arrivalTimeoutMs);
            for (qsizetype i = 0; i < verdicts.size(); ++i)
                seen << verdictSpy.at(i).first().value<LiveVerdict>();
            // What the service is still to receive arrives.
            QTest::qWait(100);
        }
        for (qsizetype i = 0; i < verdicts.size(); ++i)
            QCOMPARE(seen.at(i), verdictFor(verdicts.at(i)));
        WAIT_FOR_COMPARE(m_service->notices, expected, 2000);
        QCOMPARE(m_service->faults, QStringList());
    }

    // The notices go by the verdict a check hands over, and say it with its own count, whatever
    // the status line reads: here it says all along that the editor is not running yet.
    void noticesFollowTheVerdictNotTheLine()
    {
        NoticeWorld world;
        world.platform.setRunningApplications({});
        RecordingSink sink;
        PatchController controller(world.platform.platform());
        LossNotices notices(&controller, &sink, [] { return false; });
        QCOMPARE(controller.statusMessage(), Texts::onWaiting);

        for (const LiveVerdict &verdict :
            { LiveVerdict { Verdict::confirmed, 7 }, LiveVerdict { Verdict::unreadable },
                LiveVerdict { Verdict::notInjected, 3 }, LiveVerdict { Verdict::confirmed, 9 } })
            emit controller.liveVerdictArrived(verdict);

        QCOMPARE(controller.statusMessage(), Texts::onWaiting);
        QCOMPARE(sink.calls,
            QStringList({ NoticeTexts::lostPrefix + Texts::liveNotInjectedPrefix + u'3'
                    + Texts::liveNotInjectedSuffix,
                NoticeTexts::restoredPrefix + confirmedMessage(9) }));
    }

    // Activating the notice brings the window forward; an id that is not ours does nothing.
    void activation()
    {
        NoticeSink *sink = NoticeSink::createDesktopSink(this);
        const auto dropSink = qScopeGuard([sink] { delete sink; });
        QSignalSpy activated(sink, &NoticeSink::activated);
        sink->post(QStringLiteral("汉化已失效：test"));
        WAIT_FOR_COMPARE(m_service->notices.size(), 1, 5000);
        m_service->invoke(7, QStringLiteral("default"));
        m_service->invoke(41, QStringLiteral("default"));
        WAIT_FOR_COMPARE(activated.size(), 1, 5000);
        QTest::qWait(100);
        QCOMPARE(activated.size(), 1);
    }

    // A run that fails while no window is active is told by its error's first line; with the
    // window active, the error line says it and no notice comes.
    void failedRun_data()
    {
        QTest::addColumn<bool>("windowActive");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QList<Notice>>("expected");
        const QByteArray denied = "Error: EACCES: denied\n    at open\n";
        QTest::newRow("window in the background")
            << false << denied
            << QList<Notice> { { 0, NoticeTexts::enableFailedPrefix + "Error: EACCES: denied" } };
        QTest::newRow("window active") << true << denied << QList<Notice> {};
        // A notice is one short line, whatever the error: cut at 200 characters with "…".
        const QString cut = NoticeTexts::enableFailedPrefix
            + QString(200 - NoticeTexts::enableFailedPrefix.size() - 1, u'x') + u'…';
        QTest::newRow("first line of 2,000,000 characters")
            << false << QByteArray(2000000, 'x') + "\nsecond line\n"
            << QList<Notice> { { 0, cut } };
    }

    void failedRun()
    {
        QFETCH(bool, windowActive);
        QFETCH(QByteArray, output);
        QFETCH(QList<Notice>, expected);

        NoticeWorld world;
        world.platform.setRunningApplications({});
        world.platform.writeUserConfig("{\"enabled\":false}");
        world.node.setOutput(QStringLiteral("install"), output);
        world.node.setExitStatus(QStringLiteral("install"), 1);
        NoticeSink *sink = NoticeSink::createDesktopSink(this);
        const auto dropSink = qScopeGuard([sink] { delete sink; });
        {
            PatchController controller(world.platform.platform());
            LossNotices notices(&controller, sink, [windowActive] { return windowActive; });
            QSignalSpy finished(&controller, &PatchController::runFinished);
            controller.toggleEnabled(true);
            WAIT_FOR_COMPARE(finished.size(), 1, arrivalTimeoutMs);
            QCOMPARE(controller.errorText(), QString::fromUtf8(output).trimmed());
            QTest::qWait(100);
        }
        WAIT_FOR_COMPARE(m_service->notices, expected, 2000);
    }

    // Switching the patch off takes a loss notice down; nothing more is told about a patch the
    // user switched off.
    void switchedOffWithdraws()
    {
        NoticeWorld world;
        world.lineUp(
            { DoctorReports::confirmed, DoctorReports::unreachable, DoctorReports::unreachable });
        NoticeSink *sink = NoticeSink::createDesktopSink(this);
        const auto dropSink = qScopeGuard([sink] { delete sink; });
        {
            PatchController controller(world.platform.platform());
            LossNotices notices(&controller, sink, [] { return false; });
            WAIT_FOR_COMPARE(m_service->notices.size(), 1, arrivalTimeoutMs);
            QSignalSpy finished(&controller, &PatchController::runFinished);
            controller.toggleEnabled(false);
            WAIT_FOR_COMPARE(finished.size(), 1, arrivalTimeoutMs);
            QTest::qWait(200);
        }
        WAIT_FOR_COMPARE(m_service->closed, QList<uint> { 41 }, 2000);
        QCOMPARE(m_service->notices.size(), 1);
    }

    // The sink's calls come faster than the service answers (the checks a moment apart, a busy
    // notification server): a notice posted while the one before is still on its way must still
    // replace it, once its id is known, and a withdrawal takes down what was posted last. P posts
    // the next body, W withdraws; nothing in between lets the service answer.
    void callsFasterThanTheService_data()
    {
        QTest::addColumn<QByteArray>("calls");
        QTest::addColumn<QList<Notice>>("expected");
        QTest::addColumn<QList<uint>>("closed");
        QTest::newRow("two posts")
            << QByteArray("PP") << QList<Notice> { { 0, "1" }, { 41, "2" } } << QList<uint> {};
        QTest::newRow("three posts: the last one wins")
            << QByteArray("PPP") << QList<Notice> { { 0, "1" }, { 41, "3" } } << QList<uint> {};
        QTest::newRow("post, post, withdraw")
            << QByteArray("PPW") << QList<Notice> { { 0, "1" } } << QList<uint> { 41 };
        QTest::newRow("post, withdraw, post")
            << QByteArray("PWP") << QList<Notice> { { 0, "1" }, { 41, "3" } } << QList<uint> {};
    }

    void callsFasterThanTheService()
    {
        QFETCH(QByteArray, calls);
        QFETCH(QList<Notice>, expected);
        QFETCH(QList<uint>, closed);

        NoticeSink *sink = NoticeSink::createDesktopSink(this);
        const auto dropSink = qScopeGuard([sink] { delete sink; });
        for (qsizetype i = 0; i < calls.size(); ++i) {
            if (calls.at(i) == 'P')
                sink->post(QString::number(i + 1));
            else
                sink->withdraw();
        }
        WAIT_FOR_COMPARE(m_service->notices, expected, 2000);
        WAIT_FOR_COMPARE(m_service->closed, closed, 2000);
        // Nothing more comes afterwards.
        QTest::qWait(200);
        QCOMPARE(m_service->notices, expected);
        QCOMPARE(m_service->closed, closed);
    }

    // Without a notification service on the bus nothing fails and nothing is reported.
    void withoutAService()
    {
        cleanup();
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        NoticeWorld world;
        world.lineUp(
            { DoctorReports::confirmed, DoctorReports::unreachable, DoctorReports::unreachable });
        NoticeSink *sink = NoticeSink::createDesktopSink(this);
        const auto dropSink = qScopeGuard([sink] { delete sink; });
        PatchController controller(world.platform.platform());
        LossNotices notices(&controller, sink, [] { return false; });
        QSignalSpy verdictSpy(&controller, &PatchController::liveVerdictArrived);
        WAIT_FOR_VERIFY(verdictSpy.size() >= 3, arrivalTimeoutMs);
        sink->withdraw();
        QTest::qWait(200);
        QCOMPARE(controller.statusMessage(), Texts::liveUnreachable);
        init(); // for cleanup()
    }

private:
    std::unique_ptr<QDBusConnection> m_serviceBus;
    std::unique_ptr<StandInNotifications> m_service;
};

QTEST_GUILESS_MAIN(TestNotices)
#include "tst_notices.moc"
