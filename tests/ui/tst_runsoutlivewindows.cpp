// SPDX-License-Identifier: MIT
// An enable run is the patch's business once started: closing its window, or quitting the
// application, neither waits for it nor kills it.
#include "AppShell.h"
#include "Background.h"
#include "PatchController.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <csignal>
#include <sys/types.h>

Q_IMPORT_QML_PLUGIN(CorvellaPlugin)
Q_IMPORT_QML_PLUGIN(Corvella_ControlPlugin)

namespace {

// Long enough for Node.js to start on a loaded machine; the expected path waits far less.
constexpr int arrivalTimeoutMs = 20000;

QString jsonString(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// A home whose patch home holds an install script that notes its start (with the process that
// holds it), reports its steps as it goes while it waits until the test lets it go on, and then
// leaves a marker with its verb. The run is under way for as long as the test holds it, however
// long closing or quitting takes, and it writes to its output after the application is gone:
// an install whose output nobody reads any more dies at its next line.
struct HeldInstallHome
{
    QTemporaryDir root;
    QString home() const { return root.path() + QStringLiteral("/home"); }
    QString patchHome() const
    {
        return home() + QStringLiteral("/.gemini/antigravity/theme-patch");
    }
    QString started() const { return root.path() + QStringLiteral("/install-started"); }
    QString marker() const { return root.path() + QStringLiteral("/install-finished"); }
    QString releaseFile() const { return root.path() + QStringLiteral("/install-release"); }

    bool prepare() const
    {
        if (!root.isValid() || !QDir().mkpath(patchHome()))
            return false;
        QFile script(patchHome() + QStringLiteral("/install.mjs"));
        if (!script.open(QIODevice::WriteOnly))
            return false;
        script.write(
            QStringLiteral(
                "import { existsSync, writeFileSync } from 'node:fs';\n"
                "const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));\n"
                "writeFileSync(%1, String(process.ppid));\n"
                "while (!existsSync(%2)) {\n"
                "    console.log('waiting');\n"
                "    await pause(10);\n"
                "}\n"
                "for (let step = 0; step < 100; ++step) {\n"
                "    console.log(`step ${step}`);\n"
                "    await pause(1);\n"
                "}\n"
                "writeFileSync(%3, process.argv[2]);\n")
                .arg(jsonString(started()), jsonString(releaseFile()), jsonString(marker()))
                .toUtf8());
        return true;
    }

    void release() const { QFile(releaseFile()).open(QIODevice::WriteOnly); }
};

QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class RunsOutliveWindows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!QFileInfo(QStringLiteral("/usr/bin/node")).isExecutable())
            QSKIP("needs Node.js at /usr/bin/node");
    }

    void windowClosedDuringARun()
    {
        HeldInstallHome world;
        QVERIFY(world.prepare());
        const QByteArray previousHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(world.home()));

        {
            QQmlEngine engine;
            AppShell shell(&engine);
            QPointer<QQuickWindow> window = shell.openWindow();
            QVERIFY(window);
            QPointer<PatchController> controller = window->findChild<PatchController *>();
            QVERIFY(controller);

            controller->toggleEnabled(true);
            QVERIFY(controller->isBusy());
            // The window closes while the install runs.
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(world.started()), arrivalTimeoutMs);
            window->close();
            QTRY_VERIFY(!window);
            QVERIFY(!controller); // gone with its window, while its run goes on

            QVERIFY(!QFile::exists(world.marker()));
            world.release();
            QTRY_COMPARE_WITH_TIMEOUT(
                readAll(world.marker()), QStringLiteral("install"), arrivalTimeoutMs);
            QTRY_COMPARE_WITH_TIMEOUT(backgroundWorkInFlight(), 0, arrivalTimeoutMs);
        }
        qputenv("HOME", previousHome);
    }

    // However the application ends (its last window closed, which quits it, or a signal), the
    // install goes on to its end, still writing, and the keeper that held it goes with it.
    void applicationQuitDuringARun_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("last window closed") << 0;
        QTest::newRow("terminated") << int(SIGTERM);
        QTest::newRow("killed") << int(SIGKILL);
    }

    void applicationQuitDuringARun()
    {
        QFETCH(int, signalNumber);

        HeldInstallHome world;
        QVERIFY(world.prepare());
        QProcess app;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), world.home());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (signalNumber == 0)
            environment.insert(QStringLiteral("QUITPROBE_CLOSE_ONCE"), world.started());
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedChannels);

        app.start(QStringLiteral(CORVELLA_QUIT_PROBE));
        QVERIFY(app.waitForStarted(-1));
        if (signalNumber != 0) {
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(world.started()), arrivalTimeoutMs);
            QCOMPARE(::kill(pid_t(app.processId()), signalNumber), 0);
        }
        QVERIFY(app.waitForFinished(60000));
        if (signalNumber == 0) {
            QCOMPARE(app.exitStatus(), QProcess::NormalExit);
            QCOMPARE(app.exitCode(), 0);
        } else {
            QCOMPARE(app.exitStatus(), QProcess::CrashExit);
        }

        // It left while the install was held, so without waiting for it, and without killing it:
        // let go, the install still ends.
        QVERIFY(QFile::exists(world.started()));
        QVERIFY(!QFile::exists(world.marker()));
        world.release();
        QTRY_COMPARE_WITH_TIMEOUT(
            readAll(world.marker()), QStringLiteral("install"), arrivalTimeoutMs);
        const QJsonObject config = QJsonDocument::fromJson(
            readAll(world.patchHome() + QStringLiteral("/user/config.json")).toUtf8())
                                       .object();
        QCOMPARE(config.value(QStringLiteral("enabled")), QJsonValue(true));
        // Nothing of ours stays behind once the install has ended.
        const int keeper = readAll(world.started()).toInt();
        QVERIFY(keeper > 1);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QStringLiteral("/proc/%1").arg(keeper))
                || readAll(QStringLiteral("/proc/%1/stat").arg(keeper))
                       .contains(QStringLiteral(") Z ")),
            arrivalTimeoutMs);
    }
};

QTEST_MAIN(RunsOutliveWindows)
#include "tst_runsoutlivewindows.moc"
