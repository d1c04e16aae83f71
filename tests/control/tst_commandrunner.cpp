// SPDX-License-Identifier: MIT
#include "CommandRunner.h"
#include "KeptRun.h"
#include "ProcessProbes.h"
#include "RunLock.h"
#include "ScopedEnvironment.h"
#include "TestPlatform.h"
#include "Texts.h"
#include "Waits.h"
#include "platform/FilePlacement.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTest>
#include <QUtf8StringView>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <unistd.h>
#include <variant>
#include <vector>

#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>

using namespace std::chrono_literals;

namespace {

const QString expectedSearchPath
    = QStringLiteral("/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");

// One log record cut in two: the time stamp it carries, and everything after "] ".
struct Record
{
    QDateTime stamp;
    QString rest;
};

std::optional<Record> parseRecord(const QByteArray &log)
{
    static const QRegularExpression shape(
        QStringLiteral("^\\[(\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}) \\+0000\\] (.*)$"),
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = shape.match(QString::fromUtf8(log));
    if (!match.hasMatch())
        return std::nullopt;
    QDateTime stamp
        = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    stamp.setTimeSpec(Qt::UTC);
    return Record { stamp, match.captured(2) };
}

// Makes the file the process's standard input for the length of a scope.
class StandardInputOverride
{
public:
    explicit StandardInputOverride(const QString &path)
        : m_saved(::dup(STDIN_FILENO))
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            m_ok = ::dup2(fd, STDIN_FILENO) == STDIN_FILENO;
            ::close(fd);
        }
    }
    ~StandardInputOverride()
    {
        if (m_saved >= 0) {
            ::dup2(m_saved, STDIN_FILENO);
            ::close(m_saved);
        }
    }
    StandardInputOverride(const StandardInputOverride &) = delete;
    StandardInputOverride &operator=(const StandardInputOverride &) = delete;

    [[nodiscard]] bool ok() const { return m_ok && m_saved >= 0; }

private:
    int m_saved;
    bool m_ok = false;
};

// Kills, at the end of a scope, the process whose id the file names once it is there.
class KillOnExit
{
public:
    explicit KillOnExit(QString pidFile)
        : m_pidFile(std::move(pidFile))
    { }
    ~KillOnExit()
    {
        bool ok = false;
        const pid_t pid = TestPlatform::readFile(m_pidFile).trimmed().toInt(&ok);
        if (ok && pid > 1)
            ::kill(pid, SIGKILL);
    }
    KillOnExit(const KillOnExit &) = delete;
    KillOnExit &operator=(const KillOnExit &) = delete;

private:
    QString m_pidFile;
};

// Ends, after a grace period or at the end of a scope, every process the file names: a run the
// code under test fails to end cannot keep the test waiting for ever.
class Watchdog
{
public:
    Watchdog(QString pidFile, std::chrono::milliseconds grace)
        : m_pidFile(std::move(pidFile))
        , m_thread([this, grace] {
            std::unique_lock lock(m_mutex);
            m_wake.wait_for(lock, grace, [this] { return m_done; });
            lock.unlock();
            killAll();
        })
    { }
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

private:
    void killAll() const
    {
        for (const pid_t pid : ProcessProbes::pidsIn(m_pidFile))
            ::kill(pid, SIGKILL);
    }

    QString m_pidFile;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::thread m_thread;
};

// Whether the platform makes files without a name in the folder.
bool unnamedFilesIn(const QString &folder)
{
    const int fd = openUnnamedFile(QFile::encodeName(folder).constData(), S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

QStringList entriesStartingWith(const QString &directory, const QString &prefix)
{
    return QDir(directory).entryList({ prefix + u'*' },
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TestCommandRunner : public QObject
{
    Q_OBJECT

private slots:
    void exitCodeAndOutput_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");

        QTest::newRow("word and status 3") << "echo boom; exit 3" << 3 << "boom";
        QTest::newRow("silent success") << "exit 0" << 0 << "";
        QTest::newRow("status 255") << "echo high; exit 255" << 255 << "high";
        QTest::newRow("status 137 by exit, not a signal") << "exit 137" << 137 << "";
        QTest::newRow("only blanks and newlines") << "printf '  \\n\\t \\n\\n'" << 0 << "";
        QTest::newRow("word on standard error") << "printf '  \\n word \\n\\n' >&2" << 0 << "word";
        QTest::newRow("inner lines and blanks kept")
            << "printf '\\n a  b\\n\\n\\tc \\n'" << 0 << "a  b\n\n\tc";
        // U+3000 ideographic space, U+00A0 no-break space, U+2028 line separator at the ends;
        // U+3000 inside stays.
        QTest::newRow("unicode white space at the ends")
            << "printf '\\343\\200\\200\\302\\240 中\\343\\200\\200文 \\342\\200\\250\\n'" << 0
            << QStringLiteral("中\u3000文");
        QTest::newRow("not utf-8 with success") << "printf 'ok \\377\\376 ok'" << 0 << "";
        QTest::newRow("not utf-8 with failure") << "printf '\\300\\257'; exit 4" << 4 << "";
        QTest::newRow("more than a pipe holds")
            << "head -c 300000 /dev/zero | tr '\\000' x; echo; echo end; exit 6" << 6
            << QString(300000, u'x') + QStringLiteral("\nend");
    }

    void exitCodeAndOutput()
    {
        QFETCH(QString, body);
        QFETCH(int, exitCode);
        QFETCH(QString, output);

        TestPlatform world;
        QVERIFY(world.isValid());
        const QString script = world.writeScript(world.bin() + "/child", body);
        const CommandResult result = runInThisProcess(script, {}, world.logFile());
        QCOMPARE(result.exitCode, exitCode);
        QCOMPARE(result.output, output);
    }

    // The runner's core (shared with the keeper, which has no Qt) decodes and trims a child's
    // output itself: it must take what Qt takes, and trim what QString::trimmed trims. Each code
    // point from U+0000 to U+3100, and the surrogates and limits, alone and around a letter; then
    // byte strings from a fixed seed, weighted towards UTF-8's lead and continuation bytes.
    void decodingAgreesWithQt()
    {
        const auto qtDecoded = [](const QByteArray &bytes) {
            return QUtf8StringView(bytes).isValidUtf8() ? QString::fromUtf8(bytes).trimmed()
                                                        : QString();
        };
        const auto coreDecoded = [](const QByteArray &bytes) {
            const std::string_view decoded = Runner::decodedOutput(
                std::string_view(bytes.constData(), std::size_t(bytes.size())));
            return QString::fromUtf8(decoded.data(), qsizetype(decoded.size()));
        };
        const auto agree = [&](const QByteArray &bytes) {
            const bool valid = Runner::isValidUtf8(
                std::string_view(bytes.constData(), std::size_t(bytes.size())));
            if (valid != QUtf8StringView(bytes).isValidUtf8())
                return false;
            return coreDecoded(bytes) == qtDecoded(bytes);
        };
        for (char32_t c = 0; c < 0x3100; ++c) {
            const QByteArray character = QString::fromUcs4(&c, 1).toUtf8();
            for (const QByteArray &bytes : { character, character + "a" + character,
                     "a" + character + character, character + character + "a" }) {
                QVERIFY2(agree(bytes), qPrintable(QString::number(uint(c), 16)));
            }
        }
        const QList<QByteArray> edges { "\xed\x9f\xbf", "\xed\xa0\x80", "\xed\xbf\xbf",
            "\xee\x80\x80", "\xf4\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xc0\xaf", "\xc1\xbf",
            "\xe0\x80\xaf", "\xf0\x80\x80\xaf", "\xf8\x88\x80\x80\x80", "\xe3\x80", "\x80",
            "\xe3\x80\x80\x80", "\xef\xbb\xbf", "\xef\xbf\xbe", "\xef\xbf\xbf" };
        for (const QByteArray &edge : edges)
            QVERIFY2(agree(edge) && agree(" x" + edge + "\xe3\x80\x80"), edge.toHex().constData());
        std::mt19937 random(20261214);
        const char alphabet[] = "\x20\x09\x0a\x61\x80\x85\xa0\xbf\xc2\xdf\xe0\xe2\xe3\xed\xef"
                                "\xf0\xf4\xf5\xff\x00";
        std::uniform_int_distribution<int> length(0, 12);
        std::uniform_int_distribution<int> pick(0, int(sizeof alphabet) - 1);
        for (int round = 0; round < 200000; ++round) {
            QByteArray bytes;
            for (int i = length(random); i > 0; --i)
                bytes.append(alphabet[pick(random)]);
            QVERIFY2(agree(bytes), bytes.toHex().constData());
        }
    }

    void childKilledBySignal_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGKILL") << int(SIGKILL);
        QTest::newRow("SIGUSR1") << int(SIGUSR1);
    }

    void childKilledBySignal()
    {
        QFETCH(int, signal);

        TestPlatform world;
        const QString script = world.writeScript(world.bin() + "/victim",
            QStringLiteral("echo before; kill -%1 $$; echo after").arg(signal));
        const CommandResult result = runInThisProcess(script, {}, world.logFile());
        QCOMPARE(result.exitCode, signal);
        QCOMPARE(result.output, QStringLiteral("before"));

        const auto record = parseRecord(TestPlatform::readFile(world.logFile()));
        QVERIFY(record);
        QCOMPARE(record->rest, script + QStringLiteral("  -> exit %1\nbefore\n").arg(signal));
    }

    void launchFailure_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing path") << "missing";
        QTest::newRow("not executable") << "plain file";
        QTest::newRow("a directory") << "directory";
    }

    // Nothing runs, nothing is logged, and a log already there stays as it was.
    void launchFailure()
    {
        QFETCH(QString, kind);

        TestPlatform world;
        const QString marker = world.root() + "/ran";
        QString path = world.bin() + "/absent";
        if (kind == "plain file") {
            path = world.writeFile(world.bin() + "/script",
                QStringLiteral("#!/bin/sh\ntouch '%1'\n").arg(marker).toUtf8());
        } else if (kind == "directory") {
            path = world.bin();
        }
        world.writeFile(world.logFile(), "earlier record\n");

        const CommandResult result = runInThisProcess(path, { "arg" }, world.logFile());
        QCOMPARE(result.exitCode, -1);
        QVERIFY2(!result.output.trimmed().isEmpty(), qPrintable(result.output));
        QVERIFY(!QFileInfo::exists(marker));
        QCOMPARE(TestPlatform::readFile(world.logFile()), QByteArray("earlier record\n"));
    }

    void launchFailureWritesNoLog()
    {
        TestPlatform world;
        const CommandResult result = runInThisProcess(world.bin() + "/absent", {}, world.logFile());
        QCOMPARE(result.exitCode, -1);
        QVERIFY(!QFileInfo::exists(world.logFile()));
        QCOMPARE(entriesStartingWith(world.root(), "corvella.log"), QStringList());
    }

    void standardErrorAndOutputMergedInOrder()
    {
        TestPlatform world;
        const QString script = world.writeScript(
            world.bin() + "/both", "echo one; echo two >&2; echo three; echo four >&2; echo five");
        const CommandResult result = runInThisProcess(script, {}, world.logFile());
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.output, QStringLiteral("one\ntwo\nthree\nfour\nfive"));
    }

    // No shell: every argument arrives whole and literal, and the record lists them unquoted.
    void argumentsArriveAsPassed()
    {
        TestPlatform world;
        const QString script = world.writeScript(world.bin() + "/args",
            "echo \"$#\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; exit 2");
        const QStringList args { "two words", "*", "$HOME", "a\"b", "" };
        const CommandResult result = runInThisProcess(script, args, world.logFile());
        QCOMPARE(result.exitCode, 2);
        QCOMPARE(result.output, QStringLiteral("5\n[two words]\n[*]\n[$HOME]\n[a\"b]\n[]"));

        const auto record = parseRecord(TestPlatform::readFile(world.logFile()));
        QVERIFY(record);
        QCOMPARE(
            record->rest, script + " two words * $HOME a\"b  -> exit 2\n" + result.output + '\n');
    }

    void emptyArgumentList()
    {
        TestPlatform world;
        const QString script = world.writeScript(world.bin() + "/count", "echo \"$#\"; exit 5");
        const CommandResult result = runInThisProcess(script, {}, world.logFile());
        QCOMPARE(result.exitCode, 5);
        QCOMPARE(result.output, QStringLiteral("0"));

        const auto record = parseRecord(TestPlatform::readFile(world.logFile()));
        QVERIFY(record);
        QCOMPARE(record->rest, script + "  -> exit 5\n0\n");
    }

    void childEnvironment_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("parentPath");
        QTest::newRow("parent has another PATH")
            << std::optional<QByteArray>("/nowhere:/elsewhere");
        QTest::newRow("parent has no PATH") << std::optional<QByteArray>();
        QTest::newRow("parent has the same PATH") << std::optional(expectedSearchPath.toUtf8());
    }

    void childEnvironment()
    {
        QFETCH(std::optional<QByteArray>, parentPath);

        TestPlatform world;
        const QString script = world.writeScript(world.bin() + "/env",
            "printf '%s\\n' \"$PATH\" \"$CORVELLA_PROBE\"; /usr/bin/env | /bin/grep -c '^PATH='");
        const ScopedEnvironment path("PATH", parentPath);
        const ScopedEnvironment probe("CORVELLA_PROBE", QByteArray(" kept as is = 1 "));
        const CommandResult result = runInThisProcess(script, {}, world.logFile());
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.output, expectedSearchPath + QStringLiteral("\n kept as is = 1 \n1"));
    }

    void successLeavesLogAsItWas_data()
    {
        QTest::addColumn<bool>("logExists");
        QTest::newRow("no log") << false;
        QTest::newRow("earlier record") << true;
    }

    void successLeavesLogAsItWas()
    {
        QFETCH(bool, logExists);

        TestPlatform world;
        const QByteArray earlier = "[2025-03-01 09:05:07 +0000] /bin/x  -> exit 1\nold\n";
        if (logExists)
            world.writeFile(world.logFile(), earlier);
        const QString script = world.writeScript(world.bin() + "/fine", "echo fine");
        const CommandResult result = runInThisProcess(script, {}, world.logFile());
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.output, QStringLiteral("fine"));
        QCOMPARE(QFileInfo::exists(world.logFile()), logExists);
        if (logExists)
            QCOMPARE(TestPlatform::readFile(world.logFile()), earlier);
    }

    void logHoldsOnlyTheLatestFailure()
    {
        TestPlatform world;
        const QString first = world.writeScript(world.bin() + "/first", "echo first; exit 1");
        const QString second
            = world.writeScript(world.bin() + "/second", "echo ' second '; exit 2");
        QCOMPARE(runInThisProcess(first, { "a" }, world.logFile()).exitCode, 1);
        QCOMPARE(runInThisProcess(second, { "b", "c" }, world.logFile()).exitCode, 2);

        const auto record = parseRecord(TestPlatform::readFile(world.logFile()));
        QVERIFY(record);
        QCOMPARE(record->rest, second + " b c -> exit 2\nsecond\n");
        QCOMPARE(entriesStartingWith(world.root(), "corvella.log"), QStringList { "corvella.log" });
    }

    // The stamp is the time of the run in UTC, whatever the local time zone.
    void recordStampIsUtc()
    {
        TestPlatform world;
        const QString script = world.writeScript(world.bin() + "/boom", "echo boom; exit 3");
        const ScopedEnvironment zone("TZ", QByteArray("CST-8"));
        // The stamp has whole seconds only.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        const CommandResult result = runInThisProcess(script, {}, world.logFile());
        const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
        QCOMPARE(result.exitCode, 3);

        const QByteArray log = TestPlatform::readFile(world.logFile());
        const auto record = parseRecord(log);
        QVERIFY2(record, log.constData());
        QCOMPARE(record->rest, script + "  -> exit 3\nboom\n");
        QVERIFY(record->stamp.isValid());
        QVERIFY2(record->stamp >= before && record->stamp <= after, log.constData());
    }

    void linkAtLogPathIsReplacedNotFollowed_data()
    {
        QTest::addColumn<bool>("targetExists");
        QTest::newRow("link to a file") << true;
        QTest::newRow("dangling link") << false;
    }

    void linkAtLogPathIsReplacedNotFollowed()
    {
        QFETCH(bool, targetExists);

        TestPlatform world;
        const QString target = world.root() + "/precious";
        if (targetExists)
            world.writeFile(target, "keep me\n");
        QVERIFY(QFile::link(target, world.logFile()));

        const QString script = world.writeScript(world.bin() + "/boom", "echo boom; exit 3");
        QCOMPARE(runInThisProcess(script, {}, world.logFile()).exitCode, 3);

        const QFileInfo log(world.logFile());
        QVERIFY(!log.isSymLink());
        QVERIFY(log.isFile());
        const auto record = parseRecord(TestPlatform::readFile(world.logFile()));
        QVERIFY(record);
        QCOMPARE(record->rest, script + "  -> exit 3\nboom\n");
        QCOMPARE(QFileInfo::exists(target), targetExists);
        if (targetExists)
            QCOMPARE(TestPlatform::readFile(target), QByteArray("keep me\n"));
        QCOMPARE(entriesStartingWith(world.root(), "corvella.log"), QStringList { "corvella.log" });
    }

    // A log that cannot be written changes nothing in the result and leaves no debris.
    void unwritableLogIsIgnored_data()
    {
        QTest::addColumn<QString>("logPath");
        QTest::newRow("directory at the log path") << "corvella.log";
        QTest::newRow("missing directory") << "missing/corvella.log";
    }

    void unwritableLogIsIgnored()
    {
        QFETCH(QString, logPath);

        TestPlatform world;
        const QString log = world.root() + u'/' + logPath;
        if (logPath == "corvella.log")
            QVERIFY(QDir().mkpath(log));
        const QString script = world.writeScript(world.bin() + "/boom", "echo boom; exit 3");
        const CommandResult result = runInThisProcess(script, {}, log);
        QCOMPARE(result.exitCode, 3);
        QCOMPARE(result.output, QStringLiteral("boom"));

        const QString directory = QFileInfo(log).absolutePath();
        QCOMPARE(entriesStartingWith(directory, QFileInfo(log).fileName()),
            QFileInfo(log).isDir() ? QStringList { "corvella.log" } : QStringList());
        if (QFileInfo(log).isDir())
            QCOMPARE(QDir(log).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // Failing runs that end together: the log holds one whole record, never a mix of several.
    void concurrentFailuresLeaveOneWholeRecord()
    {
        TestPlatform world;
        const QString script = world.writeScript(world.bin() + "/loud",
            "i=0; while [ $i -lt 200 ]; do printf '%s' \"$1\"; i=$((i+1)); done; exit 7");

        constexpr int threads = 4;
        constexpr int runsEach = 8;
        std::vector<std::thread> workers;
        QList<int> failures(threads, 0);
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                const QString letter(QChar(u'a' + t));
                for (int i = 0; i < runsEach; ++i) {
                    const CommandResult result
                        = runInThisProcess(script, { letter }, world.logFile());
                    if (result.exitCode != 7 || result.output != QString(200, letter[0]))
                        ++failures[t];
                }
            });
        }
        for (std::thread &worker : workers)
            worker.join();
        QCOMPARE(failures, QList<int>(threads, 0));

        const auto record = parseRecord(TestPlatform::readFile(world.logFile()));
        QVERIFY(record);
        static const QRegularExpression whole(QStringLiteral("^(.*) ([a-d]) -> exit 7\\n(.*)\\n$"),
            QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch match = whole.match(record->rest);
        QVERIFY2(match.hasMatch(), qPrintable(record->rest));
        QCOMPARE(match.captured(1), script);
        QCOMPARE(match.captured(3), QString(200, match.captured(2).at(0)));
        QCOMPARE(entriesStartingWith(world.root(), "corvella.log"), QStringList { "corvella.log" });
    }

    // Past its deadline a child is ended with everything in its process group, stopped or not;
    // the record says so. A child that ends in time is not touched.
    void deadline_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("timedOut");
        QTest::addColumn<int>("exitCode");

        QTest::newRow("ends in time") << "echo started; exit 4" << false << 4;
        QTest::newRow("sleeps with a child of its own")
            << "sleep 60 & echo $! >> \"$PIDS\"; echo started; wait" << true << int(SIGKILL);
        QTest::newRow("stops itself") << "echo started; kill -STOP $$" << true << int(SIGKILL);
        // Into the process group of its parent, this test: a kill of its own group misses it.
        QTest::newRow("leaves its process group")
            << "exec perl -e '$| = 1; setpgrp(0, getpgrp(getppid())) or die \"setpgrp: $!\"; "
               "print \"started\\n\"; sleep 60'"
            << true << int(SIGKILL);
    }

    void deadline()
    {
        QFETCH(QString, body);
        QFETCH(bool, timedOut);
        QFETCH(int, exitCode);

        TestPlatform world;
        const QString pids = world.root() + "/pids";
        const QString script = world.writeScript(world.bin() + "/stuck",
            QStringLiteral("PIDS='%1'; echo $$ >> \"$PIDS\"\n").arg(pids) + body);
        const Watchdog watchdog(pids, 15s);

        QElapsedTimer clock;
        clock.start();
        const CommandResult result = runInThisProcess(script, { "doctor" }, world.logFile(), 300ms);
        const qint64 elapsed = clock.elapsed();
        QVERIFY2(elapsed < 10000, qPrintable(QString::number(elapsed)));
        QCOMPARE(result.timedOut, timedOut);
        QCOMPARE(result.exitCode, exitCode);
        QCOMPARE(result.output, QStringLiteral("started"));
        QCOMPARE(result.outputCut, false);
        QVERIFY(!ProcessProbes::pidsIn(pids).isEmpty());
        for (const pid_t pid : ProcessProbes::pidsIn(pids))
            WAIT_FOR_VERIFY2(ProcessProbes::ended(pid), qPrintable(QString::number(pid)), 5000);

        const auto record = parseRecord(TestPlatform::readFile(world.logFile()));
        QVERIFY(record);
        QString expected = script + QStringLiteral(" doctor -> exit %1\nstarted\n").arg(exitCode);
        if (timedOut)
            expected += "[ended: still running after its time limit of 300 ms]\n";
        QCOMPARE(record->rest, expected);
    }

    // The application that started a doctor may end while the doctor is stopped: the doctor
    // must not stay behind, stopped for ever, however the application's session is shaped. Where
    // the process that adopts orphans shares the application's session (a container's first
    // process, or a desktop's session manager that reaps), the kernel never treats the doctor's
    // group as orphaned and never wakes it.
    void stoppedChildEndsWithTheApplication_data()
    {
        QTest::addColumn<bool>("reaperSharesTheSession");
        QTest::newRow("orphans adopted outside the session") << false;
#ifdef __linux__
        // Made here with the test as the "child subreaper" that adopts orphans: Linux only.
        QTest::newRow("orphans adopted inside the session") << true;
#endif
    }

    void stoppedChildEndsWithTheApplication()
    {
        QFETCH(bool, reaperSharesTheSession);

        TestPlatform world;
        const QString pids = world.root() + "/pids";
        const QString script = world.writeScript(world.bin() + "/doctor",
            QStringLiteral("echo $$ >> '%1'; echo $PPID >> '%1'; kill -STOP $$").arg(pids));
        const Watchdog watchdog(pids, 30s);
        // The record of the last real failure: a check ended because its application went away
        // says nothing about the doctor, and must not take its place.
        const QByteArray lastFailure
            = "[2026-01-02 03:04:05 +0000] /bin/node install -> exit 3\nboom\n";
        world.writeFile(world.logFile(), lastFailure);
#ifdef __linux__
        if (reaperSharesTheSession)
            QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        const auto notReaper = qScopeGuard([] { ::prctl(PR_SET_CHILD_SUBREAPER, 0); });
#else
        Q_UNUSED(reaperSharesTheSession);
#endif

        // The application: a copy of this process that runs the doctor and is then killed.
        const pid_t application = ::fork();
        QVERIFY(application >= 0);
        if (application == 0) {
            (void)runKept(QByteArrayLiteral(CORVELLA_KEEPER_PATH),
                RunKeeping::endsWithTheApplication, script, {}, world.logFile(), 60s);
            ::_exit(0);
        }
        WAIT_FOR_COMPARE(ProcessProbes::pidsIn(pids).size(), 2, 10000);
        const pid_t doctor = ProcessProbes::pidsIn(pids).first();
        const pid_t keeper = ProcessProbes::pidsIn(pids).last();
        WAIT_FOR_VERIFY(
            TestPlatform::readFile(QStringLiteral("/proc/%1/stat").arg(doctor)).contains(") T "),
            10000);

        QCOMPARE(::kill(application, SIGKILL), 0);
        int status = 0;
        QCOMPARE(::waitpid(application, &status, 0), application);
        WAIT_FOR_VERIFY(ProcessProbes::ended(doctor), 5000);
        WAIT_FOR_VERIFY(ProcessProbes::ended(keeper), 5000);
        // Adopted here: reaped here.
        while (::waitpid(-1, nullptr, WNOHANG) > 0) { }
        QCOMPARE(TestPlatform::readFile(world.logFile()), lastFailure);
    }

    // What ends the keeper does not end an install it holds. The signals that end a session or a
    // group leave the keeper running: the install reaches its end, its failure is recorded and
    // reported. Even killed, the keeper does not cut the install off (its output is not on a pipe
    // that vanishes with it), the application waits until the install has ended and reads the
    // keeper's loss in words, and the run's exclusion stays held for as long as the install runs,
    // also when the application is killed too.
    void keptRunOutlivesItsKeeper_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<bool>("applicationKilledToo");
        QTest::newRow("keeper terminated") << int(SIGTERM) << false;
        QTest::newRow("keeper hung up") << int(SIGHUP) << false;
        QTest::newRow("keeper interrupted") << int(SIGINT) << false;
        QTest::newRow("keeper killed") << int(SIGKILL) << false;
        QTest::newRow("keeper and application killed") << int(SIGKILL) << true;
    }

    void keptRunOutlivesItsKeeper()
    {
        QFETCH(int, signalNumber);
        QFETCH(bool, applicationKilledToo);

        TestPlatform world;
        const QString pids = world.root() + "/pids";
        const QString release = world.root() + "/release";
        const QString marker = world.root() + "/finished";
        const QString outcome = world.root() + "/outcome";
        const QString started = world.root() + "/started";
        const QString patchHome = world.root() + "/patch-home";
        const QString script = world.writeScript(world.bin() + "/install",
            QStringLiteral("echo $$ >> '%1'; echo $PPID >> '%1'\n"
                           "while [ ! -e '%2' ]; do echo waiting; sleep 0.02; done\n"
                           "i=0; while [ $i -lt 500 ]; do echo \"step $i\"; i=$((i+1)); done\n"
                           "echo done > '%3'; echo 'last line'; exit 3")
                .arg(pids, release, marker));
        const Watchdog watchdog(pids, 60s);

        // The application: takes the run's exclusion, runs the install through the keeper and
        // notes what it was told, and whether the install had ended by then.
        const pid_t application = ::fork();
        QVERIFY(application >= 0);
        if (application == 0) {
            auto taken = RunLock::tryTake(patchHome, RunKind::enabling);
            RunLock *lock = std::get_if<RunLock>(&taken);
            const QByteArray startedFile = QFile::encodeName(started);
            const CommandResult result = runKept(QByteArrayLiteral(CORVELLA_KEEPER_PATH),
                RunKeeping::toItsEnd, script, { QStringLiteral("install") }, world.logFile(),
                std::nullopt, lock ? lock->fd() : -1, [&startedFile](pid_t) {
                    const int fd
                        = ::open(startedFile.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                    if (fd >= 0)
                        ::close(fd);
                });
            const QByteArray told = QByteArray::number(result.exitCode) + '\n'
                + (QFileInfo::exists(marker) ? "install ended" : "install running") + '\n'
                + result.output.toUtf8();
            const int fd = ::open(QFile::encodeName(outcome).constData(),
                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd >= 0) {
                (void)!::write(fd, told.constData(), size_t(told.size()));
                ::close(fd);
            }
            ::_exit(0);
        }
        const auto reap = qScopeGuard([application] {
            ::kill(application, SIGKILL);
            ::waitpid(application, nullptr, 0);
        });
        WAIT_FOR_COMPARE(ProcessProbes::pidsIn(pids).size(), 2, 10000);
        const pid_t install = ProcessProbes::pidsIn(pids).first();
        const pid_t keeper = ProcessProbes::pidsIn(pids).last();
        QCOMPARE(runUnderWay(patchHome), std::optional(RunKind::enabling));
        // The keeper has told the application which process the install is.
        WAIT_FOR_VERIFY(QFileInfo::exists(started), 10000);

        QCOMPARE(::kill(keeper, signalNumber), 0);
        if (signalNumber == SIGKILL)
            WAIT_FOR_VERIFY(ProcessProbes::ended(keeper), 5000);
        if (applicationKilledToo) {
            QCOMPARE(::kill(application, SIGKILL), 0);
            QCOMPARE(::waitpid(application, nullptr, 0), application);
        }
        // However many of its holders are gone, the install holds the run.
        QVERIFY(!ProcessProbes::ended(install));
        QCOMPARE(runUnderWay(patchHome), std::optional(RunKind::enabling));

        world.writeFile(release, {});
        WAIT_FOR_COMPARE(TestPlatform::readFile(marker), QByteArray("done\n"), 10000);
        WAIT_FOR_VERIFY(ProcessProbes::ended(install), 5000);
        WAIT_FOR_VERIFY(!runUnderWay(patchHome), 5000);
        if (applicationKilledToo)
            return;

        WAIT_FOR_VERIFY(ProcessProbes::ended(application), 10000);
        const QList<QByteArray> told = TestPlatform::readFile(outcome).split('\n');
        QVERIFY(told.size() >= 3);
        QCOMPARE(told.at(1), QByteArray("install ended"));
        if (signalNumber == SIGKILL) {
            QCOMPARE(told.at(0), QByteArray("-1"));
            QCOMPARE(
                QString::fromUtf8(told.at(2)), Texts::keeperLost + QStringLiteral("(signal 9)"));
            return;
        }
        QCOMPARE(told.at(0), QByteArray("3"));
        const auto record = parseRecord(TestPlatform::readFile(world.logFile()));
        QVERIFY(record);
        QVERIFY2(record->rest.startsWith(script + " install -> exit 3\nwaiting\n"),
            qPrintable(record->rest.left(200)));
        QVERIFY2(
            record->rest.endsWith("step 499\nlast line\n"), qPrintable(record->rest.right(200)));
    }

    // A live check never outlives both its application and its keeper, and a keeper that stops
    // does not hold the checks up for longer than a little past the doctor's deadline.
    void checkEndsWithItsKeeper_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("keeper killed") << int(SIGKILL);
        QTest::newRow("keeper terminated") << int(SIGTERM);
        QTest::newRow("keeper stopped") << int(SIGSTOP);
    }

    void checkEndsWithItsKeeper()
    {
        QFETCH(int, signalNumber);

        TestPlatform world;
        const QString pids = world.root() + "/pids";
        const QString script = world.writeScript(world.bin() + "/doctor",
            QStringLiteral("echo $$ >> '%1'; echo $PPID >> '%1'; exec sleep 60").arg(pids));
        const Watchdog watchdog(pids, 60s);
        constexpr auto deadline = 1s;

        CommandResult result;
        std::atomic<pid_t> told { 0 };
        QElapsedTimer elapsed;
        elapsed.start();
        std::thread check([&] {
            result = runKept(QByteArrayLiteral(CORVELLA_KEEPER_PATH),
                RunKeeping::endsWithTheApplication, script, {}, world.logFile(), deadline, -1,
                [&told](pid_t pid) { told.store(pid); });
        });
        WAIT_FOR_COMPARE(ProcessProbes::pidsIn(pids).size(), 2, 10000);
        // The keeper has told the application which process the doctor is.
        WAIT_FOR_VERIFY(told.load() > 0, 10000);
        const pid_t doctor = ProcessProbes::pidsIn(pids).first();
        const pid_t keeper = ProcessProbes::pidsIn(pids).last();
        QCOMPARE(::kill(keeper, signalNumber), 0);
        check.join();
        if (signalNumber == SIGSTOP)
            ::kill(keeper, SIGKILL);

        QCOMPARE(told.load(), doctor);
        QVERIFY(result.exitCode != 0);
        // A little past the deadline and the keeper's grace, well short of the doctor's minute.
        QVERIFY(elapsed.elapsed()
            < std::chrono::milliseconds(deadline + keeperReportGrace + 20s).count());
        WAIT_FOR_VERIFY(ProcessProbes::ended(doctor), 5000);
    }

    // A child gets its standard input, output and error and nothing else of ours: not a
    // descriptor a library left open across exec, not a pipe we inherited. A run kept to its end
    // gets its exclusion on descriptor 3, on purpose.
    void childrenGetOnlyTheirDescriptors_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("in this process") << 0;
        QTest::newRow("kept with the application") << 1;
        QTest::newRow("kept to its end") << 2;
        QTest::newRow("kept to its end, holding the run") << 3;
    }

    void childrenGetOnlyTheirDescriptors()
    {
        QFETCH(int, how);

        TestPlatform world;
        // Left open across exec: a file, and both ends of a pipe.
        const int stray = ::open("/dev/null", O_RDONLY);
        int strayPipe[2] = { -1, -1 };
        QCOMPARE(::pipe(strayPipe), 0);
        const auto closeStrays = qScopeGuard([&] {
            ::close(stray);
            ::close(strayPipe[0]);
            ::close(strayPipe[1]);
        });
        QVERIFY(stray >= 0);

        // The shell's own descriptors, listed by a child of it.
        const QString shell = QStringLiteral("/bin/sh");
        const QStringList arguments { QStringLiteral("-c"), QStringLiteral("ls -l /proc/$$/fd") };
        std::variant<RunLock, RunKind> taken
            = RunLock::tryTake(world.root() + "/patch-home", RunKind::enabling);
        RunLock *lock = std::get_if<RunLock>(&taken);
        QVERIFY(lock && lock->fd() >= 0);
        const QByteArray keeper = QByteArrayLiteral(CORVELLA_KEEPER_PATH);
        const CommandResult result = how == 0 ? runInThisProcess(shell, arguments, world.logFile())
            : how == 1 ? runKept(keeper, RunKeeping::endsWithTheApplication, shell, arguments,
                  world.logFile(), 20s)
                       : runKept(keeper, RunKeeping::toItsEnd, shell, arguments, world.logFile(),
                           std::nullopt, how == 3 ? lock->fd() : -1);
        QCOMPARE(result.exitCode, 0);

        QSet<int> descriptors;
        QString third;
        static const QRegularExpression entry(QStringLiteral(" (\\d+) -> (.*)$"));
        for (const QString &line : result.output.split(u'\n')) {
            const QRegularExpressionMatch match = entry.match(line);
            if (!match.hasMatch())
                continue;
            descriptors.insert(match.captured(1).toInt());
            if (match.captured(1) == u"3")
                third = match.captured(2);
        }
        QSet<int> expected { 0, 1, 2 };
        if (how == 3)
            expected.insert(3);
        QVERIFY2(descriptors == expected, qPrintable(result.output));
        if (how == 3)
            QVERIFY2(third.endsWith(QStringLiteral("/.corvella-run")), qPrintable(third));
    }

    // A command the keeper holds to its end goes on whatever becomes of the application that
    // started it: it can still write (it is not cut off at its next line), its output is still
    // drained, the record of its failure is still written, and then the keeper is gone too.
    void keptRunReachesItsEnd_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<bool>("toTheGroup");
        QTest::newRow("application killed") << int(SIGKILL) << false;
        QTest::newRow("application terminated") << int(SIGTERM) << false;
        QTest::newRow("interrupt to the application's process group") << int(SIGINT) << true;
        QTest::newRow("hang-up to the application's process group") << int(SIGHUP) << true;
    }

    void keptRunReachesItsEnd()
    {
        QFETCH(int, signalNumber);
        QFETCH(bool, toTheGroup);

        TestPlatform world;
        const QString pids = world.root() + "/pids";
        const QString release = world.root() + "/release";
        const QString marker = world.root() + "/finished";
        // Reports its steps as it goes, before and after the application is gone.
        const QString script = world.writeScript(world.bin() + "/install",
            QStringLiteral("echo $$ >> '%1'; echo $PPID >> '%1'\n"
                           "while [ ! -e '%2' ]; do echo waiting; sleep 0.02; done\n"
                           "i=0; while [ $i -lt 500 ]; do echo \"step $i\"; i=$((i+1)); done\n"
                           "echo done > '%3'; echo 'last line'; exit 3")
                .arg(pids, release, marker));
        const Watchdog watchdog(pids, 60s);

        const pid_t application = ::fork();
        QVERIFY(application >= 0);
        if (application == 0) {
            // The application's own handling: the test framework's handlers are not its.
            for (const int number : { SIGTERM, SIGINT, SIGHUP })
                std::signal(number, SIG_DFL);
            ::setpgid(0, 0);
            (void)runKept(QByteArrayLiteral(CORVELLA_KEEPER_PATH), RunKeeping::toItsEnd, script,
                { QStringLiteral("install") }, world.logFile());
            ::_exit(0);
        }
        WAIT_FOR_COMPARE(ProcessProbes::pidsIn(pids).size(), 2, 10000);
        const pid_t install = ProcessProbes::pidsIn(pids).first();
        const pid_t keeper = ProcessProbes::pidsIn(pids).last();

        QCOMPARE(::kill(toTheGroup ? -application : application, signalNumber), 0);
        int status = 0;
        QCOMPARE(::waitpid(application, &status, 0), application);
        QVERIFY(WIFSIGNALED(status));
        QVERIFY(!ProcessProbes::ended(install));

        world.writeFile(release, {});
        WAIT_FOR_COMPARE(TestPlatform::readFile(marker), QByteArray("done\n"), 10000);
        WAIT_FOR_VERIFY(ProcessProbes::ended(install), 5000);
        WAIT_FOR_VERIFY(ProcessProbes::ended(keeper), 5000);
        const auto record = parseRecord(TestPlatform::readFile(world.logFile()));
        QVERIFY(record);
        QVERIFY2(record->rest.startsWith(script + " install -> exit 3\nwaiting\n"),
            qPrintable(record->rest.left(200)));
        QVERIFY2(
            record->rest.endsWith("step 499\nlast line\n"), qPrintable(record->rest.right(200)));
    }

    // A launcher may start us with SIGCHLD ignored: the kernel then reaps our children itself
    // and their status is lost. A status we could not collect is a failure, never a success; the
    // keeper restores the default handling for itself, so its runs keep their real status.
    void ignoredChildSignal_data()
    {
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("here, failing") << false << "echo failing; exit 3" << -1;
        QTest::newRow("here, succeeding") << false << "echo fine" << -1;
        QTest::newRow("kept, failing") << true << "echo failing; exit 3" << 3;
        QTest::newRow("kept, succeeding") << true << "echo fine" << 0;
    }

    void ignoredChildSignal()
    {
        QFETCH(bool, kept);
        QFETCH(QString, body);
        QFETCH(int, exitCode);

        TestPlatform world;
        const QString script = world.writeScript(world.bin() + "/install", body);
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction previous = {};
        QCOMPARE(::sigaction(SIGCHLD, &ignore, &previous), 0);
        const CommandResult result = kept ? runKept(QByteArrayLiteral(CORVELLA_KEEPER_PATH),
                                         RunKeeping::toItsEnd, script, {}, world.logFile())
                                          : runInThisProcess(script, {}, world.logFile());
        QCOMPARE(::sigaction(SIGCHLD, &previous, nullptr), 0);

        QCOMPARE(result.exitCode, exitCode);
        QCOMPARE(QFileInfo::exists(world.logFile()), exitCode != 0);
    }

    // A record is written where no name shows it until it is whole: killed in the middle of a
    // big record, the write leaves nothing behind. What an earlier write killed the portable way
    // left is this user's to remove; other names are not.
    void interruptedLogWriteLeavesNothing()
    {
        TestPlatform world;
        const QString folder = world.root() + "/logs";
        QVERIFY(QDir().mkpath(folder));
        const QString log = folder + "/corvella.log";
        // Left by a write killed long ago, and names that only look alike.
        const QString leftover = world.writeFile(log + ".partial-Ab12Cd", "old part");
        const utimbuf old { ::time(nullptr) - 3600, ::time(nullptr) - 3600 };
        QCOMPARE(::utime(QFile::encodeName(leftover).constData(), &old), 0);
        const QStringList kept { "corvella.log.backup", "corvella.log.partial-notes.txt" };
        for (const QString &name : kept) {
            world.writeFile(folder + u'/' + name, "the user's");
            QCOMPARE(::utime(QFile::encodeName(folder + u'/' + name).constData(), &old), 0);
        }
        const QString script = world.writeScript(world.bin() + "/loud",
            QStringLiteral("head -c %1 /dev/zero | tr '\\000' x; exit 1").arg(commandOutputCap));

        // The application fails a loud command; it is killed the moment a new name shows.
        const pid_t application = ::fork();
        QVERIFY(application >= 0);
        if (application == 0) {
            (void)runInThisProcess(script, {}, log);
            ::_exit(0);
        }
        QStringList seen;
        int status = 0;
        while (::waitpid(application, &status, WNOHANG) == 0) {
            QStringList now = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
            for (const QString &name : kept + QStringList { "corvella.log" })
                now.removeAll(name);
            now.removeAll(QFileInfo(leftover).fileName());
            if (!now.isEmpty()) {
                seen = now;
                ::kill(application, SIGKILL);
                QCOMPARE(::waitpid(application, &status, 0), application);
                break;
            }
        }
        if (unnamedFilesIn(folder)) {
            QCOMPARE(seen, QStringList());
            QVERIFY(WIFEXITED(status));
            const auto record = parseRecord(TestPlatform::readFile(log));
            QVERIFY(record);
            QVERIFY(record->rest.endsWith(QString(100, u'x') + u'\n'));
        } else if (!seen.isEmpty()) {
            // Without unnamed files the record is staged under a name of its own: the kill left
            // it, and a later write removes it once it is old enough not to be another's.
            QCOMPARE(seen.size(), 1);
            QVERIFY2(QRegularExpression(QStringLiteral("^corvella\\.log\\.partial-[A-Za-z0-9]{6}$"))
                         .match(seen.first())
                         .hasMatch(),
                qPrintable(seen.first()));
            const QString staged = folder + u'/' + seen.first();
            QCOMPARE(::utime(QFile::encodeName(staged).constData(), &old), 0);
            (void)runInThisProcess(world.writeScript(world.bin() + "/fails", "exit 2"), {}, log);
            QVERIFY(!QFileInfo::exists(staged));
        }
        QStringList expected = kept + QStringList { "corvella.log" };
        expected.sort();
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name),
            expected);
    }

    // Output beyond the cap is read and dropped: the child runs to its end, the result holds the
    // first part (never half a character) and the record says it was cut.
    void outputIsCapped_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("cut");

        const int cap = int(commandOutputCap);
        const QString xs = QStringLiteral("head -c %1 /dev/zero | tr '\\000' x; ");
        QTest::newRow("exactly the cap")
            << xs.arg(cap) + "exit 1" << 1 << QString(cap, u'x') << false;
        QTest::newRow("one byte more")
            << xs.arg(cap) + "printf y; exit 1" << 1 << QString(cap, u'x') << true;
        QTest::newRow("four times the cap, then success")
            << xs.arg(4 * cap) + "echo; echo done" << 0 << QString(cap, u'x') << true;
        // "é" is two bytes: after one "x" the cap falls inside a character.
        QTest::newRow("cut inside a character")
            << QStringLiteral("printf x; yes 'é' | tr -d '\\n' | head -c %1; exit 2").arg(cap) << 2
            << u'x' + QString((cap - 2) / 2, u'é') << true;
    }

    void outputIsCapped()
    {
        QFETCH(QString, body);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        QFETCH(bool, cut);

        TestPlatform world;
        const QString script = world.writeScript(world.bin() + "/loud", body);
        const CommandResult result = runInThisProcess(script, {}, world.logFile());
        QCOMPARE(result.exitCode, exitCode);
        QCOMPARE(result.outputCut, cut);
        QCOMPARE(result.timedOut, false);
        QVERIFY2(result.output == output,
            qPrintable(QStringLiteral("%1 characters, expected %2")
                           .arg(result.output.size())
                           .arg(output.size())));

        const QByteArray log = TestPlatform::readFile(world.logFile());
        QCOMPARE(log.isEmpty(), exitCode == 0);
        if (exitCode != 0) {
            const QByteArray note = QByteArrayLiteral("\n[output cut: only its first ")
                + QByteArray::number(commandOutputCap) + " bytes were kept]\n";
            QCOMPARE(log.endsWith(note), cut);
            QVERIFY(log.endsWith(output.toUtf8() + (cut ? note : QByteArray("\n"))));
        }
    }

    // A child that floods its output leaves the runner's memory bounded by the cap.
    void floodKeepsMemoryBounded()
    {
        TestPlatform world;
        const QString script = world.writeScript(
            world.bin() + "/flood", "yes 'attaching to the debugging port' | head -c 536870912");
        const long before = ProcessProbes::peakResidentKiB();
        QVERIFY(before > 0);
        const CommandResult result = runInThisProcess(script, {}, world.logFile());
        const long growth = ProcessProbes::peakResidentKiB() - before;
        // Without the cap the bytes alone are 512 MiB, and twice that again once decoded.
        QVERIFY2(growth < ProcessProbes::floodGrowthBoundKiB,
            qPrintable(QStringLiteral("%1 KiB").arg(growth)));
        QCOMPARE(result.exitCode, 0);
        QVERIFY(result.outputCut);
    }

    // Every variable but PATH reaches the child byte for byte, also when it is not UTF-8.
    void environmentBytesPassUnchanged_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("value not UTF-8")
            << QByteArray("CVBYTES_VALUE") << QByteArray("\xff\xfe caf\xe9 \x80=\x01");
        QTest::newRow("value in UTF-8")
            << QByteArray("CVBYTES_VALUE") << QByteArray("更纱 = sarasa");
        QTest::newRow("name not UTF-8") << QByteArray("CVBYTES_\xe9T\xe9") << QByteArray("v");
    }

    void environmentBytesPassUnchanged()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);

        // No shell in between: a shell may drop a variable whose name it cannot use. The names
        // have a prefix of their own, which nothing else in the environment has.
        TestPlatform world;
        const ScopedEnvironment variable(name.constData(), value);
        const CommandResult result = runInThisProcess("/usr/bin/perl",
            { "-e",
                "print unpack('H*', \"$_=$ENV{$_}\\n\") for grep { /^CVBYTES_/ } sort keys %ENV" },
            world.logFile());
        QCOMPARE(result.exitCode, 0);
        const QByteArray hex = result.output.toLatin1();
        QCOMPARE(QByteArray::fromHex(hex), name + '=' + value + '\n');
    }

    // A grandchild that keeps the output pipe open does not hold the caller for its lifetime.
    void grandchildHoldingThePipe()
    {
        TestPlatform world;
        const QString pidFile = world.root() + "/grandchild.pid";
        const KillOnExit killGrandchild(pidFile);
        const QString script = world.writeScript(world.bin() + "/parent",
            QStringLiteral("sleep 30 &\necho $! > '%1'\necho hi").arg(pidFile));

        QElapsedTimer clock;
        clock.start();
        const CommandResult result = runInThisProcess(script, {}, world.logFile());
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.output, QStringLiteral("hi"));
        QVERIFY2(elapsed < 10000, qPrintable(QString::number(elapsed)));
        QVERIFY(QFileInfo::exists(pidFile));
    }

    void childReadsOurStandardInput_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("output");
        QTest::newRow("/dev/null") << QByteArray() << "read: 0";
        QTest::newRow("a file") << QByteArray("from the parent\n") << "from the parent\nread: 0";
    }

    // The child reads until end of input; "timeout" ends it should it be handed a pipe that
    // nobody closes.
    void childReadsOurStandardInput()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, output);

        TestPlatform world;
        const QString source = input.isEmpty() ? QStringLiteral("/dev/null")
                                               : world.writeFile(world.root() + "/stdin", input);
        const QString script
            = world.writeScript(world.bin() + "/reader", "timeout 20 cat; echo \"read: $?\"");

        QElapsedTimer clock;
        clock.start();
        CommandResult result;
        {
            const StandardInputOverride stdinFromFile(source);
            QVERIFY(stdinFromFile.ok());
            result = runInThisProcess(script, {}, world.logFile());
        }
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.output, output);
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TestCommandRunner)
#include "tst_commandrunner.moc"
