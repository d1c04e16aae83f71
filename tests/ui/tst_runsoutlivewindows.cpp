// An enable run is the patch's business once started: closing its window, or quitting the
// application, neither waits for it nor kills it.
#include "AppShell.h"
#include "Background.h"
#include "PatchController.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(CorvellaPlugin)
Q_IMPORT_QML_PLUGIN(Corvella_ControlPlugin)

namespace {

constexpr int installSeconds = 5;

// A home whose patch home holds an install script that takes a while and then leaves a marker.
struct SlowInstallHome
{
    QTemporaryDir root;
    QString home() const { return root.path() + QStringLiteral("/home"); }
    QString patchHome() const
    {
        return home() + QStringLiteral("/.gemini/antigravity/theme-patch");
    }
    QString marker() const { return root.path() + QStringLiteral("/install-finished"); }

    bool prepare() const
    {
        if (!root.isValid() || !QDir().mkpath(patchHome()))
            return false;
        QFile script(patchHome() + QStringLiteral("/install.mjs"));
        if (!script.open(QIODevice::WriteOnly))
            return false;
        script.write(QStringLiteral("import { writeFileSync } from 'node:fs';\n"
                                    "await new Promise((resolve) => setTimeout(resolve, %1));\n"
                                    "writeFileSync(%2, process.argv[2]);\n")
                         .arg(installSeconds * 1000)
                         .arg(QString::fromUtf8(QJsonDocument(QJsonObject { { "p", marker() } })
                                                    .toJson(QJsonDocument::Compact)
                                                    .mid(5)
                                                    .chopped(1)))
                         .toUtf8());
        return true;
    }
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
        SlowInstallHome world;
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
            // Once the wish is on file the install is under way; a window closed before its run
            // begins would mean nothing runs at all.
            QTRY_VERIFY_WITH_TIMEOUT(
                QFile::exists(world.patchHome() + QStringLiteral("/user/config.json")), 20000);
            window->close();
            QTRY_VERIFY(!window);
            QVERIFY(!controller); // gone with its window, while its run goes on

            QVERIFY(!QFile::exists(world.marker()));
            QTRY_COMPARE_WITH_TIMEOUT(readAll(world.marker()), QStringLiteral("install"), 20000);
            QTRY_COMPARE_WITH_TIMEOUT(backgroundWorkInFlight(), 0, 20000);
        }
        qputenv("HOME", previousHome);
    }

    void applicationQuitDuringARun()
    {
        SlowInstallHome world;
        QVERIFY(world.prepare());
        QProcess app;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), world.home());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedChannels);

        app.start(QStringLiteral(CORVELLA_QUIT_PROBE));
        QVERIFY(app.waitForStarted(-1));
        QVERIFY(app.waitForFinished(60000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);

        // It left at once, before the install could end (the install started before the window
        // closed), and without killing it: the install still ends.
        QVERIFY(!QFile::exists(world.marker()));
        QTRY_COMPARE_WITH_TIMEOUT(readAll(world.marker()), QStringLiteral("install"), 20000);
        const QJsonObject config = QJsonDocument::fromJson(
            readAll(world.patchHome() + QStringLiteral("/user/config.json")).toUtf8())
                                       .object();
        QCOMPARE(config.value(QStringLiteral("enabled")), QJsonValue(true));
    }
};

QTEST_MAIN(RunsOutliveWindows)
#include "tst_runsoutlivewindows.moc"
