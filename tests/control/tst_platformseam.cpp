// SPDX-License-Identifier: MIT
// The platform seam's contract, as the shared code relies on it: each call either does its job
// or says "not supported" and leaves everything as it was. Runs over the platform's own calls and
// over the portable variant (CORVELLA_PORTABLE_PLATFORM), and on any system.
#include "TestPlatform.h"
#include "platform/ChildProcess.h"
#include "platform/FilePlacement.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Whether this build must have the calls (Linux's own side); otherwise either answer is right.
#ifdef CORVELLA_LINUX_CALLS
constexpr bool mustBeSupported = true;
#else
constexpr bool mustBeSupported = false;
#endif

QByteArray path(const QString &text)
{
    return QFile::encodeName(text);
}

} // namespace

class TestPlatformSeam : public QObject
{
    Q_OBJECT

private slots:
    // Two folders trade places in one step, or nothing moves.
    void exchange()
    {
        TestPlatform world;
        const QString first = world.root() + "/first";
        const QString second = world.root() + "/second";
        world.writeFile(first + "/a", "first");
        world.writeFile(second + "/b", "second");
        const int error = exchangePaths(path(first).constData(), path(second).constData());
        if (error == 0) {
            QCOMPARE(TestPlatform::readFile(first + "/b"), QByteArray("second"));
            QCOMPARE(TestPlatform::readFile(second + "/a"), QByteArray("first"));
            return;
        }
        QVERIFY(!mustBeSupported);
        QVERIFY2(error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP,
            qPrintable(QString::number(error)));
        QCOMPARE(TestPlatform::readFile(first + "/a"), QByteArray("first"));
        QCOMPARE(TestPlatform::readFile(second + "/b"), QByteArray("second"));
        // A missing side is an error of its own, whatever the platform.
        QVERIFY(
            exchangePaths(path(first).constData(), path(world.root() + "/none").constData()) != 0);
    }

    // An unnamed file is written and then named, or the call says there are none and leaves
    // nothing in the folder.
    void unnamedFile()
    {
        TestPlatform world;
        const QString folder = world.root() + "/folder";
        QVERIFY(QDir().mkpath(folder));
        const int fd = openUnnamedFile(path(folder).constData(), S_IRUSR | S_IWUSR);
        if (fd < 0) {
            const int error = errno;
            QVERIFY(!mustBeSupported);
            QVERIFY2(error == EOPNOTSUPP || error == EISDIR || error == EINVAL,
                qPrintable(QString::number(error)));
        } else {
            QCOMPARE(::write(fd, "whole", 5), ssize_t(5));
            QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                QStringList());
            QCOMPARE(linkUnnamedFile(fd, path(folder + "/named").constData()), 0);
            ::close(fd);
            QCOMPARE(TestPlatform::readFile(folder + "/named"), QByteArray("whole"));
            return;
        }
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());
    }

    // A child's exit is seen, through the watch where there is one, and its status collected;
    // the output pipe's ends are not handed to it.
    void exitSeen()
    {
        int ends[2];
        QCOMPARE(openChildOutputPipe(ends), 0);
        for (const int end : ends)
            QVERIFY(::fcntl(end, F_GETFD) & FD_CLOEXEC);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, prepareChildDescriptors(&actions));
        const char *argv[] = { "/bin/sh", "-c", "echo out; exit 3", nullptr };
        pid_t pid = 0;
        QCOMPARE(::posix_spawn(&pid, "/bin/sh", &actions, &attributes,
                     const_cast<char *const *>(argv), processEnvironment()),
            0);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);

        const int watch = watchChildExit(pid);
        if (watch >= 0) {
            ChildEvents events;
            QElapsedTimer clock;
            clock.start();
            while (!events.exited && clock.elapsed() < 10000)
                QCOMPARE(waitForOutputOrExit(watch, -1, -1, 100, events), 0);
            QVERIFY(events.exited);
            endChildExitWatch(watch);
        } else {
            QVERIFY(!mustBeSupported);
        }
        int status = 0;
        QCOMPARE(::waitpid(pid, &status, 0), pid);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 3);
        char buffer[16] = {};
        QCOMPARE(::read(ends[0], buffer, sizeof buffer), ssize_t(4));
        QCOMPARE(QByteArray(buffer, 4), QByteArray("out\n"));
        ::close(ends[0]);
    }
};

QTEST_GUILESS_MAIN(TestPlatformSeam)
#include "tst_platformseam.moc"
