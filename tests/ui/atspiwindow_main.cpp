// SPDX-License-Identifier: MIT
// The application, with its real window and controller, over a throwaway world whose patch the
// test scripts: tst_atspi.py reads the window through the accessibility bus as a screen reader
// does. The patch's install and uninstall are held at their start until the test releases them,
// so that the test sees the window while a run lasts:
//  - ATSPIWINDOW_INSTALL=fail makes the install fail with exit status 1 and a flood of output
//    (hundreds of kilobytes) whose first line says why; anything else, or nothing, makes it
//    succeed, and the service manager then finds the patch's agent loaded.
//  - ATSPIWINDOW_CONFIG, when set, is the user configuration the window starts with (JSON), and
//    ATSPIWINDOW_AGENT=loaded has the service manager find the patch's agent loaded from the
//    start: the two together show the patch on.
//  - A line "release" on the standard input lets the held runs go on, and the runs after them
//    are not held.
// Before the window opens it prints one line, "config <path>": where the user configuration of
// the world's home is.
#include "AppShell.h"
#include "FakeNode.h"
#include "PatchController.h"
#include "TestPlatform.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <memory>

#include <unistd.h>

Q_IMPORT_QML_PLUGIN(CorvellaPlugin)
Q_IMPORT_QML_PLUGIN(Corvella_ControlPlugin)

namespace {

// The failed install's output: its first line, then line after line of detail, far more than a
// window shows.
QByteArray floodedFailure()
{
    QByteArray output = QStringLiteral("安装失败：无法写入补丁文件\n").toUtf8();
    for (int line = 0; output.size() < 387 * 1024; ++line) {
        output += "    at writePatchFile (file:///patch/install.mjs:" + QByteArray::number(line)
            + ":17) EACCES: permission denied, open '/patch/workbench/bundle-"
            + QByteArray::number(line) + ".js'\n";
    }
    return output;
}

// Turns the test's lines on the standard input into releases of the patch's held runs.
void followTheTestsLines(const FakeNode &node, QObject *context)
{
    auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, context);
    auto pending = std::make_shared<QByteArray>();
    QObject::connect(input, &QSocketNotifier::activated, context, [input, pending, &node] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input->setEnabled(false); // the test has closed its end
            return;
        }
        pending->append(buffer, got);
        for (qsizetype end = pending->indexOf('\n'); end >= 0; end = pending->indexOf('\n')) {
            const QByteArray line = pending->left(end).trimmed();
            pending->remove(0, end + 1);
            if (line == "release") {
                node.release(QStringLiteral("install"));
                node.release(QStringLiteral("uninstall"));
            }
        }
    });
}

} // namespace

int main(int argc, char *argv[])
{
    TestPlatform world;
    if (!world.isValid()) {
        std::fprintf(stderr, "atspiwindow: no throwaway folder\n");
        return 1;
    }
    // As main returns, it releases whatever is still held.
    const FakeNode node(world);
    // The patch as installed earlier: the install script the flow falls back to, and a service
    // manager that loads the agent an install leaves.
    world.writeFile(world.patchHome() + QStringLiteral("/install.mjs"), "// installed\n");
    world.installFakeLaunchctl();
    node.manageAgent(world.plistPath());
    if (qEnvironmentVariableIsSet("ATSPIWINDOW_CONFIG"))
        world.writeUserConfig(qgetenv("ATSPIWINDOW_CONFIG"));
    if (qgetenv("ATSPIWINDOW_AGENT") == "loaded")
        world.writePlist();
    if (qgetenv("ATSPIWINDOW_INSTALL") == "fail") {
        node.setOutput(QStringLiteral("install"), floodedFailure());
        node.setExitStatus(QStringLiteral("install"), 1);
    }
    node.hold(QStringLiteral("install"));
    node.hold(QStringLiteral("uninstall"));
    PatchController::setDefaultPlatform(world.platform());

    std::printf("config %s\n", QFile::encodeName(world.userConfigPath()).constData());
    std::fflush(stdout);

    return AppShell::run(argc, argv, [&node] {
        followTheTestsLines(node, QCoreApplication::instance());
        // No window manager runs on the test's X server: the window is made the active one, as a
        // desktop's would make it, so that its shortcuts (the context menu's keys) answer.
        QTimer::singleShot(0, [] {
            const auto windows = QGuiApplication::topLevelWindows();
            for (QWindow *window : windows)
                window->requestActivate();
        });
    });
}
