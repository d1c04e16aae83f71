// The one way the controller runs an external program.
#include "CommandRunner.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUtf8StringView>

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

// The log lives in a directory every user can write to. The record goes into a new file of its
// own, created exclusively (never through a planted link) and readable by us alone, which then
// takes the log's place by rename: a link planted at the log's path is replaced, not followed.
void replaceLogFile(const QString &logFilePath, const QByteArray &record)
{
    QByteArray temporary = QFile::encodeName(logFilePath) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return;
    const bool written = writeAll(fd, record);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed
        || ::rename(temporary.constData(), QFile::encodeName(logFilePath).constData()) != 0)
        ::unlink(temporary.constData());
}

} // namespace

QString decodeCommandOutput(const QByteArray &bytes)
{
    if (!QUtf8StringView(bytes).isValidUtf8())
        return QString();
    return QString::fromUtf8(bytes).trimmed();
}

QString failedCommandRecord(const QString &path, const QStringList &args, int exitCode,
    const QString &output, const QString &timestamp)
{
    return u'[' + timestamp + QStringLiteral("] ") + path + u' ' + args.join(u' ')
        + QStringLiteral(" -> exit ") + QString::number(exitCode) + u'\n' + output + u'\n';
}

CommandResult runCommand(const QString &path, const QStringList &args, const QString &logFilePath)
{
    QProcess process;
    process.setProgram(path);
    process.setArguments(args);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), childSearchPath);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The child reads what we were given, as any program started from ours would.
    process.setInputChannelMode(QProcess::ForwardedInputChannel);

    process.start();
    if (!process.waitForStarted(-1))
        return { -1, process.errorString() };

    // No time limit. Once the child itself has exited we take what it wrote and return, even
    // when a grandchild it left behind still holds the pipe.
    process.waitForFinished(-1);
    const QString output = decodeCommandOutput(process.readAll());

    int exitCode = process.exitCode();
    if (process.exitStatus() == QProcess::CrashExit && exitCode == 0)
        exitCode = -1; // a crash never reads as success, whatever Qt reports for it
    if (exitCode != 0) {
        const QString timestamp = QDateTime::currentDateTimeUtc().toString(
                                      QStringLiteral("yyyy-MM-dd HH:mm:ss"))
            + QStringLiteral(" +0000");
        replaceLogFile(logFilePath, failedCommandRecord(path, args, exitCode, output, timestamp).toUtf8());
    }
    return { exitCode, output };
}
