// SPDX-License-Identifier: MIT
// corvellactl as a process of its own: the installed program over a throwaway HOME, and the
// program over a throwaway platform (corvellactl-standin) switching and picking presets while a
// window's controller in this process does the same, on one patch home.
#include "Background.h"
#include "FakeNode.h"
#include "PatchController.h"
#include "TestPlatform.h"
#include "Waits.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <map>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

// A program started with this process's environment and the given variables set, its standard
// output and error going to files. Killed, if still running, when it goes out of scope.
class Program
{
public:
    Program(const QString &path, const QStringList &arguments,
        const std::map<QByteArray, QByteArray> &variables, const QString &outputStem)
        : m_out(outputStem + QStringLiteral(".out"))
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
        posix_spawn_file_actions_addopen(
            &actions, STDOUT_FILENO, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(
            &actions, STDERR_FILENO, err.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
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

    [[nodiscard]] QByteArray out() const { return TestPlatform::readFile(m_out); }
    [[nodiscard]] QByteArray err() const { return TestPlatform::readFile(m_err); }

private:
    QString m_out;
    QString m_err;
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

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
                                     << "corvellactl: Unknown option 'jsn'." << QByteArray();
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
        Program companion(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), script },
            { { "HOME", QFile::encodeName(world.home()) },
                { "CTL", QByteArray(CORVELLACTL_STANDIN_PATH) },
                { "CORVELLA_STANDIN_RESOURCES", QFile::encodeName(world.resources()) },
                { "CORVELLA_STANDIN_LAUNCHCTL", QFile::encodeName(world.launchctl()) },
                { "CORVELLA_STANDIN_NODE", QFile::encodeName(node.systemPath()) },
                { "CORVELLA_STANDIN_LOG", QFile::encodeName(world.logFile()) } },
            world.root() + QStringLiteral("/companion"));
        QVERIFY(companion.started());

        QString firstDamage;
        const auto look = [&](const char *when) {
            const QByteArray content = world.readFile(world.userConfigPath());
            if (firstDamage.isEmpty() && !keepsTheUsersKeys(content, users))
                firstDamage
                    = QLatin1String(when) + QStringLiteral(": ") + QString::fromUtf8(content);
        };
        const auto days = Presets::allCases<DayPreset>();
        const auto nights = Presets::allCases<NightPreset>();
        int windowRounds = 0;
        {
            PatchController window(world.platform());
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
        }
        WAIT_UNTIL_NO_BACKGROUND_WORK(runTimeoutMs);
        look("at the end");
        QVERIFY2(firstDamage.isEmpty(), qPrintable(firstDamage));
        QJsonObject expected = users;
        expected.insert("enabled", false);
        expected.insert("preset", "claude-desktop");
        expected.insert("darkPreset", "claude-warm");
        QCOMPARE(compact(parseObject(world.readFile(world.userConfigPath()))), compact(expected));
        // Every run of both reached the patch: the program's on and off each round, the window's
        // switch each round and at the end.
        QCOMPARE(node.runs().size(), 2 * rounds + windowRounds + 1);
        QCOMPARE(QDir(world.patchHome() + QStringLiteral("/user"))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList { QStringLiteral("config.json") });
    }
};

QTEST_GUILESS_MAIN(TestCompanionProcesses)
#include "tst_companion_processes.moc"
