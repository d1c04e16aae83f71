// SPDX-License-Identifier: MIT
// corvellactl's commands, run in this process over a throwaway platform with the stand-in
// Node.js and service manager: what status prints and how it ends for each state of the patch;
// on and off as the window's switch runs them; preset as the pickers write; wait; and the
// command line itself.
#include "Background.h"
#include "Companion.h"
#include "FakeNode.h"
#include "PatchController.h"
#include "RunLock.h"
#include "TestPlatform.h"
#include "Texts.h"
#include "Waits.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <variant>

namespace {

// The window's lines, as the user reads them.
const QString onLine = QStringLiteral("已开启 · 中文界面 + 暖纸主题");
// Spelled out here as fixed text rather than taken from Companion::WindowLines, so status's
// printed lines are checked against known words; windowLinesAreTheWindows separately ties those
// constants to the window's QML sources. The first line status prints is onLine or offLine, chosen
// by the "enabled" column.
const QString offLine = QStringLiteral("已关闭 · 原版英文界面");
// The third line status prints, chosen by whether the test made the editor appear to run.
const QString running = QStringLiteral("Antigravity 运行中");
const QString notRunning = QStringLiteral("Antigravity 未运行");
// The fourth and last line status prints, chosen by whether a font file was put into the
// platform's font directories.
const QString fontsReady = QStringLiteral("字体已就绪");
const QString fontsMissing = QStringLiteral("下载推荐字体");
// The first line on and off write to standard error, before the status line that follows their
// run.
const QString enabling = QStringLiteral("正在开启汉化并启动守护服务...");
const QString disabling = QStringLiteral("正在关闭汉化并恢复英文原貌...");

// Put into the throwaway platform's list of running applications to make the editor appear to run;
// tests that want it stopped leave that list as it is.
const RunningApplication antigravity { QStringLiteral("Antigravity"),
    QStringLiteral("antigravity") };

// Given to each Waits::SettleBackgroundWork; it is well above the 10-second bounds the timing
// checks use, so a slow run fails those checks first.
constexpr int runTimeoutMs = 30000;

// Comparing the compact text of two objects shows both JSON texts when a QCOMPARE fails. Because
// QJsonObject keeps its keys sorted, this comparison ignores whitespace and the order keys were
// written in; presetWritesWhatAPickWrites compares raw bytes where order must count.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Empty or unparsable input gives an empty object. status() relies on this for its no-file row:
// every value(...).toString(default) then falls back to its default.
QJsonObject parseObject(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// SkipEmptyParts drops the empty piece after a final newline and any blank line, so "a\n" gives
// ["a"] and empty output gives an empty list, which the tests compare with QStringList().
QStringList linesOf(const QString &text)
{
    return text.split(u'\n', Qt::SkipEmptyParts);
}

// What one call of Companion::run gave back: its return value and all the text it wrote to each
// stream.
struct Outcome
{
    int status = -1;
    QString out;
    QString err;
};

// A throwaway home whose agent is loaded exactly while its property list is there (the stand-in
// service manager answers 0, or the status a test sets), with a script in the patch home and,
// unless told otherwise, the stand-in Node.js, whose install loads the agent and uninstall
// unloads it.
struct World
{
    explicit World(bool withNode = true)
    {
        tp.installFakeLaunchctl();
        // The same path script() returns; switching expects the Node.js command line to name
        // exactly this file.
        tp.writeFile(tp.patchHome() + QStringLiteral("/install.mjs"), "// the patch\n");
        if (withNode) {
            node.emplace(tp);
            node->manageAgent(tp.plistPath());
        } else {
            // The platform is pointed at bin()/node, where this constructor puts no program, so
            // status has no runtime to check with.
            tp.setSystemNodeCandidates({ tp.bin() + QStringLiteral("/node") });
        }
    }

    // Runs the command in this process, as a real command line would: the program name comes
    // first, as argv[0] does.
    Outcome run(const QStringList &arguments) const
    {
        Outcome outcome;
        QTextStream out(&outcome.out);
        QTextStream err(&outcome.err);
        outcome.status = Companion::run(
            QStringList { QStringLiteral("corvellactl") } + arguments, tp.platform(), out, err);
        // QTextStream buffers what it writes; without these flushes the returned strings could
        // miss the last of the command's output.
        out.flush();
        err.flush();
        return outcome;
    }

    [[nodiscard]] QString script() const { return tp.patchHome() + QStringLiteral("/install.mjs"); }

    // Declared before node, so FakeNode is built on it and destroyed before it.
    TestPlatform tp;
    // Empty only when the World was made without Node.js; tests that use the default constructor
    // dereference it without a check.
    std::optional<FakeNode> node;
};

} // namespace

// Each private slot is a test; a slot named with _data supplies the rows that its namesake runs
// once each, reading them with QFETCH.
class TestCompanion : public QObject
{
    Q_OBJECT

private slots:
    // Each state of the patch as status prints it, in lines and as JSON, and the exit status
    // that states its verdict. A live check runs only when the patch is on and the editor runs.
    void status_data()
    {
        // When empty, no user configuration is written, and status must leave that so.
        QTest::addColumn<QByteArray>("config"); // empty: no file
        QTest::addColumn<int>("launchctl"); // -1: no property list, launchctl not asked
        QTest::addColumn<bool>("editor");
        QTest::addColumn<bool>("fonts");
        QTest::addColumn<bool>("node");
        QTest::addColumn<QByteArray>("doctor");
        // What the window would show, and the JSON object.
        QTest::addColumn<bool>("enabled");
        // In the JSON only: whether the service manager answered loaded. The "enabled" column
        // needs both the configuration and a loaded agent.
        QTest::addColumn<bool>("agentLoaded");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("verdict");
        // Besides being status's exit status, it is the code for the verdict: 0 only for
        // confirmed.
        QTest::addColumn<int>("exitStatus");
        // Status runs twice per row, in lines and in JSON, so the check expects twice this count
        // of doctor runs.
        QTest::addColumn<int>("doctorRuns"); // per run of status

        // Configured on with both presets set; every row that starts on uses it, so day and night
        // come from the file.
        const QByteArray on = R"({"enabled": true, "preset": "parchment",
            "darkPreset": "claude-warm", "fontFamily": "Sarasa Mono SC"})";
        // A reachable window whose state has no style; dictCount 3 shows up in the expected
        // message as injectedThree.
        const QByteArray notInjected
            = R"({"liveWindow":{"reachable":true,"state":{"dictCount":3,"hasStyle":false}}})";
        const QString injectedThree
            = Texts::liveNotInjectedPrefix + QStringLiteral("3") + Texts::liveNotInjectedSuffix;

        // No file and no property list: off, exit 10, and with the editor not running the doctor
        // is never run.
        QTest::newRow("nothing configured")
            << QByteArray() << -1 << false << false << true << QByteArray() << false << false
            << Texts::off << "off" << 10 << 0;
        // On and loaded, but with no editor there is nothing to check live: waiting, exit 11, no
        // doctor run.
        QTest::newRow("on, editor not running")
            << on << 0 << false << false << true << QByteArray() << true << true << Texts::onWaiting
            << "waiting" << 11 << 0;
        // The only row that exits 0: on, editor running and the doctor's report confirmed, one
        // doctor run per status.
        QTest::newRow("on, confirmed")
            << on << 0 << true << true << true << DoctorReports::confirmed << true << true
            << confirmedMessage(250) << "confirmed" << 0 << 1;
        QTest::newRow("on, not reachable")
            << on << 0 << true << false << true << DoctorReports::unreachable << true << true
            << Texts::liveUnreachable << "notReachable" << 12 << 1;
        QTest::newRow("on, not injected") << on << 0 << true << false << true << notInjected << true
                                          << true << injectedThree << "notInjected" << 13 << 1;
        // Plain text where a JSON report is expected makes the verdict unreadable, exit 14.
        QTest::newRow("on, report unreadable")
            << on << 0 << true << false << true << QByteArray("Error: no window\n") << true << true
            << Texts::liveUnreadable << "unreadable" << 14 << 1;
        // With no Node.js the live check cannot run at all: noRuntime, exit 15. There is no
        // FakeNode, so the doctor-run count goes unchecked.
        QTest::newRow("on, no runtime to check with")
            << on << 0 << true << false << false << QByteArray() << true << true
            << Texts::liveNoRuntime << "noRuntime" << 15 << 0;
        // The service manager answers 113, not 0, so the agent is not loaded; although the file
        // says on, both enabled and agentLoaded are false and the verdict is off.
        QTest::newRow("configured on, agent not loaded")
            << on << 113 << true << false << true << DoctorReports::confirmed << false << false
            << Texts::off << "off" << 10 << 0;
        // Configured off with the agent loaded: agentLoaded is true while enabled stays false. The
        // file has no darkPreset, so the night preset is reported as onyx.
        QTest::newRow("configured off, agent loaded")
            << QByteArray(R"({"enabled": false, "preset": "claude-desktop"})") << 0 << true << true
            << true << DoctorReports::confirmed << false << true << Texts::off << "off" << 10 << 0;
    }

    void status()
    {
        QFETCH(QByteArray, config);
        QFETCH(int, launchctl);
        QFETCH(bool, editor);
        QFETCH(bool, fonts);
        QFETCH(bool, node);
        QFETCH(QByteArray, doctor);
        QFETCH(bool, enabled);
        QFETCH(bool, agentLoaded);
        QFETCH(QString, message);
        QFETCH(QString, verdict);
        QFETCH(int, exitStatus);
        QFETCH(int, doctorRuns);

        World world(node);
        // Declared after world, so it is destroyed before world's throwaway files are.
        const Waits::SettleBackgroundWork settle(runTimeoutMs);
        if (!config.isEmpty())
            world.tp.writeUserConfig(config);
        // The plist is written before the answer is set; -1 leaves both out, so the agent cannot
        // read as loaded.
        if (launchctl >= 0) {
            world.tp.writePlist();
            world.tp.setLaunchctlStatus(launchctl);
        }
        if (editor)
            world.tp.setRunningApplications({ antigravity });
        if (fonts) {
            // A font file in a directory of its own, made the platform's only font directory, is
            // what turns the fourth line to fonts ready.
            const QString directory = world.tp.root() + QStringLiteral("/fonts");
            world.tp.writeFile(directory + QStringLiteral("/SarasaMonoSC-Regular.ttf"), "font");
            world.tp.setFontDirectories({ directory });
        }
        if (world.node)
            world.node->setOutput(QStringLiteral("doctor"), doctor);
        // The presets status must report: those in the file, or high-contrast and onyx where a key
        // is missing or there is no file.
        const QJsonObject file = parseObject(config);
        const QString day = file.value("preset").toString(QStringLiteral("high-contrast"));
        const QString night = file.value("darkPreset").toString(QStringLiteral("onyx"));

        // Four lines, in this order: the switch line, the verdict's message, the editor line and
        // the fonts line.
        const Outcome lines = world.run({ QStringLiteral("status") });
        QCOMPARE(lines.status, exitStatus);
        QCOMPARE(linesOf(lines.out),
            QStringList({ enabled ? onLine : offLine, message, editor ? running : notRunning,
                fonts ? fontsReady : fontsMissing }));
        QCOMPARE(lines.err, QString());

        const Outcome json = world.run({ QStringLiteral("status"), QStringLiteral("--json") });
        QCOMPARE(json.status, exitStatus);
        // The JSON form is a single line, and "run" is null since no run holds the patch home.
        QCOMPARE(linesOf(json.out).size(), 1);
        QCOMPARE(compact(parseObject(json.out.toUtf8())),
            compact(QJsonObject { { "enabled", enabled }, { "agentLoaded", agentLoaded },
                { "editorRunning", editor }, { "fontsInstalled", fonts }, { "dayPreset", day },
                { "nightPreset", night }, { "verdict", verdict }, { "message", message },
                { "run", QJsonValue::Null } }));
        QCOMPARE(json.err, QString());

        if (world.node)
            QCOMPARE(world.node->runsWith(QStringLiteral("doctor")).size(), 2 * doctorRuns);
        // Looking is all status does.
        QCOMPARE(world.tp.readFile(world.tp.userConfigPath()), config);
    }

    // An on or off run under way anywhere on the patch home is reported as it stands, with its
    // progress line, and not waited for.
    void statusDuringARunElsewhere_data()
    {
        // The kind of run held elsewhere; name is its spelling in the JSON "run" field and
        // progress the message status then gives.
        QTest::addColumn<RunKind>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("progress");
        QTest::newRow("enabling") << RunKind::enabling << "enabling" << Texts::enabling;
        QTest::newRow("disabling") << RunKind::disabling << "disabling" << Texts::disabling;
    }

    void statusDuringARunElsewhere()
    {
        QFETCH(RunKind, kind);
        QFETCH(QString, name);
        QFETCH(QString, progress);

        World world;
        const Waits::SettleBackgroundWork settle(runTimeoutMs);
        world.tp.writeUserConfig(R"({"enabled": true})");
        world.tp.writePlist();
        world.tp.setRunningApplications({ antigravity });
        // If status waited for the run, or ran a live check, the doctor would sleep 30 seconds and
        // the 10-second bound below would fail.
        world.node->setBody(QStringLiteral("doctor"), QStringLiteral("sleep 30"));
        // Takes the run lock on the patch home as a window's run would; the check below makes sure
        // it was taken.
        std::variant<RunLock, RunKind> taken = RunLock::tryTake(world.tp.patchHome(), kind);
        QVERIFY(std::holds_alternative<RunLock>(taken));

        QElapsedTimer clock;
        clock.start();
        const Outcome json = world.run({ QStringLiteral("status"), QStringLiteral("--json") });
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        const QJsonObject state = parseObject(json.out.toUtf8());
        QCOMPARE(state.value("run").toString(), name);
        QCOMPARE(state.value("message").toString(), progress);
        // 11, the same exit status waiting has, while a run is under way.
        QCOMPARE(json.status, 11);

        // Once the lock is released and the doctor answers confirmed at once, status runs its live
        // check again: run goes back to null and the exit status to 0.
        std::get<RunLock>(taken).release();
        world.node->setBody(QStringLiteral("doctor"), QString());
        world.node->setOutput(QStringLiteral("doctor"), DoctorReports::confirmed);
        const Outcome after = world.run({ QStringLiteral("status"), QStringLiteral("--json") });
        QCOMPARE(parseObject(after.out.toUtf8()).value("run"), QJsonValue(QJsonValue::Null));
        QCOMPARE(after.status, 0);
    }

    // A doctor that hangs is ended at the live check's deadline, as the window's is, and status
    // reports what the window then shows instead of waiting on.
    void statusWaitsNoLongerThanTheLiveCheck()
    {
        World world;
        const Waits::SettleBackgroundWork settle(runTimeoutMs);
        // The live check is given 300 ms, while the doctor sleeps 30 seconds.
        world.tp.setLiveCheckDeadline(std::chrono::milliseconds(300));
        world.tp.writeUserConfig(R"({"enabled": true})");
        world.tp.writePlist();
        world.tp.setRunningApplications({ antigravity });
        world.node->setBody(QStringLiteral("doctor"), QStringLiteral("sleep 30"));

        QElapsedTimer clock;
        clock.start();
        const Outcome outcome = world.run({ QStringLiteral("status") });
        // 14 is unreadable: the hung doctor gave no report within the deadline.
        QCOMPARE(outcome.status, 14);
        QCOMPARE(linesOf(outcome.out).value(1), Texts::liveUnreadable);
        // At least 300 ms shows status waited out the deadline; under 10 seconds shows it did not
        // wait for the sleep.
        QVERIFY2(clock.elapsed() >= 300 && clock.elapsed() < 10000,
            qPrintable(QString::number(clock.elapsed())));
    }

    // status asks the service manager once, and reports that one answer in enabled and in
    // agentLoaded alike, even from a service manager whose answer changes at every question.
    void statusAsksTheServiceManagerOnce_data()
    {
        QTest::addColumn<bool>("configured"); // the configuration's "enabled"
        QTest::newRow("configured on") << true;
        QTest::newRow("configured off") << false;
    }

    void statusAsksTheServiceManagerOnce()
    {
        QFETCH(bool, configured);

        World world;
        const Waits::SettleBackgroundWork settle(runTimeoutMs);
        world.tp.writeUserConfig(configured ? R"({"enabled": true})" : R"({"enabled": false})");
        world.tp.writePlist();
        // Loaded at the first question, not at the second, loaded at the third...
        const QString answers = world.tp.root() + QStringLiteral("/launchctl.answers");
        // A service manager whose answer alternates: with n lines already written it answers 0
        // (loaded) when n is even and 113 when n is odd, then records that answer. The first
        // question gets 0, the second 113, the third 0.
        world.tp.writeScript(world.tp.launchctl(),
            QStringLiteral("n=$(wc -l < '%1' 2>/dev/null || echo 0)\n"
                           "if [ $((n % 2)) -eq 0 ]; then answer=0; else answer=113; fi\n"
                           "echo $answer >> '%1'\n"
                           "exit $answer")
                .arg(answers));

        QSet<bool> seen;
        // Four runs against alternating answers have to meet both answers, which the final check
        // on seen requires.
        for (int round = 0; round < 4; ++round) {
            const qsizetype asked = linesOf(QString::fromUtf8(world.tp.readFile(answers))).size();
            const Outcome outcome
                = world.run({ QStringLiteral("status"), QStringLiteral("--json") });
            const QStringList given = linesOf(QString::fromUtf8(world.tp.readFile(answers)));
            // Exactly one question per run of status.
            QCOMPARE(given.size(), asked + 1);
            const bool loaded = given.constLast() == u"0";
            seen.insert(loaded);

            const QJsonObject state = parseObject(outcome.out.toUtf8());
            QCOMPARE(state.value("agentLoaded"), QJsonValue(loaded));
            // A single answer drives both fields: enabled is the configuration and that answer
            // together, so a second, different answer would show as a mismatch.
            QCOMPARE(state.value("enabled"), QJsonValue(configured && loaded));
            QCOMPARE(state.value("verdict"),
                QJsonValue(
                    configured && loaded ? QStringLiteral("waiting") : QStringLiteral("off")));
            // 11 for waiting, 10 for off, following the same one answer.
            QCOMPARE(outcome.status, configured && loaded ? 11 : 10);
        }
        QCOMPARE(seen, QSet<bool>({ true, false }));
    }

    // on and off run as the switch runs them: the window's command line, the status line as it
    // changes on standard error, then the error line of a failure and its log record. Asked for
    // the state the patch is already in, they run all the same: that repairs a lost patch.
    void switching_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<int>("scriptStatus");
        QTest::addColumn<QByteArray>("scriptOutput");
        QTest::addColumn<QStringList>("progress");
        QTest::addColumn<int>("exitStatus");
        QTest::addColumn<bool>("enabledAfter"); // in the file
        // When true the file and the property list already show the asked-for state, so the run
        // repairs instead of switching.
        QTest::addColumn<bool>("already"); // on (or off) before the run

        QTest::newRow("on") << true << 0 << QByteArray()
                            << QStringList { enabling, Texts::onWaiting } << 0 << true << false;
        QTest::newRow("off") << false << 0 << QByteArray() << QStringList { disabling, Texts::off }
                             << 0 << false << false;
        QTest::newRow("on while on")
            << true << 0 << QByteArray() << QStringList { enabling, Texts::onWaiting } << 0 << true
            << true;
        QTest::newRow("off while off")
            << false << 0 << QByteArray() << QStringList { disabling, Texts::off } << 0 << false
            << true;
        // A failure with no output gets an error line of its own with the exit status in the form
        // "(exit 2)"; the command ends with 1, the status line goes back to off, and the file's
        // "enabled" is still true.
        QTest::newRow("install fails without a word")
            << true << 2 << QByteArray()
            << QStringList { enabling, Texts::off, QStringLiteral("安装失败 (exit 2)") } << 1
            << true << false;
        // The output's leading whitespace is dropped and the rest kept line by line: "  Error:
        // port 9222 busy" becomes "Error: port 9222 busy", while "    at connect" keeps its
        // indent.
        QTest::newRow("install explains its failure")
            << true << 1 << QByteArray("  Error: port 9222 busy\n    at connect\n")
            << QStringList { enabling, Texts::off, QStringLiteral("Error: port 9222 busy"),
                   QStringLiteral("    at connect") }
            << 1 << true << false;
        // A failed uninstall leaves the agent loaded, so the status line goes back to onWaiting
        // and the file keeps "enabled" true.
        QTest::newRow("uninstall fails")
            << false << 5 << QByteArray()
            << QStringList { disabling, Texts::onWaiting, QStringLiteral("卸载失败 (exit 5)") } << 1
            << true << false;
    }

    void switching()
    {
        QFETCH(bool, on);
        QFETCH(int, scriptStatus);
        QFETCH(QByteArray, scriptOutput);
        QFETCH(QStringList, progress);
        QFETCH(int, exitStatus);
        QFETCH(bool, enabledAfter);
        QFETCH(bool, already);

        World world;
        const Waits::SettleBackgroundWork settle(runTimeoutMs);
        const QString verb = on ? QStringLiteral("install") : QStringLiteral("uninstall");
        // already keeps the state asked for; otherwise the world starts in the opposite one.
        const bool onBefore = already ? on : !on;
        const QJsonObject before { { "enabled", onBefore }, { "preset", "parchment" },
            { "darkPreset", "claude-warm" }, { "fontFamily", "Sarasa Mono SC" } };
        world.tp.writeUserConfig(compact(before));
        // The property list shows the agent loaded only when the world starts on.
        if (onBefore)
            world.tp.writePlist();
        // Only the verb this run uses is given its exit status and output.
        world.node->setExitStatus(verb, scriptStatus);
        world.node->setOutput(verb, scriptOutput);

        const Outcome outcome = world.run({ on ? QStringLiteral("on") : QStringLiteral("off") });
        QCOMPARE(outcome.status, exitStatus);
        QCOMPARE(linesOf(outcome.err), progress);
        // Every line on and off print goes to standard error.
        QCOMPARE(outcome.out, QString());

        const QStringList commandLine { world.node->systemPath(),
            QStringLiteral("--disable-warning=ExperimentalWarning"), world.script(), verb };
        // Exactly one Node.js run, with the warning flag, the patch's script and the verb, in that
        // order.
        QCOMPARE(world.node->runs(), QList<QStringList> { commandLine });
        // Only "enabled" may change; the presets and font family must come back as they were.
        QJsonObject expected = before;
        expected.insert("enabled", enabledAfter);
        QCOMPARE(
            compact(parseObject(world.tp.readFile(world.tp.userConfigPath()))), compact(expected));
        const QString log = QString::fromUtf8(world.tp.readFile(world.tp.logFile()));
        // Only a failure leaves a record, for example the command line joined by spaces followed
        // by " -> exit 2".
        if (scriptStatus != 0) {
            const QString record = commandLine.join(u' ') + QStringLiteral(" -> exit ")
                + QString::number(scriptStatus);
            QVERIFY2(log.contains(record), qPrintable(log));
        }
    }

    // on or off asked for while a run is under way elsewhere (a window's) waits for it to end,
    // says so, and then runs: one run after the other, never one inside the other.
    void switchWaitsForTheRunElsewhere_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<RunKind>("elsewhere");
        QTest::addColumn<QStringList>("messages");

        // The waiting line comes first, then the usual progress of the command's own run.
        QTest::newRow("off during an install")
            << false << RunKind::enabling
            << QStringList { QStringLiteral(
                                 "corvellactl: waiting for the install under way elsewhere to end"),
                   disabling, Texts::off };
        QTest::newRow("on during an uninstall")
            << true << RunKind::disabling
            << QStringList {
                   QStringLiteral(
                       "corvellactl: waiting for the uninstall under way elsewhere to end"),
                   enabling, Texts::onWaiting
               };
    }

    void switchWaitsForTheRunElsewhere()
    {
        QFETCH(bool, on);
        QFETCH(RunKind, elsewhere);
        QFETCH(QStringList, messages);

        World world;
        const Waits::SettleBackgroundWork settle(runTimeoutMs);
        // The world starts in the opposite state, so the run has something to switch.
        world.tp.writeUserConfig(on ? R"({"enabled": false})" : R"({"enabled": true})");
        if (!on)
            world.tp.writePlist();
        std::variant<RunLock, RunKind> taken = RunLock::tryTake(world.tp.patchHome(), elsewhere);
        QVERIFY(std::holds_alternative<RunLock>(taken));
        // Moved out of the variant so the timer below can release it.
        RunLock other = std::get<RunLock>(std::move(taken));
        // Ends while the command waits, from its own event loop.
        std::optional<qsizetype> runsWhileHeld;
        // The timer's context: if the test ends first, the timer is dropped with it instead of
        // reaching locals that are gone.
        QObject releaseGoesWithTheTest;
        // A single shot fires only from an event loop, here the command's wait; runsWhileHeld
        // records how many Node.js runs had started while the lock was still held.
        QTimer::singleShot(500, &releaseGoesWithTheTest, [&] {
            runsWhileHeld = world.node->runs().size();
            other.release();
        });

        const Outcome outcome = world.run({ on ? QStringLiteral("on") : QStringLiteral("off") });
        QCOMPARE(outcome.status, 0);
        QCOMPARE(linesOf(outcome.err), messages);
        // No runs while the other held the lock, then exactly one: the command waited, then ran
        // once.
        QCOMPARE(runsWhileHeld, std::optional<qsizetype>(0));
        QCOMPARE(world.node->runsWith(on ? QStringLiteral("install") : QStringLiteral("uninstall"))
                     .size(),
            1);
    }

    // preset writes what the pickers write: both presets, the one left out as it stands; a
    // name that is no preset writes nothing and names the valid ones.
    void preset_data()
    {
        QTest::addColumn<QByteArray>("before"); // empty: no file
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitStatus");
        QTest::addColumn<QByteArray>("after"); // empty: as before, byte for byte
        QTest::addColumn<QString>("message");

        // Includes a nested "editor" object that no preset touches; every successful row expects
        // it kept.
        const QByteArray mine
            = R"({"enabled": true, "preset": "high-contrast", "darkPreset": "claude-warm",
                  "fontFamily": "Sarasa Mono SC", "editor": {"size": 14}})";
        const QString dayNames = QStringLiteral("valid: high-contrast, claude-desktop, parchment");
        const QString nightNames = QStringLiteral("valid: onyx, claude-warm");

        QTest::newRow("both") << mine << QStringList { "--day", "parchment", "--night", "onyx" }
                              << 0 << QByteArray(R"({"enabled": true, "preset": "parchment",
                                 "darkPreset": "onyx", "fontFamily": "Sarasa Mono SC",
                                 "editor": {"size": 14}})")
                              << QString();
        // The value can also be attached with '=' instead of given as the next argument.
        QTest::newRow("day alone keeps the night")
            << mine << QStringList { "--day=claude-desktop" } << 0
            << QByteArray(R"({"enabled": true, "preset": "claude-desktop",
                "darkPreset": "claude-warm", "fontFamily": "Sarasa Mono SC",
                "editor": {"size": 14}})")
            << QString();
        QTest::newRow("night alone keeps the day")
            << mine << QStringList { "--night", "onyx" } << 0
            << QByteArray(R"({"enabled": true, "preset": "high-contrast", "darkPreset": "onyx",
                "fontFamily": "Sarasa Mono SC", "editor": {"size": 14}})")
            << QString();
        // "Parchment" with a capital is no day preset, so setting only the night writes the
        // default high-contrast in its place.
        QTest::newRow("night alone, no day the window knows")
            << QByteArray(R"({"preset": "Parchment"})") << QStringList { "--night", "claude-warm" }
            << 0 << QByteArray(R"({"preset": "high-contrast", "darkPreset": "claude-warm"})")
            << QString();
        // With no file, the preset that is not given is written as its default, onyx here.
        QTest::newRow("no file yet")
            << QByteArray() << QStringList { "--day", "parchment" } << 0
            << QByteArray(R"({"preset": "parchment", "darkPreset": "onyx"})") << QString();
        QTest::newRow("unknown day")
            << mine << QStringList { "--day", "sepia" } << 2 << QByteArray()
            << QStringLiteral("unknown day preset 'sepia'; ") + dayNames;
        // Preset names are matched with case, so "Onyx" is refused.
        QTest::newRow("night in another case")
            << mine << QStringList { "--night", "Onyx" } << 2 << QByteArray()
            << QStringLiteral("unknown night preset 'Onyx'; ") + nightNames;
        // One bad name stops the whole command: the good day is not written either.
        QTest::newRow("good day, unknown night")
            << mine << QStringList { "--day", "parchment", "--night", "dark" } << 2 << QByteArray()
            << QStringLiteral("unknown night preset 'dark'; ") + nightNames;
        // An empty name is checked like any other, and the message quotes it as ''.
        QTest::newRow("unknown day, no file")
            << QByteArray() << QStringList { "--day", "" } << 2 << QByteArray()
            << QStringLiteral("unknown day preset ''; ") + dayNames;
    }

    void preset()
    {
        QFETCH(QByteArray, before);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitStatus);
        QFETCH(QByteArray, after);
        QFETCH(QString, message);

        World world;
        if (!before.isEmpty())
            world.tp.writeUserConfig(before);

        const Outcome outcome = world.run(QStringList { QStringLiteral("preset") } + arguments);
        QCOMPARE(outcome.status, exitStatus);
        QCOMPARE(outcome.out, QString());
        // Only the first line of standard error is checked against the message.
        if (message.isEmpty())
            QCOMPARE(outcome.err, QString());
        else
            QCOMPARE(linesOf(outcome.err).value(0), QStringLiteral("corvellactl: ") + message);

        // On failure the file must be exactly as it was, or still absent when there was none.
        if (after.isEmpty()) {
            QCOMPARE(QFile::exists(world.tp.userConfigPath()), !before.isEmpty());
            QCOMPARE(world.tp.readFile(world.tp.userConfigPath()), before);
        } else {
            QCOMPARE(compact(parseObject(world.tp.readFile(world.tp.userConfigPath()))),
                compact(parseObject(after)));
        }
        // Nothing else runs.
        QCOMPARE(world.node->runs(), QList<QStringList>());
    }

    // Byte for byte what a pick in the window writes, from the same file: the keys, their order
    // and the spelling of the user's numbers.
    void presetWritesWhatAPickWrites_data()
    {
        QTest::addColumn<DayPreset>("day");
        QTest::addColumn<NightPreset>("night");
        QTest::newRow("parchment, claude-warm")
            << DayPreset::vintageParchment << NightPreset::claudeWarm;
        QTest::newRow("claude-desktop, onyx") << DayPreset::claudeWhite << NightPreset::onyx;
    }

    void presetWritesWhatAPickWrites()
    {
        QFETCH(DayPreset, day);
        QFETCH(NightPreset, night);

        // A configuration with an integer beyond 64-bit range, a number where a flag or preset
        // name is expected, and a long decimal: the command and the window must write it back byte
        // for byte alike.
        const QByteArray before = R"({"zoom": 12345678901234567890, "enabled": 1,
            "preset": "high-contrast", "darkPreset": 7, "editor": {"ratio": 0.10000000000000001}})";
        World byCommand;
        World byPick;
        byCommand.tp.writeUserConfig(before);
        byPick.tp.writeUserConfig(before);

        // Presets::rawValue gives the name the command line takes for each enum value.
        const Outcome outcome = byCommand.run({ QStringLiteral("preset"), QStringLiteral("--day"),
            Presets::rawValue(day), QStringLiteral("--night"), Presets::rawValue(night) });
        QCOMPARE(outcome.status, 0);
        {
            // Scoped so the window is destroyed before the file is read.
            PatchController window(byPick.tp.platform());
            window.applyPresets(day, night);
        }
        QCOMPARE(byCommand.tp.readFile(byCommand.tp.userConfigPath()),
            byPick.tp.readFile(byPick.tp.userConfigPath()));
    }

    // A pick that cannot be written is dropped in the window; preset reports it, in the words
    // the window's error line would use.
    void presetWriteFailureIsReported()
    {
        World world;
        const QString userFolder = world.tp.patchHome() + QStringLiteral("/user");
        // A plain file stands where the user folder should be, so writing the configuration
        // beneath it fails with ENOTDIR.
        world.tp.writeFile(userFolder, "not a folder\n");

        const Outcome outcome
            = world.run({ QStringLiteral("preset"), QStringLiteral("--day"), "parchment" });
        // Exit 1, the failure to write, not 2, which this file's tests use for a bad command line.
        QCOMPARE(outcome.status, 1);
        QCOMPARE(linesOf(outcome.err),
            QStringList { QStringLiteral("无法写入配置文件 “%1”: %2")
                              .arg(world.tp.userConfigPath(),
                                  QString::fromLocal8Bit(std::strerror(ENOTDIR))) });
        // The file standing in for the folder stays as it was.
        QCOMPARE(world.tp.readFile(userFolder), QByteArray("not a folder\n"));
    }

    // wait looks again at every tick until the verdict is the one asked for: the editor
    // starting, or the patch switched on or off elsewhere (a window, another corvellactl).
    void waitReachesTheVerdict_data()
    {
        QTest::addColumn<bool>("onAtStart");
        QTest::addColumn<bool>("editorAtStart");
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QString>("until");
        QTest::addColumn<QString>("ending");

        // On, with the editor starting later: the live check confirms.
        QTest::newRow("the editor starts") << true << false << "editor starts"
                                           << "confirmed" << confirmedMessage(250);
        QTest::newRow("switched on elsewhere") << false << true << "switched on"
                                               << "confirmed" << confirmedMessage(250);
        QTest::newRow("switched off elsewhere") << true << false << "switched off"
                                                << "off" << Texts::off;
        // Already waiting at the start, so wait ends at once without anything happening meanwhile.
        QTest::newRow("already there") << true << false << "nothing"
                                       << "waiting" << Texts::onWaiting;
        // Without --until, wait goes for confirmed, as this row expects.
        QTest::newRow("until the default, confirmed")
            << true << false << "editor starts" << QString() << confirmedMessage(250);
    }

    void waitReachesTheVerdict()
    {
        QFETCH(bool, onAtStart);
        QFETCH(bool, editorAtStart);
        QFETCH(QString, meanwhile);
        QFETCH(QString, until);
        QFETCH(QString, ending);

        World world;
        const Waits::SettleBackgroundWork settle(runTimeoutMs);
        // Ticks every 50 ms, so the change 300 ms in is seen within a few ticks.
        world.tp.setRefreshInterval(std::chrono::milliseconds(50));
        // Once the patch is on and the editor runs, the live check's report is confirmed.
        world.node->setOutput(QStringLiteral("doctor"), DoctorReports::confirmed);
        // Switches like a window would: the file and the property list together, since status
        // counts the patch on only when both say so.
        const auto switchTo = [&world](bool on) {
            world.tp.writeUserConfig(on ? R"({"enabled": true})" : R"({"enabled": false})");
            if (on)
                world.tp.writePlist();
            else
                QFile::remove(world.tp.plistPath());
        };
        switchTo(onAtStart);
        if (editorAtStart)
            world.tp.setRunningApplications({ antigravity });
        // Happens while the command waits, from its own event loop; never after the test.
        QObject meanwhileGoesWithTheTest;
        QTimer::singleShot(300, &meanwhileGoesWithTheTest, [&] {
            if (meanwhile == u"editor starts")
                world.tp.setRunningApplications({ antigravity });
            else if (meanwhile == u"switched on")
                switchTo(true);
            else if (meanwhile == u"switched off")
                switchTo(false);
        });

        // 20 seconds is only an upper bound; each row ends as soon as its verdict is reached.
        QStringList arguments { QStringLiteral("wait"), QStringLiteral("--timeout"), "20" };
        if (!until.isEmpty())
            arguments << QStringLiteral("--until") << until;
        const Outcome outcome = world.run(arguments);
        QVERIFY2(outcome.status == 0, qPrintable(outcome.out + outcome.err));
        // wait prints only the message of the verdict it ended on, once.
        QCOMPARE(linesOf(outcome.out), QStringList { ending });
        QCOMPARE(outcome.err, QString());
    }

    // Not reached in time: its own exit status, the verdict it ended on, after the time given
    // and not much later.
    void waitTimesOut()
    {
        World world;
        const Waits::SettleBackgroundWork settle(runTimeoutMs);
        world.tp.setRefreshInterval(std::chrono::milliseconds(50));
        // On with no editor running, the verdict stays waiting and never reaches confirmed.
        world.tp.writeUserConfig(R"({"enabled": true})");
        world.tp.writePlist();

        QElapsedTimer clock;
        clock.start();
        // The timeout takes fractions of a second: 0.5 means 500 ms.
        const Outcome outcome = world.run({ QStringLiteral("wait"), QStringLiteral("--until"),
            QStringLiteral("confirmed"), QStringLiteral("--timeout"), QStringLiteral("0.5") });
        const qint64 tookMs = clock.elapsed();
        // 3 is the exit status of a wait that timed out.
        QCOMPARE(outcome.status, 3);
        QCOMPARE(linesOf(outcome.out), QStringList { Texts::onWaiting });
        QCOMPARE(linesOf(outcome.err),
            QStringList { QStringLiteral(
                "corvellactl: timed out waiting for confirmed; the verdict is waiting") });
        // No earlier than the 500 ms given, and well before 5 seconds.
        QVERIFY2(tookMs >= 500 && tookMs < 5000, qPrintable(QString::number(tookMs)));
    }

    // A bad command line is reported on standard error with the way to the help, ends with 2,
    // and does nothing at all: no file is written, no command runs.
    void badCommandLines_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");

        QTest::newRow("no command") << QStringList() << "no command given";
        QTest::newRow("unknown command") << QStringList { "start" } << "unknown command 'start'";
        QTest::newRow("unknown option")
            << QStringList { "status", "--jsn" } << "unknown option 'jsn'";
        // Unknown single-letter options grouped in one argument are each listed.
        QTest::newRow("unknown options")
            << QStringList { "-xy", "status" } << "unknown options: x, y";
        // Options belong to a command and count only after it; before it, --json is unknown.
        QTest::newRow("command's option before the command")
            << QStringList { "--json", "status" } << "unknown option 'json'";
        QTest::newRow("another command's option")
            << QStringList { "on", "--day", "onyx" } << "unknown option 'day'";
        // An option that takes no value must not be given one with '='.
        QTest::newRow("value to an option without one")
            << QStringList { "status", "--json=yes" } << "unexpected value after '--json'";
        QTest::newRow("extra argument")
            << QStringList { "status", "now" } << "unexpected argument 'now'";
        QTest::newRow("missing value")
            << QStringList { "preset", "--day" } << "missing value after '--day'";
        QTest::newRow("preset without presets")
            << QStringList { "preset" } << "preset needs --day, --night or both";
        QTest::newRow("wait without timeout")
            << QStringList { "wait", "--until", "confirmed" } << "wait needs --timeout SECONDS";
        QTest::newRow("unknown verdict")
            << QStringList { "wait", "--until", "ready", "--timeout", "5" }
            << "unknown verdict 'ready'; valid: off, waiting, confirmed, notReachable, "
               "notInjected, unreadable, noRuntime";
        // Each value is refused with one message: not a number, not above 0, not finite, above
        // 604800, or empty. Row names read like "timeout 'soon'".
        for (const char *timeout : { "soon", "0", "-1", "inf", "nan", "604801", "" }) {
            QTest::addRow("timeout '%s'", timeout)
                << QStringList { "wait", QStringLiteral("--timeout=") + QLatin1String(timeout) }
                << QStringLiteral("bad timeout '%1': a number of seconds above 0, at most 604800")
                       .arg(QLatin1String(timeout));
        }
    }

    void badCommandLines()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);

        World world;
        // A file and a loaded agent are set up so that any write or any question to the service
        // manager would show in the checks below.
        const QByteArray config = R"({"enabled": false})";
        world.tp.writeUserConfig(config);
        world.tp.writePlist();

        const Outcome outcome = world.run(arguments);
        QCOMPARE(outcome.status, 2);
        QCOMPARE(outcome.out, QString());
        // Exactly two lines: the problem, then the pointer to the help.
        QCOMPARE(linesOf(outcome.err),
            QStringList({ QStringLiteral("corvellactl: ") + message,
                QStringLiteral("corvellactl: run 'corvellactl --help' for usage") }));
        QCOMPARE(world.tp.readFile(world.tp.userConfigPath()), config);
        QCOMPARE(world.tp.launchctlCalls(), QStringList());
        // No Node.js run either: a bad command line stops before any command begins.
        QCOMPARE(world.node->runs(), QList<QStringList>());
    }

    // --help and --version answer on standard output and end with 0, doing nothing else; the
    // help's table of exit statuses is the one the program uses.
    void helpAndVersion_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("firstLine");
        QTest::newRow("--help") << QStringList { "--help" }
                                << "Usage: corvellactl <command> [options]";
        QTest::newRow("-h") << QStringList { "-h" } << "Usage: corvellactl <command> [options]";
        QTest::newRow("a command's --help")
            << QStringList { "wait", "--help" } << "Usage: corvellactl <command> [options]";
        // CORVELLA_VERSION is pasted onto the literal, so it must be defined as a string literal.
        QTest::newRow("--version")
            << QStringList { "--version" } << QStringLiteral("corvellactl " CORVELLA_VERSION);
        QTest::newRow("-v") << QStringList { "-v" }
                            << QStringLiteral("corvellactl " CORVELLA_VERSION);
    }

    void helpAndVersion()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, firstLine);

        World world;
        const Outcome outcome = world.run(arguments);
        QCOMPARE(outcome.status, 0);
        QCOMPARE(outcome.err, QString());
        QCOMPARE(linesOf(outcome.out).value(0), firstLine);
        // No question to the service manager, and no configuration file made.
        QCOMPARE(world.tp.launchctlCalls(), QStringList());
        QVERIFY(!QFile::exists(world.tp.userConfigPath()));
        // The --version rows stop here; only the help has a table to check.
        if (!firstLine.startsWith(QLatin1String("Usage")))
            return;
        // Every verdict except confirmed needs a help line with its exit status, blanks, then
        // "status: " and its name; if off's status is 10, a line holding "10   status: off"
        // matches.
        for (const Verdict verdict : { Verdict::off, Verdict::waiting, Verdict::notReachable,
                 Verdict::notInjected, Verdict::unreadable, Verdict::noRuntime }) {
            const QRegularExpression row(QStringLiteral("(^|\\s)%1\\s+status: %2(\\s|$)")
                                             .arg(Companion::exitStatusOf(verdict))
                                             .arg(verdictName(verdict)));
            QVERIFY2(outcome.out.contains(row), qPrintable(row.pattern()));
        }
        // Confirmed's 0 is checked directly, since the loop above leaves it out.
        QCOMPARE(Companion::exitStatusOf(Verdict::confirmed), 0);
    }

    // The lines status prints beside the status line are the window's own: each is in the
    // window's source as written.
    void windowLinesAreTheWindows_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("line");
        const QString view = QStringLiteral("ui/ContentView.qml");
        const QString indicator = QStringLiteral("ui/RunningIndicator.qml");
        QTest::newRow("on") << view << Companion::WindowLines::on;
        QTest::newRow("off") << view << Companion::WindowLines::off;
        QTest::newRow("fonts ready") << view << Companion::WindowLines::fontsReady;
        QTest::newRow("fonts missing") << view << Companion::WindowLines::fontsMissing;
        QTest::newRow("editor running") << indicator << Companion::WindowLines::editorRunning;
        QTest::newRow("editor not running")
            << indicator << Companion::WindowLines::editorNotRunning;
    }

    void windowLinesAreTheWindows()
    {
        QFETCH(QString, file);
        QFETCH(QString, line);
        // Read from the source tree, whose path CORVELLA_SOURCE_DIR gives as a string literal.
        const QString source = QString::fromUtf8(
            TestPlatform::readFile(QStringLiteral(CORVELLA_SOURCE_DIR "/") + file));
        // An unreadable or missing file fails here with the file's name, not later with the
        // line's.
        QVERIFY2(!source.isEmpty(), qPrintable(file));
        // Matched with its quotes around it, so a line that is only part of a longer string does
        // not count.
        QVERIFY2(source.contains(u'"' + line + u'"'), qPrintable(line));
    }
};

// Runs the tests with a QCoreApplication and no GUI; the moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestCompanion)
#include "tst_companion.moc"
