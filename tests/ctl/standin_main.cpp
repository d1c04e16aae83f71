// SPDX-License-Identifier: MIT
// corvellactl over a stand-in platform, for tests that need it as a process of its own beside the
// test's: the real program (its commands, signals and standard streams) over the machine's
// platform, with the paths of a test's throwaway world put in from the environment. HOME names
// the world's home, as it does for the real program.
#include "Companion.h"

#include <QFile>

namespace {

QString fromEnvironment(const char *name)
{
    return QFile::decodeName(qgetenv(name));
}

std::shared_ptr<const Platform> standInPlatform()
{
    auto platform = std::make_shared<Platform>(*Platform::system());
    const QString resources = fromEnvironment("CORVELLA_STANDIN_RESOURCES");
    platform->resourcesDirectory = [resources] { return resources; };
    platform->findRunningApplication = [](const RunningApplicationMatcher &) { return false; };
    platform->fontDirectories = [](const QString &) { return QStringList(); };
    platform->fontRootsWithFamilyFolders = {};
    platform->launchctlPath = fromEnvironment("CORVELLA_STANDIN_LAUNCHCTL");
    platform->keeperPath = QByteArrayLiteral(CORVELLA_KEEPER_PATH);
    platform->userId = 501;
    platform->logFilePath = fromEnvironment("CORVELLA_STANDIN_LOG");
    platform->systemNodeCandidates = { fromEnvironment("CORVELLA_STANDIN_NODE") };
    return platform;
}

} // namespace

int main(int argc, char *argv[])
{
    return Companion::programMain(argc, argv, standInPlatform);
}
