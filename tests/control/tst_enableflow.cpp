// SPDX-License-Identifier: MIT
// Switching the patch on and off: the run's progress, the command line, the configuration
// changes and when they are made, the error line, the busy guard and a controller that goes away
// mid-run. The last test drives a stand-in patch with the real Node.js from end to end.
#include "Background.h"
#include "FakeNode.h"
#include "PatchController.h"
#include "ScopedEnvironment.h"
#include "TestPlatform.h"
#include "Texts.h"
#include "Waits.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <memory>

#include <sys/stat.h>

namespace {

// The run's own texts and its command line's flag, exactly as the user reads and the patch gets
// them.
const QString enabling = QStringLiteral("正在开启汉化并启动守护服务...");
const QString disabling = QStringLiteral("正在关闭汉化并恢复英文原貌...");
const QString warningFlag = QStringLiteral("--disable-warning=ExperimentalWarning");

constexpr int runTimeoutMs = 30000;

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject parseObject(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// The script path the flow uses when the application carries no patch.
QString fallbackScript(const TestPlatform &world)
{
    return world.patchHome() + QStringLiteral("/install.mjs");
}

// The runtime's arguments for a verb of the script.
QStringList arguments(const QString &script, const QString &verb)
{
    return { warningFlag, script, verb };
}

// A run of the runtime at the path, as the fake node records it.
QStringList commandLine(const QString &runtime, const QString &script, const QString &verb)
{
    return QStringList { runtime } + arguments(script, verb);
}

} // namespace

class TestEnableFlow : public QObject
{
    Q_OBJECT

private slots:
    // A successful run: progress while it runs, the exact command line, and the configuration
    // change on the right side of the script.
    void successfulRun_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<DayPreset>("day");
        QTest::addColumn<NightPreset>("night");
        QTest::addColumn<QString>("progress");
        QTest::addColumn<QString>("verb");

        QTest::newRow("enable") << true << DayPreset::vintageParchment << NightPreset::claudeWarm
                                << enabling << QStringLiteral("install");
        QTest::newRow("enable with other presets")
            << true << DayPreset::claudeWhite << NightPreset::onyx << enabling
            << QStringLiteral("install");
        QTest::newRow("disable") << false << DayPreset::vintageParchment << NightPreset::claudeWarm
                                 << disabling << QStringLiteral("uninstall");
    }

    void successfulRun()
    {
        QFETCH(bool, on);
        QFETCH(DayPreset, day);
        QFETCH(NightPreset, night);
        QFETCH(QString, progress);
        QFETCH(QString, verb);

        TestPlatform world;
        QVERIFY(world.isValid());
        const Waits::SettleBackgroundWork settle(runTimeoutMs);
        const FakeNode node(world);
        world.writeFile(fallbackScript(world), "// installed earlier\n");

        PatchController controller(world.platform());
        controller.applyPresets(day, night);
        // The file changes behind the controller's back: an enable writes the presets the
        // controller shows, not those it would find in the file.
        const QJsonObject before { { "enabled", !on }, { "preset", "high-contrast" },
            { "darkPreset", "onyx" }, { "keep", "me" } };
        world.writeUserConfig(compact(before));

        controller.toggleEnabled(on);
        QCOMPARE(controller.isBusy(), true);
        QCOMPARE(controller.statusMessage(), progress);
        QCOMPARE(controller.errorText(), QString());
        WAIT_UNTIL_IDLE(controller, runTimeoutMs);

        QCOMPARE(node.runs(),
            QList<QStringList> { commandLine(node.systemPath(), fallbackScript(world), verb) });
        QCOMPARE(controller.errorText(), QString());
        QCOMPARE(controller.statusMessage(), Texts::off); // no agent: the refresh finds it off

        QJsonObject expected = before;
        expected.insert("enabled", on);
        if (on) {
            expected.insert("preset", Presets::rawValue(day));
            expected.insert("darkPreset", Presets::rawValue(night));
            // Written before the script ran.
            QCOMPARE(compact(parseObject(node.configAtLastRun())), compact(expected));
        } else {
            // Written only after the script had succeeded.
            QCOMPARE(compact(parseObject(node.configAtLastRun())), compact(before));
        }
        QCOMPARE(compact(parseObject(world.readFile(world.userConfigPath()))), compact(expected));
    }

    // A script that fails: what the user reads, and what becomes of the configuration.
    void failedRun_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("expectedError");

        QTest::newRow("install explains itself on two lines")
            << true << QByteArray("\n  Error: port 9222 busy\n    at connect (cdp.mjs:12)  \n\n")
            << 1 << QStringLiteral("Error: port 9222 busy\n    at connect (cdp.mjs:12)");
        QTest::newRow("install prints nothing")
            << true << QByteArray() << 2 << QStringLiteral("安装失败 (exit 2)");
        QTest::newRow("install prints only blanks")
            << true << QByteArray(" \n\t \n") << 3 << QStringLiteral("安装失败 (exit 3)");
        QTest::newRow("uninstall prints nothing")
            << false << QByteArray() << 5 << QStringLiteral("卸载失败 (exit 5)");
        QTest::newRow("uninstall explains itself")
            << false << QByteArray("launchctl bootout failed: 5\n") << 1
            << QStringLiteral("launchctl bootout failed: 5");
    }

    void failedRun()
    {
        QFETCH(bool, on);
        QFETCH(QByteArray, output);
        QFETCH(int, status);
        QFETCH(QString, expectedError);

        TestPlatform world;
        QVERIFY(world.isValid());
        const Waits::SettleBackgroundWork settle(runTimeoutMs);
        const FakeNode node(world);
        world.writeFile(fallbackScript(world), "// installed earlier\n");
        const QByteArray before = compact(QJsonObject {
            { "enabled", !on }, { "preset", "parchment" }, { "darkPreset", "claude-warm" } });
        world.writeUserConfig(before);
        const QString verb = on ? QStringLiteral("install") : QStringLiteral("uninstall");
        node.setOutput(verb, output);
        node.setExitStatus(verb, status);

        PatchController controller(world.platform());
        controller.toggleEnabled(on);
        WAIT_UNTIL_IDLE(controller, runTimeoutMs);

        QCOMPARE(controller.errorText(), expectedError);
        QCOMPARE(controller.statusMessage(), Texts::off);
        QCOMPARE(node.runs(),
            QList<QStringList> { commandLine(node.systemPath(), fallbackScript(world), verb) });
        if (on) {
            // The wish is recorded before the install runs and stays when it fails.
            QCOMPARE(parseObject(world.readFile(world.userConfigPath())).value("enabled"),
                QJsonValue(true));
        } else {
            QCOMPARE(world.readFile(world.userConfigPath()), before);
        }
    }

    // An enable whose wish cannot be written stops before the install: an install that ran
    // would leave the patch running while the switch, which reads the wish from the file, shows
    // it off. The error line names the file and the reason; what stood in the way is untouched.
    void enableWhoseWriteFailsDoesNotInstall_data()
    {
        QTest::addColumn<QString>("blocker"); // what stands in the way
        QTest::addColumn<QString>("reason");

        QTest::newRow("plain file where user/ belongs")
            << "file at user" << QString::fromLocal8Bit(std::strerror(ENOTDIR));
        QTest::newRow("folder where the file belongs")
            << "folder at the file" << QString::fromLocal8Bit(std::strerror(EISDIR));
        QTest::newRow("named pipe where the file belongs")
            << "pipe at the file" << QStringLiteral("不是普通文件");
    }

    void enableWhoseWriteFailsDoesNotInstall()
    {
        QFETCH(QString, blocker);
        QFETCH(QString, reason);

        TestPlatform world;
        QVERIFY(world.isValid());
        const Waits::SettleBackgroundWork settle(runTimeoutMs);
        const FakeNode node(world);
        world.writeFile(fallbackScript(world), "// installed earlier\n");
        const QString userDir = world.patchHome() + QStringLiteral("/user");
        if (blocker == u"file at user") {
            world.writeFile(userDir, "not a directory\n");
        } else if (blocker == u"folder at the file") {
            QVERIFY(QDir().mkpath(world.userConfigPath()));
        } else {
            QVERIFY(QDir().mkpath(userDir));
            QCOMPARE(::mkfifo(QFile::encodeName(world.userConfigPath()).constData(), 0600), 0);
        }

        PatchController controller(world.platform());
        controller.toggleEnabled(true);
        WAIT_UNTIL_IDLE(controller, runTimeoutMs);

        QCOMPARE(node.runs(), QList<QStringList>());
        QCOMPARE(controller.errorText(),
            QStringLiteral("无法写入配置文件 “%1”: %2").arg(world.userConfigPath(), reason));
        QCOMPARE(controller.statusMessage(), Texts::off);
        QCOMPARE(controller.isEnabled(), false);
        struct stat status = {};
        if (blocker == u"file at user") {
            QCOMPARE(TestPlatform::readFile(userDir), QByteArray("not a directory\n"));
        } else if (blocker == u"folder at the file") {
            QCOMPARE(QDir(world.userConfigPath())
                         .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                QStringList());
        } else {
            QCOMPARE(::lstat(QFile::encodeName(world.userConfigPath()).constData(), &status), 0);
            QVERIFY(S_ISFIFO(status.st_mode));
        }
    }

    // An install ended by a signal is a failure, never a success.
    void signalEndedInstallFails()
    {
        TestPlatform world;
        QVERIFY(world.isValid());
        const Waits::SettleBackgroundWork settle(runTimeoutMs);
        const FakeNode node(world);
        node.setBody(QStringLiteral("install"), QStringLiteral("kill -9 $$"));

        PatchController controller(world.platform());
        controller.toggleEnabled(true);
        WAIT_UNTIL_IDLE(controller, runTimeoutMs);

        QVERIFY2(controller.errorText().startsWith(QStringLiteral("安装失败 (exit ")),
            qPrintable(controller.errorText()));
        QVERIFY(controller.errorText() != QStringLiteral("安装失败 (exit 0)"));
        QCOMPARE(node.finished(), QStringList());
    }

    // A runtime that cannot be started: the platform's own description is the error line.
    void launchFailureShowsThePlatformsDescription()
    {
        TestPlatform world;
        QVERIFY(world.isValid());
        const Waits::SettleBackgroundWork settle(runTimeoutMs);
        // The installed runtime passes the existence test but has lost its executable bits.
        const QString runtime
            = world.writeFile(world.patchHome() + QStringLiteral("/runtime/node"), "#!/bin/sh\n");
        QVERIFY(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        PatchController controller(world.platform());
        controller.toggleEnabled(true);
        WAIT_UNTIL_IDLE(controller, runTimeoutMs);

        // The system's own reason, naming what could not be started.
        QCOMPARE(controller.errorText(),
            runtime + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(EACCES)));
        QCOMPARE(
            parseObject(world.readFile(world.userConfigPath())).value("enabled"), QJsonValue(true));
    }

    // No runtime anywhere: nothing runs, nothing is written, the reason is shown.
    void withoutRuntimeNothingRuns_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<QByteArray>("config"); // empty: no file

        QTest::newRow("enable, no configuration yet") << true << QByteArray();
        QTest::newRow("enable") << true << QByteArray("{\"enabled\": false}\n");
        QTest::newRow("disable") << false << QByteArray("{\"enabled\": true}\n");
    }

    void withoutRuntimeNothingRuns()
    {
        QFETCH(bool, on);
        QFETCH(QByteArray, config);

        TestPlatform world;
        QVERIFY(world.isValid());
        const Waits::SettleBackgroundWork settle(runTimeoutMs);
        world.setSystemNodeCandidates({ world.bin() + QStringLiteral("/node") });
        world.writeFile(fallbackScript(world), "// installed earlier\n");
        if (!config.isEmpty())
            world.writeUserConfig(config);

        PatchController controller(world.platform());
        controller.toggleEnabled(on);
        WAIT_UNTIL_IDLE(controller, runTimeoutMs);

        QCOMPARE(controller.errorText(), Texts::runtimeNotFound);
        QCOMPARE(controller.statusMessage(), Texts::off);
        QCOMPARE(QFile::exists(world.userConfigPath()), !config.isEmpty());
        QCOMPARE(world.readFile(world.userConfigPath()), config);
    }

    // Without a script there is nothing to uninstall: only the wish is recorded.
    void disableWithoutScript()
    {
        TestPlatform world;
        QVERIFY(world.isValid());
        const Waits::SettleBackgroundWork settle(runTimeoutMs);
        const FakeNode node(world);
        world.writeUserConfig("{\"enabled\": true, \"preset\": \"parchment\"}");

        PatchController controller(world.platform());
        controller.toggleEnabled(false);
        WAIT_UNTIL_IDLE(controller, runTimeoutMs);

        QCOMPARE(node.runs(), QList<QStringList>());
        QCOMPARE(controller.errorText(), QString());
        QCOMPARE(compact(parseObject(world.readFile(world.userConfigPath()))),
            compact(QJsonObject { { "enabled", false }, { "preset", "parchment" } }));
    }

    // A named pipe where the patch home's own script belongs, and nothing carried: there is no
    // script to run. Node would wait for ever opening the pipe; instead an enable fails at once
    // and writes nothing, and a disable records the wish alone.
    void specialFileAsTheScript_data()
    {
        QTest::addColumn<bool>("on");
        QTest::newRow("enable") << true;
        QTest::newRow("disable") << false;
    }

    void specialFileAsTheScript()
    {
        QFETCH(bool, on);

        TestPlatform world;
        QVERIFY(world.isValid());
        const Waits::SettleBackgroundWork settle(runTimeoutMs);
        const FakeNode node(world);
        const QByteArray config = "{\"enabled\": true, \"preset\": \"parchment\"}";
        world.writeUserConfig(config);
        QVERIFY(QDir().mkpath(world.patchHome()));
        QCOMPARE(::mkfifo(QFile::encodeName(fallbackScript(world)).constData(), 0600), 0);

        PatchController controller(world.platform());
        controller.toggleEnabled(on);
        WAIT_UNTIL_IDLE(controller, runTimeoutMs);

        QCOMPARE(node.runs(), QList<QStringList>());
        if (on) {
            QCOMPARE(controller.errorText(),
                QStringLiteral("未找到安装脚本 “%1”").arg(fallbackScript(world)));
            QCOMPARE(world.readFile(world.userConfigPath()), config);
        } else {
            QCOMPARE(controller.errorText(), QString());
            QCOMPARE(compact(parseObject(world.readFile(world.userConfigPath()))),
                compact(QJsonObject { { "enabled", false }, { "preset", "parchment" } }));
        }
    }

    // Calls while a run is under way are ignored, not queued; afterwards the next call runs
    // again, even for a state the patch is already in.
    void callsDuringARunAreIgnored()
    {
        TestPlatform world;
        QVERIFY(world.isValid());
        const Waits::SettleBackgroundWork settle(runTimeoutMs);
        const FakeNode node(world);

        PatchController controller(world.platform());
        controller.toggleEnabled(true);
        controller.toggleEnabled(true);
        controller.toggleEnabled(false);
        QCOMPARE(controller.statusMessage(), enabling);
        WAIT_UNTIL_IDLE(controller, runTimeoutMs);
        const QStringList install
            = commandLine(node.systemPath(), fallbackScript(world), QStringLiteral("install"));
        QCOMPARE(node.runs(), QList<QStringList> { install });

        controller.toggleEnabled(true);
        WAIT_UNTIL_IDLE(controller, runTimeoutMs);
        QCOMPARE(node.runs(), QList<QStringList>({ install, install }));
    }

    // The error line belongs to the last run: cleared when the next one starts, absent after a
    // success.
    void successAfterFailureClearsTheError()
    {
        TestPlatform world;
        QVERIFY(world.isValid());
        const Waits::SettleBackgroundWork settle(runTimeoutMs);
        const FakeNode node(world);
        node.setExitStatus(QStringLiteral("install"), 2);

        PatchController controller(world.platform());
        controller.toggleEnabled(true);
        WAIT_UNTIL_IDLE(controller, runTimeoutMs);
        QCOMPARE(controller.errorText(), QStringLiteral("安装失败 (exit 2)"));

        node.setExitStatus(QStringLiteral("install"), 0);
        controller.toggleEnabled(true);
        QCOMPARE(controller.errorText(), QString());
        WAIT_UNTIL_IDLE(controller, runTimeoutMs);
        QCOMPARE(controller.errorText(), QString());
    }

    // The controller is destroyed as soon as the run is handed off. The run may already have
    // begun; either it did its whole work or none of it.
    void controllerGoneRightAway()
    {
        TestPlatform world;
        QVERIFY(world.isValid());
        const Waits::SettleBackgroundWork settle(runTimeoutMs);
        const FakeNode node(world);

        auto controller = std::make_unique<PatchController>(world.platform());
        controller->toggleEnabled(true);
        controller.reset();
        WAIT_UNTIL_NO_BACKGROUND_WORK(runTimeoutMs);
        QCoreApplication::sendPostedEvents();

        const bool ran = !node.runs().isEmpty();
        QCOMPARE(QFile::exists(world.userConfigPath()), ran);
        QCOMPARE(node.finished(), ran ? QStringList { "install" } : QStringList());
    }

    // The controller is destroyed while the install runs: the install is not cut short, and its
    // outcome reaches nobody.
    void controllerGoneWhileTheInstallRuns()
    {
        TestPlatform world;
        QVERIFY(world.isValid());
        const Waits::SettleBackgroundWork settle(runTimeoutMs);
        const FakeNode node(world);
        node.hold(QStringLiteral("install"));

        auto controller = std::make_unique<PatchController>(world.platform());
        controller->toggleEnabled(true);
        WAIT_FOR_COMPARE(node.runs().size(), 1, runTimeoutMs);
        controller.reset();
        node.release(QStringLiteral("install"));

        WAIT_UNTIL_NO_BACKGROUND_WORK(runTimeoutMs);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(node.finished(), QStringList { "install" });
        QCOMPARE(
            parseObject(world.readFile(world.userConfigPath())).value("enabled"), QJsonValue(true));
    }

    // The whole road with a stand-in patch carried as the application's resource and run by the
    // real Node.js: deployment, configuration, install, the agent's state, the live verdict from
    // the doctor, and back off again.
    void endToEndWithRealNode()
    {
        const QString node = QStringLiteral("/usr/bin/node");
        if (!QFileInfo(node).isExecutable())
            QSKIP("Node.js is not installed at /usr/bin/node");

        TestPlatform world;
        QVERIFY(world.isValid());
        world.setRefreshInterval(std::chrono::milliseconds(50));
        world.installFakeLaunchctl();
        world.setLaunchctlStatus(113); // not loaded until the install says so
        world.setSystemNodeCandidates({ node });
        const QString carried = world.resources() + QStringLiteral("/patch");
        std::error_code copyError;
        std::filesystem::copy(CORVELLA_STANDIN_PATCH_DIR, QFile::encodeName(carried).toStdString(),
            std::filesystem::copy_options::recursive, copyError);
        QVERIFY2(!copyError, copyError.message().c_str());

        // The script's children inherit our environment.
        const QString record = world.root() + QStringLiteral("/standin.runs");
        const ScopedEnvironment home("HOME", QFile::encodeName(world.home()));
        const ScopedEnvironment status("STANDIN_LAUNCHCTL_STATUS",
            QFile::encodeName(world.root() + QStringLiteral("/launchctl.status")));
        const ScopedEnvironment runs("STANDIN_RECORD", QFile::encodeName(record));
        const Waits::SettleBackgroundWork settleBeforeRestoring(runTimeoutMs);
        const auto recordedRuns = [&record] {
            QList<QJsonObject> result;
            for (const QByteArray &line : TestPlatform::readFile(record).split('\n')) {
                if (!line.isEmpty())
                    result.append(parseObject(line));
            }
            return result;
        };
        const auto argsOf = [](const QJsonObject &run) {
            QStringList args;
            for (const QJsonValue &arg : run.value("args").toArray())
                args << arg.toString();
            return args;
        };

        PatchController controller(world.platform());
        QCOMPARE(controller.isEnabled(), false);
        QCOMPARE(controller.statusMessage(), Texts::off);
        controller.applyPresets(DayPreset::vintageParchment, NightPreset::claudeWarm);

        // On.
        controller.toggleEnabled(true);
        WAIT_UNTIL_IDLE(controller, runTimeoutMs);
        QCOMPARE(controller.errorText(), QString());

        const QString deployed = world.patchHome() + QStringLiteral("/bundled-patch");
        const QString deployedScript = deployed + QStringLiteral("/install.mjs");
        QList<QJsonObject> history = recordedRuns();
        QCOMPARE(history.size(), qsizetype(1));
        QCOMPARE(argsOf(history.at(0)), arguments(deployedScript, QStringLiteral("install")));
        // What ran is the deployed copy, and that copy is the carried patch.
        QCOMPARE(history.at(0).value("script").toString(),
            QFileInfo(deployedScript).canonicalFilePath());
        for (const char *file : { "install.mjs", "core/manifest.json", "user/config.json" }) {
            QCOMPARE(world.readFile(deployed + u'/' + QLatin1String(file)),
                world.readFile(carried + u'/' + QLatin1String(file)));
        }
        const QJsonObject enabledConfig { { "enabled", true }, { "preset", "parchment" },
            { "darkPreset", "claude-warm" }, { "locale", "zh-CN" } };
        QCOMPARE(compact(history.at(0).value("config").toObject()), compact(enabledConfig));

        QVERIFY(QFileInfo::exists(world.plistPath()));
        QCOMPARE(world.launchctlCalls(),
            QStringList(
                { QStringLiteral("print"), QStringLiteral("gui/501/com.antigravity.theme") }));
        QCOMPARE(controller.isEnabled(), true);
        QCOMPARE(controller.statusMessage(), Texts::onWaiting);

        // Antigravity starts: the next tick asks the doctor.
        world.setRunningApplications(
            { { QStringLiteral("Antigravity"), QStringLiteral("/usr/bin/antigravity") } });
        WAIT_FOR_COMPARE(controller.statusMessage(), confirmedMessage(250), runTimeoutMs);
        history = recordedRuns();
        QVERIFY(history.size() >= 2);
        QCOMPARE(argsOf(history.at(1)), arguments(deployedScript, QStringLiteral("doctor")));

        // Antigravity quits; once no check is out any more, switch off.
        world.setRunningApplications({});
        WAIT_FOR_COMPARE(controller.antigravityRunning(), false, runTimeoutMs);
        WAIT_UNTIL_NO_BACKGROUND_WORK(runTimeoutMs);
        const qsizetype runsBeforeOff = recordedRuns().size();

        controller.toggleEnabled(false);
        QCOMPARE(controller.statusMessage(), disabling);
        WAIT_UNTIL_IDLE(controller, runTimeoutMs);
        QCOMPARE(controller.errorText(), QString());
        history = recordedRuns();
        QCOMPARE(history.size(), runsBeforeOff + 1);
        QCOMPARE(argsOf(history.last()), arguments(deployedScript, QStringLiteral("uninstall")));
        QVERIFY(!QFileInfo::exists(world.plistPath()));
        QCOMPARE(controller.isEnabled(), false);
        QCOMPARE(controller.statusMessage(), Texts::off);
        QJsonObject disabledConfig = enabledConfig;
        disabledConfig.insert("enabled", false);
        QCOMPARE(
            compact(parseObject(world.readFile(world.userConfigPath()))), compact(disabledConfig));
    }
};

QTEST_GUILESS_MAIN(TestEnableFlow)
#include "tst_enableflow.moc"
