// SPDX-License-Identifier: MIT
// corvellactl as a process of its own: the installed program over a throwaway HOME, and the
// program over a throwaway platform (corvellactl-standin) switching and picking presets while a
// window's controller in this process does the same, on one patch home.
#include "Background.h"
#include "FakeNode.h"
#include "PatchController.h"
#include "RunLock.h"
#include "TestPlatform.h"
#include "Texts.h"
#include "Waits.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr int runTimeoutMs = 30000;

QJsonObject parseObject(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Where a program's standard output goes, and whether it leads a process group of its own (as
// a shell's job does, which Ctrl-C reaches as a whole).
struct Start
{
    QString outputPath; // instead of <stem>.out
    int outputFd = -1; // instead of either: this descriptor of ours
    bool ownProcessGroup = false;
};

// A program started with this process's environment and the given variables set, its standard
// output and error going to files. Killed, if still running, when it goes out of scope.
class Program
{
public:
    Program(const QString &path, const QStringList &arguments,
        const std::map<QByteArray, QByteArray> &variables, const QString &outputStem,
        const Start &start = {})
        : m_out(start.outputPath.isEmpty() ? outputStem + QStringLiteral(".out") : start.outputPath)
        , m_err(outputStem + QStringLiteral(".err"))
    {
        std::vector<QByteArray> texts { QFile::encodeName(path) };
        for (const QString &argument : arguments)
            texts.push_back(argument.toUtf8());
        std::vector<char *> argv;
        for (QByteArray &text : texts)
            argv.push_back(text.data());
        argv.push_back(nullptr);

        std::vector<QByteArray> environment;
        for (char **entry = environ; *entry; ++entry) {
            const QByteArray variable(*entry);
            if (!variables.count(variable.left(variable.indexOf('='))))
                environment.push_back(variable);
        }
        for (const auto &[name, value] : variables)
            environment.push_back(name + '=' + value);
        std::vector<char *> envp;
        for (QByteArray &variable : environment)
            envp.push_back(variable.data());
        envp.push_back(nullptr);

        const QByteArray out = QFile::encodeName(m_out);
        const QByteArray err = QFile::encodeName(m_err);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (start.outputFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, start.outputFd, STDOUT_FILENO);
        else
            posix_spawn_file_actions_addopen(
                &actions, STDOUT_FILENO, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(
            &actions, STDERR_FILENO, err.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        if (start.ownProcessGroup) {
            posix_spawnattr_setpgroup(&attributes, 0);
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        }
        if (::posix_spawn(&m_pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }

    ~Program()
    {
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    [[nodiscard]] bool started() const { return m_pid > 0; }
    [[nodiscard]] pid_t pid() const { return m_pid; }

    // Its exit status once it has ended (-1 for a signal); nothing while it runs.
    std::optional<int> ended()
    {
        int status = 0;
        if (!m_status && m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) == m_pid)
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return m_status;
    }

    // Waits for its end, turning the event loop meanwhile.
    std::optional<int> waitForEnd(int timeoutMs)
    {
        (void)QTest::qWaitFor([this] { return ended().has_value(); }, Waits::scaled(timeoutMs));
        return ended();
    }

    // The same as a number that a failed comparison shows: -1 for a signal, -2 when it still
    // runs.
    int endStatus(int timeoutMs) { return waitForEnd(timeoutMs).value_or(-2); }

    [[nodiscard]] QByteArray out() const { return TestPlatform::readFile(m_out); }
    [[nodiscard]] QByteArray err() const { return TestPlatform::readFile(m_err); }

private:
    QString m_out;
    QString m_err;
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

// The environment that puts corvellactl-standin into the world, with the stand-in Node.js.
std::map<QByteArray, QByteArray> standInVariables(const TestPlatform &world, const FakeNode &node)
{
    return { { "HOME", QFile::encodeName(world.home()) },
        { "CORVELLA_STANDIN_RESOURCES", QFile::encodeName(world.resources()) },
        { "CORVELLA_STANDIN_LAUNCHCTL", QFile::encodeName(world.launchctl()) },
        { "CORVELLA_STANDIN_NODE", QFile::encodeName(node.systemPath()) },
        { "CORVELLA_STANDIN_LOG", QFile::encodeName(world.logFile()) } };
}

QStringList linesOf(const QByteArray &text)
{
    return QString::fromUtf8(text).split(u'\n', Qt::SkipEmptyParts);
}

// Whether the configuration is one whole object holding the user's keys as they were.
bool keepsTheUsersKeys(const QByteArray &content, const QJsonObject &users)
{
    const QJsonDocument document = QJsonDocument::fromJson(content);
    if (!document.isObject())
        return false;
    const QJsonObject config = document.object();
    for (auto it = users.begin(); it != users.end(); ++it) {
        if (config.value(it.key()) != it.value())
            return false;
    }
    return true;
}

} // namespace

class TestCompanionProcesses : public QObject
{
    Q_OBJECT

private slots:
    // The program as installed, over a throwaway HOME: its own command line, and the patch home
    // it works in is the one HOME names.
    void installedProgram_data()
    {
        QTest::addColumn<QByteArray>("config"); // empty: no file
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitStatus");
        QTest::addColumn<QString>("firstLine"); // of standard output, or of standard error
        QTest::addColumn<QByteArray>("after"); // the configuration; empty: as before

        const QByteArray mine = R"({"enabled": true, "preset": "parchment", "fontFamily": "X"})";
        QTest::newRow("--version")
            << QByteArray() << QStringList { "--version" } << 0
            << QStringLiteral("corvellactl " CORVELLA_VERSION) << QByteArray();
        QTest::newRow("--help") << QByteArray() << QStringList { "--help" } << 0
                                << "Usage: corvellactl <command> [options]" << QByteArray();
        QTest::newRow("usage error") << mine << QStringList { "status", "--jsn" } << 2
                                     << "corvellactl: unknown option 'jsn'" << QByteArray();
        QTest::newRow("status: configured on, no agent")
            << mine << QStringList { "status" } << 10 << "已关闭 · 原版英文界面" << QByteArray();
        QTest::newRow("preset")
            << mine << QStringList { "preset", "--night", "claude-warm" } << 0 << QString()
            << QByteArray(R"({"enabled": true, "preset": "parchment", "fontFamily": "X",
                "darkPreset": "claude-warm"})");
    }

    void installedProgram()
    {
        QFETCH(QByteArray, config);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitStatus);
        QFETCH(QString, firstLine);
        QFETCH(QByteArray, after);

        TestPlatform world;
        if (!config.isEmpty())
            world.writeUserConfig(config);
        Program program(QStringLiteral(CORVELLACTL_PATH), arguments,
            { { "HOME", QFile::encodeName(world.home()) } },
            world.root() + QStringLiteral("/corvellactl"));
        QVERIFY(program.started());
        QCOMPARE(program.waitForEnd(runTimeoutMs), std::optional<int>(exitStatus));

        const QByteArray shown = exitStatus == 2 ? program.err() : program.out();
        QCOMPARE(QString::fromUtf8(shown).section(u'\n', 0, 0), firstLine);
        if (exitStatus == 2)
            QCOMPARE(program.out(), QByteArray());
        if (after.isEmpty())
            QCOMPARE(world.readFile(world.userConfigPath()), config);
        else
            QCOMPARE(compact(parseObject(world.readFile(world.userConfigPath()))),
                compact(parseObject(after)));
    }

    // Installed under a prefix whose name is not UTF-8, the program still finds its keeper
    // beside it: the install runs and the switch succeeds.
    void installedUnderAnyPrefix()
    {
        bool nodeFound = false;
        for (const char *node :
            { "/opt/homebrew/bin/node", "/usr/local/bin/node", "/usr/bin/node" })
            nodeFound = nodeFound || ::access(node, X_OK) == 0;
        if (!nodeFound)
            QSKIP("no Node.js where the program looks for one");

        TestPlatform world;
        namespace fs = std::filesystem;
        const fs::path root(QFile::encodeName(world.root()).toStdString());
        const fs::path prefix = root / "pfx\xff";
        const fs::path built(QFile::encodeName(QStringLiteral(CORVELLACTL_PATH)).toStdString());
        fs::create_directories(prefix / "bin");
        fs::create_directories(prefix / "libexec");
        fs::copy_file(built, prefix / "bin" / "corvellactl");
        fs::copy_file(built.parent_path().parent_path() / "libexec" / "corvella-keeper",
            prefix / "libexec" / "corvella-keeper");
        // Started through a name that is text: the program finds its own folder's real name.
        fs::create_directory_symlink(prefix, root / "prefix");
        world.writeFile(world.patchHome() + QStringLiteral("/install.mjs"),
            "import { writeFileSync } from 'node:fs';\n"
            "writeFileSync(process.env.HOME + '/installed', process.argv[2]);\n");

        Program program(world.root() + QStringLiteral("/prefix/bin/corvellactl"), { "on" },
            { { "HOME", QFile::encodeName(world.home()) } },
            world.root() + QStringLiteral("/corvellactl"));
        QVERIFY(program.started());
        QCOMPARE(program.waitForEnd(runTimeoutMs), std::optional<int>(0));
        QCOMPARE(
            world.readFile(world.home() + QStringLiteral("/installed")), QByteArray("install"));
    }

    // Results that cannot be written (a full disk, a reader gone) end with 1 and say so on
    // standard error, rather than with the command's own status and no word, or with SIGPIPE.
    void unwritableStandardOutput_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("closedPipe"); // else /dev/full

        for (const QStringList &arguments :
            { QStringList { "status" }, QStringList { "status", "--json" },
                QStringList { "--help" }, QStringList { "--version" } }) {
            QTest::addRow("%s > /dev/full", qPrintable(arguments.join(u' '))) << arguments << false;
        }
        QTest::newRow("--help | (gone)") << QStringList { "--help" } << true;
        QTest::newRow("status --json | (gone)") << QStringList { "status", "--json" } << true;
    }

    void unwritableStandardOutput()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, closedPipe);

        TestPlatform world;
        Start start;
        int pipeEnds[2] = { -1, -1 };
        const auto closeWriteEnd = qScopeGuard([&pipeEnds] {
            if (pipeEnds[1] >= 0)
                ::close(pipeEnds[1]);
        });
        if (closedPipe) {
            QCOMPARE(::pipe(pipeEnds), 0);
            ::fcntl(pipeEnds[1], F_SETFD, FD_CLOEXEC);
            ::close(pipeEnds[0]);
            start.outputFd = pipeEnds[1];
        } else {
            if (!QFile::exists(QStringLiteral("/dev/full")))
                QSKIP("no /dev/full on this system");
            start.outputPath = QStringLiteral("/dev/full");
        }
        Program program(QStringLiteral(CORVELLACTL_PATH), arguments,
            { { "HOME", QFile::encodeName(world.home()) } },
            world.root() + QStringLiteral("/corvellactl"), start);
        QVERIFY(program.started());
        QCOMPARE(program.endStatus(runTimeoutMs), 1);
        QCOMPARE(linesOf(program.err()),
            QStringList { QStringLiteral("corvellactl: cannot write to standard output: ")
                + QString::fromLocal8Bit(std::strerror(closedPipe ? EPIPE : ENOSPC)) });
    }

    // Interrupted during on or off (Ctrl-C reaches the program's whole process group, as it does
    // a shell's job), the program says that the run goes on and leaves at once, with 128 and the
    // signal's number, while the run, held by its keeper, reaches its end without it.
    void interruptedSwitch_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<int>("signal");
        QTest::newRow("on, Ctrl-C") << true << int(SIGINT);
        QTest::newRow("on, SIGTERM") << true << int(SIGTERM);
        QTest::newRow("off, SIGHUP") << false << int(SIGHUP);
        QTest::newRow("off, Ctrl-C") << false << int(SIGINT);
    }

    void interruptedSwitch()
    {
        QFETCH(bool, on);
        QFETCH(int, signal);

        TestPlatform world;
        FakeNode node(world);
        node.manageAgent(world.plistPath());
        world.installFakeLaunchctl();
        world.writeFile(world.patchHome() + QStringLiteral("/install.mjs"), "// the patch\n");
        world.writeUserConfig(on ? R"({"enabled": false})" : R"({"enabled": true})");
        if (!on)
            world.writePlist();
        const QString verb = on ? QStringLiteral("install") : QStringLiteral("uninstall");
        node.hold(verb);

        Program program(QStringLiteral(CORVELLACTL_STANDIN_PATH),
            { on ? QStringLiteral("on") : QStringLiteral("off") }, standInVariables(world, node),
            world.root() + QStringLiteral("/corvellactl"), Start { {}, -1, true });
        QVERIFY(program.started());
        WAIT_FOR_COMPARE(node.runsWith(verb).size(), 1, runTimeoutMs);
        QCOMPARE(::kill(-program.pid(), signal), 0);

        QCOMPARE(program.endStatus(runTimeoutMs), 128 + signal);
        QCOMPARE(linesOf(program.err()),
            QStringList({ on ? Texts::enabling : Texts::disabling,
                QStringLiteral("corvellactl: interrupted; the %1 goes on in the background and "
                               "ends by itself")
                    .arg(verb) }));
        // Left while the run was still held...
        QCOMPARE(node.finished(), QStringList());
        // ... which then ends as it would have.
        node.release(verb);
        WAIT_FOR_COMPARE(node.finished(), QStringList { verb }, runTimeoutMs);
        WAIT_FOR_COMPARE(QFile::exists(world.plistPath()), on, runTimeoutMs);
    }

    // Interrupted while it still waits for a run under way elsewhere, the program has started
    // nothing, and says so.
    void interruptedWhileWaitingForARunElsewhere()
    {
        TestPlatform world;
        FakeNode node(world);
        node.manageAgent(world.plistPath());
        world.installFakeLaunchctl();
        world.writeFile(world.patchHome() + QStringLiteral("/install.mjs"), "// the patch\n");
        world.writeUserConfig(R"({"enabled": false})");
        std::variant<RunLock, RunKind> taken
            = RunLock::tryTake(world.patchHome(), RunKind::disabling);
        QVERIFY(std::holds_alternative<RunLock>(taken));
        const RunLock elsewhere = std::get<RunLock>(std::move(taken));

        Program program(QStringLiteral(CORVELLACTL_STANDIN_PATH), { QStringLiteral("on") },
            standInVariables(world, node), world.root() + QStringLiteral("/corvellactl"),
            Start { {}, -1, true });
        QVERIFY(program.started());
        const QString waiting
            = QStringLiteral("corvellactl: waiting for the uninstall under way elsewhere to end");
        WAIT_FOR_COMPARE(linesOf(program.err()), QStringList { waiting }, runTimeoutMs);
        QCOMPARE(::kill(-program.pid(), SIGINT), 0);

        QCOMPARE(program.endStatus(runTimeoutMs), 130);
        QCOMPARE(linesOf(program.err()),
            QStringList({ waiting,
                QStringLiteral("corvellactl: interrupted; the install was not started") }));
        QCOMPARE(node.runs(), QList<QStringList>());
        QCOMPARE(world.readFile(world.userConfigPath()), QByteArray(R"({"enabled": false})"));
    }

    // An edit of the configuration that another process holds for longer than an edit waits
    // fails, and the error line says who is in the way; nothing is written and nothing runs.
    // The other process is this one, holding the lock as a window in the middle of an edit does.
    void configurationHeldByAnotherProcess_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("progress"); // before the error line

        QTest::newRow("preset") << QStringList { "preset", "--night", "claude-warm" }
                                << QStringList();
        QTest::newRow("on") << QStringList { "on" } << QStringList { Texts::enabling, Texts::off };
    }

    void configurationHeldByAnotherProcess()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, progress);

        TestPlatform world;
        FakeNode node(world);
        world.installFakeLaunchctl();
        world.writeFile(world.patchHome() + QStringLiteral("/install.mjs"), "// the patch\n");
        const QByteArray before = R"({"enabled": false, "preset": "parchment", "fontFamily": "X"})";
        world.writeUserConfig(before);

        const int held = ::open(QFile::encodeName(world.patchHome() + QStringLiteral("/user")),
            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(held >= 0);
        const auto letGo = qScopeGuard([held] { ::close(held); });
        QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);

        Program program(QStringLiteral(CORVELLACTL_STANDIN_PATH), arguments,
            standInVariables(world, node), world.root() + QStringLiteral("/corvellactl"));
        QVERIFY(program.started());
        QCOMPARE(program.endStatus(runTimeoutMs), 1);
        QCOMPARE(linesOf(program.err()),
            progress
                + QStringList { QStringLiteral("无法写入配置文件 “%1”: 另一个 Corvella "
                                               "进程正占用该配置文件")
                                    .arg(world.userConfigPath()) });
        QCOMPARE(world.readFile(world.userConfigPath()), before);
        QCOMPARE(node.runs(), QList<QStringList>());
    }

    // A window and corvellactl at work on one patch home at once: the window switching on and
    // off and picking presets, corvellactl in another process switching on, picking and
    // switching off, round after round. Every command succeeds, the file is one whole object
    // with the user's keys at every look, and once both are done the window's last choices are
    // what it holds.
    void windowAndCompanionAtOnce()
    {
        TestPlatform world;
        QVERIFY(world.isValid());
        FakeNode node(world);
        node.manageAgent(world.plistPath());
        world.installFakeLaunchctl();
        world.writeFile(world.patchHome() + QStringLiteral("/install.mjs"), "// the patch\n");
        const QJsonObject users { { "fontFamily", "Sarasa Mono SC" },
            { "editor", QJsonObject { { "fontSize", 15 }, { "wordWrap", "on" } } } };
        QJsonObject start = users;
        start.insert("enabled", false);
        world.writeUserConfig(QJsonDocument(start).toJson());

        constexpr int rounds = 8;
        const QString script
            = QStringLiteral("i=0\n"
                             "while [ $i -lt %1 ]; do\n"
                             "    i=$((i + 1))\n"
                             "    \"$CTL\" on || exit 1\n"
                             "    \"$CTL\" preset --day parchment --night claude-warm || exit 2\n"
                             "    \"$CTL\" preset --night onyx || exit 3\n"
                             "    \"$CTL\" off || exit 4\n"
                             "done")
                  .arg(rounds);
        std::map<QByteArray, QByteArray> variables = standInVariables(world, node);
        variables.emplace("CTL", QByteArray(CORVELLACTL_STANDIN_PATH));
        Program companion(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), script }, variables,
            world.root() + QStringLiteral("/companion"));
        QVERIFY(companion.started());

        QString firstDamage;
        // Read as Corvella reads it: the file is written in place, and a reader that bypassed the
        // configuration's lock could meet a write of the program's halfway through its bytes.
        const PatchHome reader(world.platform());
        const auto look = [&](const char *when) {
            const QByteArray content = QJsonDocument(reader.readUserConfig()).toJson();
            if (firstDamage.isEmpty() && !keepsTheUsersKeys(content, users))
                firstDamage
                    = QLatin1String(when) + QStringLiteral(": ") + QString::fromUtf8(content);
        };
        const auto days = Presets::allCases<DayPreset>();
        const auto nights = Presets::allCases<NightPreset>();
        int windowRounds = 0;
        qsizetype windowRuns = 0;
        {
            PatchController window(world.platform());
            // A window's switch that meets the program's run under way shows that run instead of
            // adding its own: only the switches that ran end with runFinished.
            QSignalSpy windowRunsFinished(&window, &PatchController::runFinished);
            while (!companion.ended() || windowRounds == 0) {
                window.toggleEnabled(windowRounds % 2 == 0);
                window.applyPresets(days[std::size_t(windowRounds) % days.size()],
                    nights[std::size_t(windowRounds) % nights.size()]);
                look("a pick during a run");
                QVERIFY2(QTest::qWaitFor(
                             [&] {
                                 look("during a run");
                                 return !window.isBusy();
                             },
                             Waits::scaled(runTimeoutMs)),
                    "the window's run did not end");
                QCOMPARE(window.errorText(), QString());
                ++windowRounds;
            }
            QVERIFY2(companion.ended() == std::optional<int>(0), companion.err().constData());

            window.toggleEnabled(false);
            WAIT_FOR_COMPARE(window.isBusy(), false, runTimeoutMs);
            window.applyPresets(DayPreset::claudeWhite, NightPreset::claudeWarm);
            windowRuns = windowRunsFinished.size();
        }
        WAIT_UNTIL_NO_BACKGROUND_WORK(runTimeoutMs);
        look("at the end");
        QVERIFY2(firstDamage.isEmpty(), qPrintable(firstDamage));
        QJsonObject expected = users;
        expected.insert("enabled", false);
        expected.insert("preset", "claude-desktop");
        expected.insert("darkPreset", "claude-warm");
        QCOMPARE(compact(parseObject(world.readFile(world.userConfigPath()))), compact(expected));
        // Every run of both reached the patch: the program's on and off each round (it waits for a
        // run under way rather than dropping its own), and every switch of the window's that ran,
        // the last one among them.
        QVERIFY(windowRuns >= 1 && windowRuns <= windowRounds + 1);
        QCOMPARE(node.runs().size(), 2 * rounds + windowRuns);
        QCOMPARE(QDir(world.patchHome() + QStringLiteral("/user"))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList { QStringLiteral("config.json") });
    }
};

QTEST_GUILESS_MAIN(TestCompanionProcesses)
#include "tst_companion_processes.moc"
