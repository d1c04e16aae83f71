// SPDX-License-Identifier: MIT
// The demo: the real window and controller over a throwaway home, with a stand-in patch, a
// stand-in service manager and whatever stand-in editor the user starts. Nothing outside the
// throwaway folder is touched.
//
//   corvella-demo <throwaway folder>
#include "AppShell.h"
#include "PatchController.h"

#include <QDir>
#include <QFile>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

fs::path toPath(const QString &path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

} // namespace

Q_IMPORT_QML_PLUGIN(CorvellaPlugin)
Q_IMPORT_QML_PLUGIN(Corvella_ControlPlugin)

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <throwaway folder>\n", argv[0]);
        return 64;
    }
    const QString root = QDir(QFile::decodeName(argv[1])).absolutePath();
    const QString home = root + QStringLiteral("/home");
    QDir().mkpath(home);
    // The stand-in patch and service manager are children: they find the throwaway home as theirs.
    qputenv("HOME", QFile::encodeName(home));

    const QString demoDirectory = QStringLiteral(CORVELLA_DEMO_DIR);
    auto platform = std::make_shared<Platform>(*Platform::system());
    platform->homeDirectory = [home] { return home; };
    const QString resources = root + QStringLiteral("/resources");
    platform->resourcesDirectory = [resources] { return resources; };
    platform->launchctlPath = demoDirectory + QStringLiteral("/bin/launchctl");
    platform->logFilePath = root + QStringLiteral("/corvella.log");
    PatchController::setDefaultPlatform(platform);

    // The app carries the stand-in patch as its resource, as a packaged app carries the real one.
    std::error_code ignored;
    fs::remove_all(toPath(resources), ignored);
    fs::create_directories(toPath(resources), ignored);
    fs::copy(toPath(demoDirectory + QStringLiteral("/patch")),
        toPath(resources + QStringLiteral("/patch")), fs::copy_options::recursive, ignored);
    if (ignored) {
        std::fprintf(
            stderr, "cannot set up %s: %s\n", qPrintable(resources), ignored.message().c_str());
        return 1;
    }
    return AppShell::run(argc, argv);
}
