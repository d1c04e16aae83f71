// SPDX-License-Identifier: MIT
// corvellactl over a stand-in platform, for tests that need it as a process of its own beside the
// test's: the real program's commands over the machine's platform, with the paths of a test's
// throwaway world put in from the environment. HOME names the world's home, as it does for the
// real program.
#include "Companion.h"

#include <QCoreApplication>
#include <QFile>

#include <csignal>

namespace {

QString fromEnvironment(const char *name)
{
    return QFile::decodeName(qgetenv(name));
}

} // namespace

int main(int argc, char *argv[])
{
    std::signal(SIGCHLD, SIG_DFL);
    QCoreApplication app(argc, argv);

    auto platform = std::make_shared<Platform>(*Platform::system());
    const QString resources = fromEnvironment("CORVELLA_STANDIN_RESOURCES");
    platform->resourcesDirectory = [resources] { return resources; };
    platform->findRunningApplication = [](const RunningApplicationMatcher &) { return false; };
    platform->fontDirectories = [](const QString &) { return QStringList(); };
    platform->fontRootsWithFamilyFolders = {};
    platform->launchctlPath = fromEnvironment("CORVELLA_STANDIN_LAUNCHCTL");
    platform->keeperPath = QStringLiteral(CORVELLA_KEEPER_PATH);
    platform->userId = 501;
    platform->logFilePath = fromEnvironment("CORVELLA_STANDIN_LOG");
    platform->systemNodeCandidates = { fromEnvironment("CORVELLA_STANDIN_NODE") };

    QTextStream out(stdout);
    QTextStream err(stderr);
    return Companion::run(QCoreApplication::arguments(), platform, out, err);
}
