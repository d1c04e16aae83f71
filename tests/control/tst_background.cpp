// SPDX-License-Identifier: MIT
// Background work as the controller starts it: a thread that cannot be started ends the run
// with its reason instead of leaving the spinner turning, and leaves nothing counted.
#include "Background.h"
#include "FakeNode.h"
#include "KeptRun.h"
#include "PatchController.h"
#include "TestPlatform.h"
#include "Texts.h"
#include "Waits.h"

#include <QTest>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

// A platform whose thread starts fail with EAGAIN, as when the process has run out of threads,
// for as long as the switch is on.
std::shared_ptr<const Platform> withFailingThreads(
    const TestPlatform &world, std::shared_ptr<std::atomic<bool>> failing)
{
    auto platform = std::make_shared<Platform>(*world.platform());
    platform->startThread = [failing](std::function<void()> body) {
        if (failing->load())
            return EAGAIN;
        return startDetachedThread(std::move(body));
    };
    return platform;
}

} // namespace

Q_DECLARE_METATYPE(WorkClass)

class TestBackground : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { WAIT_UNTIL_NO_BACKGROUND_WORK(30000); }

    void runWithoutAThread_data()
    {
        QTest::addColumn<bool>("on");
        QTest::newRow("switching on") << true;
        QTest::newRow("switching off") << false;
    }

    // The run ends at once: the spinner goes, the error line gives the system's reason, and
    // nothing ran or was written.
    void runWithoutAThread()
    {
        QFETCH(bool, on);

        TestPlatform world;
        world.installFakeLaunchctl();
        const FakeNode node(world);
        const QByteArray config = on ? "{\"enabled\":false}" : "{\"enabled\":true}";
        world.writeUserConfig(config);
        if (!on)
            world.writePlist();
        const auto failing = std::make_shared<std::atomic<bool>>(true);
        PatchController controller(withFailingThreads(world, failing));
        QCOMPARE(controller.isEnabled(), !on);

        controller.toggleEnabled(on);
        QCOMPARE(controller.isBusy(), false);
        QCOMPARE(controller.errorText(), QString::fromLocal8Bit(std::strerror(EAGAIN)));
        QCOMPARE(controller.isEnabled(), !on);
        QCOMPARE(backgroundWorkInFlight(), 0);
        QCOMPARE(node.runs(), QList<QStringList>());
        QCOMPARE(TestPlatform::readFile(world.userConfigPath()), config);

        // Once threads can be started again, the next try runs as usual.
        failing->store(false);
        controller.toggleEnabled(on);
        QCOMPARE(controller.isBusy(), true);
        QCOMPARE(controller.errorText(), QString());
    }

    // A live check that cannot start leaves the status alone, and once threads can be started
    // again the next tick checks.
    void liveCheckWithoutAThread()
    {
        TestPlatform world;
        world.setRefreshInterval(std::chrono::milliseconds(20));
        world.installFakeLaunchctl();
        world.setSystemNodeCandidates({});
        world.writeUserConfig("{\"enabled\":true}");
        world.writePlist();
        world.setRunningApplications({ { QStringLiteral("Antigravity"), QString() } });
        const auto failing = std::make_shared<std::atomic<bool>>(true);
        PatchController controller(withFailingThreads(world, failing));
        QCOMPARE(controller.statusMessage(), Texts::onVerifying);
        QCOMPARE(backgroundWorkInFlight(), 0);

        failing->store(false);
        WAIT_FOR_COMPARE(controller.statusMessage(), Texts::liveNoRuntime, 30000);
    }

#ifdef Q_OS_LINUX
    void workClassSetsTheThreadsPriority_data()
    {
        QTest::addColumn<WorkClass>("workClass");
        QTest::addColumn<int>("niceStep"); // above the starting thread's own
        QTest::newRow("enable or disable run") << WorkClass::userInitiated << 0;
        QTest::newRow("live check") << WorkClass::utility << 5;
    }

    // Live checks yield to enable and disable runs: their thread, and so the doctor it starts,
    // runs at a lower priority; a run keeps the priority of the thread that started it.
    void workClassSetsTheThreadsPriority()
    {
        QFETCH(WorkClass, workClass);
        QFETCH(int, niceStep);

        errno = 0;
        const int ours = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
        QCOMPARE(errno, 0);
        if (ours != 0)
            QSKIP("the tests already run at a lowered priority");
        TestPlatform world;
        // The command the job has the keeper run reports its own nice value.
        const QString script = world.writeScript(
            world.bin() + "/doctor", QStringLiteral("cut -d' ' -f19 /proc/$$/stat"));
        // The job owns its end of the hand-over: it may still be inside set_value when the
        // result is read.
        auto seen = std::make_shared<std::promise<std::pair<int, QString>>>();
        std::future<std::pair<int, QString>> nice = seen->get_future();
        QVERIFY(!startBackgroundWork(*world.platform(), workClass, [seen, script, &world] {
            const int thread = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
            const CommandResult kept = runKept(QByteArrayLiteral(CORVELLA_KEEPER_PATH),
                RunKeeping::endsWithTheApplication, script, {}, world.logFile(),
                std::chrono::seconds(20));
            seen->set_value({ thread, kept.output });
        }));
        QCOMPARE(nice.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const auto [thread, command] = nice.get();
        QCOMPARE(thread, niceStep);
        QCOMPARE(command, QString::number(niceStep));
    }
#endif
};

QTEST_GUILESS_MAIN(TestBackground)
#include "tst_background.moc"
