// SPDX-License-Identifier: MIT
// Finding the Node.js runtime and the install script: what is installed or deployed into the
// patch home, when, and what is left alone.
#include "FaultInjection.h"
#include "PatchHome.h"
#include "TestPlatform.h"
#include "platform/FilePlacement.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

const QString runtimeNotFound = QStringLiteral("未找到 Node.js 22+ 运行时");

int modeOf(const QString &path)
{
    struct stat status = {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return int(status.st_mode & 07777);
}

bool setMode(const QString &path, int mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

QStringList entriesOf(const QString &directory)
{
    return QDir(directory).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// One way to lay out a patch directory for the deployment cases.
struct PatchLayout
{
    QByteArray script; // empty: no install.mjs
    QByteArray manifest; // empty: no core/manifest.json
    QByteArray extra; // content of lib/extra.js
};

void writePatch(const TestPlatform &world, const QString &directory, const PatchLayout &layout)
{
    QVERIFY(QDir().mkpath(directory));
    if (!layout.script.isEmpty())
        world.writeFile(directory + QStringLiteral("/install.mjs"), layout.script);
    if (!layout.manifest.isEmpty())
        world.writeFile(directory + QStringLiteral("/core/manifest.json"), layout.manifest);
    world.writeFile(directory + QStringLiteral("/lib/extra.js"), layout.extra);
}

// A file bigger than the file-size limit the fault cases give their child process.
constexpr int bigFileSize = 256 * 1024;
constexpr rlim_t childFileSizeLimit = 64 * 1024;

// Holds a lock on a file or folder the way a deployment under way in another process does.
class HeldLikeALiveCopy
{
public:
    explicit HeldLikeALiveCopy(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC))
    {
        m_locked = m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
    }
    ~HeldLikeALiveCopy()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    HeldLikeALiveCopy(const HeldLikeALiveCopy &) = delete;
    HeldLikeALiveCopy &operator=(const HeldLikeALiveCopy &) = delete;
    [[nodiscard]] bool locked() const { return m_locked; }

private:
    int m_fd;
    bool m_locked = false;
};

} // namespace

class TestRuntimeLocation : public QObject
{
    Q_OBJECT

private slots:
    // Each row: what the resources and the patch home hold, which system candidates are offered
    // (fixtures in the test's bin folder: exec-a and exec-b executable, plain a readable file,
    // folder a searchable directory, missing nothing), and what comes back.
    void ensureRuntimeNode_data()
    {
        QTest::addColumn<QString>("resource"); // "", "file" or "folder"
        QTest::addColumn<QString>("installed"); // "", "file" or "folder"
        QTest::addColumn<QStringList>("candidates");
        QTest::addColumn<QString>("expected"); // "installed", "bin/<name>", "not found", "error"

        const QStringList both { "exec-a", "exec-b" };
        QTest::newRow("carried runtime is installed") << "file"
                                                      << "" << both << "installed";
        QTest::newRow("installed runtime kept although it differs from the carried one")
            << "file"
            << "file" << both << "installed";
        QTest::newRow("installed runtime used without an executable test")
            << ""
            << "file" << both << "installed";
        QTest::newRow("whatever exists at the installed path is used")
            << ""
            << "folder" << both << "installed";
        QTest::newRow("first executable candidate, in the order given")
            << ""
            << "" << QStringList { "missing", "plain", "folder", "exec-b", "exec-a" }
            << "bin/exec-b";
        QTest::newRow("no executable candidate")
            << ""
            << "" << QStringList { "missing", "plain", "folder" } << "not found";
        QTest::newRow("no candidates at all") << ""
                                              << "" << QStringList() << "not found";
        QTest::newRow("carried runtime that cannot be copied") << "folder"
                                                               << "" << both << "error";
    }

    void ensureRuntimeNode()
    {
        QFETCH(QString, resource);
        QFETCH(QString, installed);
        QFETCH(QStringList, candidates);
        QFETCH(QString, expected);

        TestPlatform world;
        QVERIFY(world.isValid());
        const QString resourceRuntime = world.resources() + QStringLiteral("/runtime/node");
        const QString runtimeDirectory = world.patchHome() + QStringLiteral("/runtime");
        const QString installedRuntime = runtimeDirectory + QStringLiteral("/node");

        // Fixtures with modes that show what was, and was not, done to them.
        if (resource == u"file") {
            world.writeFile(resourceRuntime, "carried runtime");
            QVERIFY(setMode(resourceRuntime, 0600));
        } else if (resource == u"folder") {
            QVERIFY(QDir().mkpath(resourceRuntime));
        }
        if (installed == u"file") {
            world.writeFile(installedRuntime, "installed runtime");
            QVERIFY(setMode(installedRuntime, 0640));
        } else if (installed == u"folder") {
            QVERIFY(QDir().mkpath(installedRuntime));
        }
        world.writeScript(world.bin() + QStringLiteral("/exec-a"), QStringLiteral("exit 0"));
        world.writeScript(world.bin() + QStringLiteral("/exec-b"), QStringLiteral("exit 0"));
        world.writeFile(world.bin() + QStringLiteral("/plain"), "#!/bin/sh\n");
        QVERIFY(setMode(world.bin() + QStringLiteral("/plain"), 0644));
        QVERIFY(QDir().mkpath(world.bin() + QStringLiteral("/folder")));
        QStringList candidatePaths;
        for (const QString &name : candidates)
            candidatePaths << world.bin() + u'/' + name;
        world.setSystemNodeCandidates(candidatePaths);

        const PatchHome home(world.platform());
        const PathOrError result = home.ensureRuntimeNode();

        // The runtime directory is there afterwards, whatever the outcome.
        QVERIFY(QFileInfo(runtimeDirectory).isDir());

        if (expected == u"installed") {
            QVERIFY(result.ok());
            QCOMPARE(result.path, installedRuntime);
            if (installed == u"file") {
                QCOMPARE(TestPlatform::readFile(installedRuntime), QByteArray("installed runtime"));
                QCOMPARE(modeOf(installedRuntime), 0640);
            } else if (installed.isEmpty()) {
                QCOMPARE(TestPlatform::readFile(installedRuntime), QByteArray("carried runtime"));
                QCOMPARE(modeOf(installedRuntime), 0755);
                // The copy took its place in one step: nothing else is left beside it.
                QCOMPARE(entriesOf(runtimeDirectory), QStringList { "node" });
            }
        } else if (expected.startsWith(u"bin/")) {
            QVERIFY(result.ok());
            QCOMPARE(result.path, world.root() + u'/' + expected);
        } else if (expected == u"not found") {
            QVERIFY(!result.ok());
            QCOMPARE(result.error->description, runtimeNotFound);
            QCOMPARE(result.path, QString());
        } else {
            QVERIFY(!result.ok());
            QVERIFY(!result.error->description.isEmpty());
            QVERIFY(result.error->description != runtimeNotFound);
            QCOMPARE(result.path, QString());
            // Neither the failed copy nor its temporary name is left behind.
            QCOMPARE(entriesOf(runtimeDirectory), QStringList());
        }
    }

    // The carried runtime is installed by the first call only; later calls neither compare nor
    // copy it again.
    void installedRuntimeIsNeverReplaced()
    {
        TestPlatform world;
        QVERIFY(world.isValid());
        const QString resourceRuntime = world.writeFile(
            world.resources() + QStringLiteral("/runtime/node"), "carried runtime, first version");
        const QString installedRuntime = world.patchHome() + QStringLiteral("/runtime/node");
        const PatchHome home(world.platform());

        const PathOrError first = home.ensureRuntimeNode();
        QVERIFY(first.ok());
        QCOMPARE(first.path, installedRuntime);
        QCOMPARE(
            TestPlatform::readFile(installedRuntime), QByteArray("carried runtime, first version"));

        world.writeFile(resourceRuntime, "carried runtime, second version");
        QVERIFY(setMode(installedRuntime, 0700));
        const PathOrError second = home.ensureRuntimeNode();
        QVERIFY(second.ok());
        QCOMPARE(second.path, installedRuntime);
        QCOMPARE(
            TestPlatform::readFile(installedRuntime), QByteArray("carried runtime, first version"));
        QCOMPARE(modeOf(installedRuntime), 0700);
    }

    void runtimeDirectoryCannotBeCreated_data()
    {
        QTest::addColumn<QString>("blocker"); // a plain file there, relative to the home

        QTest::newRow("plain file where the runtime directory goes")
            << QStringLiteral("/.gemini/antigravity/theme-patch/runtime");
        QTest::newRow("plain file where a parent goes") << QStringLiteral("/.gemini");
    }

    void runtimeDirectoryCannotBeCreated()
    {
        QFETCH(QString, blocker);

        TestPlatform world;
        QVERIFY(world.isValid());
        world.writeFile(world.resources() + QStringLiteral("/runtime/node"), "carried runtime");
        const QString blockerPath = world.writeFile(world.home() + blocker, "not a directory");

        const PatchHome home(world.platform());
        const PathOrError result = home.ensureRuntimeNode();
        QVERIFY(!result.ok());
        QVERIFY(!result.error->description.isEmpty());
        QVERIFY(result.error->description != runtimeNotFound);
        QCOMPARE(result.path, QString());
        QCOMPARE(TestPlatform::readFile(blockerPath), QByteArray("not a directory"));
    }

    // Each row: the carried patch, the deployed patch (absent when null), and whether the carried
    // one is (re)deployed. Every row keeps a user configuration and an installed runtime beside
    // the deployed patch, which a deployment must leave alone.
    void resolveInstallScript_data()
    {
        QTest::addColumn<std::optional<PatchLayout>>("carried");
        QTest::addColumn<std::optional<PatchLayout>>("deployed");
        QTest::addColumn<bool>("deploys");

        const PatchLayout v2 { "// install v2\n", "{\"version\":2}\n", "// extra v2\n" };
        const PatchLayout v2NoManifest { "// install v2\n", {}, "// extra v2\n" };
        const auto old
            = [](const QByteArray &manifest, const QByteArray &script = "// install v1\n") {
                  return PatchLayout { script, manifest, "// extra v1\n" };
              };

        QTest::newRow("nothing deployed yet")
            << std::optional(v2) << std::optional<PatchLayout>() << true;
        QTest::newRow("deployed patch without its script")
            << std::optional(v2) << std::optional(old("{\"version\":2}\n", {})) << true;
        QTest::newRow("manifests equal, other files differ")
            << std::optional(v2) << std::optional(old("{\"version\":2}\n")) << false;
        QTest::newRow("neither has a manifest")
            << std::optional(v2NoManifest) << std::optional(old({})) << false;
        QTest::newRow("only the carried patch has a manifest")
            << std::optional(v2) << std::optional(old({})) << true;
        QTest::newRow("only the deployed patch has a manifest")
            << std::optional(v2NoManifest) << std::optional(old("{\"version\":2}\n")) << true;
        QTest::newRow("manifests differ")
            << std::optional(v2) << std::optional(old("{\"version\":1}\n")) << true;
        QTest::newRow("manifests differ in one trailing byte")
            << std::optional(v2) << std::optional(old("{\"version\":2}")) << true;
    }

    void resolveInstallScript()
    {
        QFETCH(std::optional<PatchLayout>, carried);
        QFETCH(std::optional<PatchLayout>, deployed);
        QFETCH(bool, deploys);

        TestPlatform world;
        QVERIFY(world.isValid());
        const QString resourcePatch = world.resources() + QStringLiteral("/patch");
        const QString deployedPatch = world.patchHome() + QStringLiteral("/bundled-patch");
        if (carried)
            writePatch(world, resourcePatch, *carried);
        if (deployed)
            writePatch(world, deployedPatch, *deployed);
        world.writeUserConfig("{\"enabled\":true}\n");
        world.writeFile(world.patchHome() + QStringLiteral("/runtime/node"), "installed runtime");
        const QMap<QString, QByteArray> carriedTree = TestPlatform::treeOf(resourcePatch);
        const QMap<QString, QByteArray> deployedTree = TestPlatform::treeOf(deployedPatch);

        const PatchHome home(world.platform());
        QCOMPARE(home.resolveInstallScript(), deployedPatch + QStringLiteral("/install.mjs"));

        QCOMPARE(TestPlatform::treeOf(deployedPatch), deploys ? carriedTree : deployedTree);
        QCOMPARE(TestPlatform::treeOf(resourcePatch), carriedTree);
        QCOMPARE(
            TestPlatform::readFile(world.userConfigPath()), QByteArray("{\"enabled\":true}\n"));
        QCOMPARE(TestPlatform::readFile(world.patchHome() + QStringLiteral("/runtime/node")),
            QByteArray("installed runtime"));
        // Nothing but what was there and the deployed patch itself.
        QCOMPARE(entriesOf(world.patchHome()), QStringList({ "bundled-patch", "runtime", "user" }));
    }

    // Without a carried install script the fallback path is returned untested, and nothing is
    // written, whatever is deployed.
    void withoutCarriedScriptTheFallbackIsReturned_data()
    {
        QTest::addColumn<bool>("carriedWithoutScript");
        QTest::addColumn<bool>("somethingDeployed");

        QTest::newRow("no carried patch, nothing in the patch home") << false << false;
        QTest::newRow("carried patch without a script, a deployed patch") << true << true;
    }

    void withoutCarriedScriptTheFallbackIsReturned()
    {
        QFETCH(bool, carriedWithoutScript);
        QFETCH(bool, somethingDeployed);

        TestPlatform world;
        QVERIFY(world.isValid());
        if (carriedWithoutScript)
            writePatch(world, world.resources() + QStringLiteral("/patch"),
                { {}, "{\"version\":3}\n", "x" });
        if (somethingDeployed)
            writePatch(world, world.patchHome() + QStringLiteral("/bundled-patch"),
                { "// deployed\n", "{\"version\":1}\n", "y" });
        const QMap<QString, QByteArray> homeTree = TestPlatform::treeOf(world.home());

        const PatchHome home(world.platform());
        QCOMPARE(home.resolveInstallScript(), world.patchHome() + QStringLiteral("/install.mjs"));
        QCOMPARE(TestPlatform::treeOf(world.home()), homeTree);
    }

    // The patch home's own script counts only when it is a regular file, links followed: node
    // would wait for ever opening a named pipe, and would look for another script inside a
    // folder. Without a carried patch, such a thing gives no script at all (an empty path); an
    // absent file still gives its path, untested. Nothing waits, nothing is written.
    void fallbackScriptMustBeARegularFile_data()
    {
        QTest::addColumn<QString>("fallback"); // what stands at <patch home>/install.mjs
        QTest::addColumn<bool>("usable");

        QTest::newRow("regular file") << "file" << true;
        QTest::newRow("link to a regular file") << "link to file" << true;
        QTest::newRow("nothing") << "" << true;
        QTest::newRow("dangling link") << "dangling link" << true;
        QTest::newRow("named pipe") << "pipe" << false;
        QTest::newRow("link to a named pipe") << "link to pipe" << false;
        QTest::newRow("folder") << "folder" << false;
        QTest::newRow("link to a device") << "link to device" << false;
    }

    void fallbackScriptMustBeARegularFile()
    {
        QFETCH(QString, fallback);
        QFETCH(bool, usable);

        TestPlatform world;
        QVERIFY(world.isValid());
        const QString script = world.patchHome() + QStringLiteral("/install.mjs");
        const QString elsewhere = world.root() + QStringLiteral("/elsewhere");
        QVERIFY(QDir().mkpath(world.patchHome()));
        QVERIFY(QDir().mkpath(elsewhere));
        QStringList pipes;
        if (fallback == u"file") {
            world.writeFile(script, "// the patch home's own script\n");
        } else if (fallback == u"link to file") {
            QVERIFY(QFile::link(world.writeFile(elsewhere + QStringLiteral("/install.mjs"),
                                    "// the patch home's own script\n"),
                script));
        } else if (fallback == u"dangling link") {
            QVERIFY(QFile::link(elsewhere + QStringLiteral("/nothing.mjs"), script));
        } else if (fallback == u"pipe") {
            QVERIFY(FaultInjection::makeFifo(script));
            pipes << script;
        } else if (fallback == u"link to pipe") {
            QVERIFY(FaultInjection::makeFifo(elsewhere + QStringLiteral("/pipe")));
            QVERIFY(QFile::link(elsewhere + QStringLiteral("/pipe"), script));
            pipes << elsewhere + QStringLiteral("/pipe");
        } else if (fallback == u"folder") {
            world.writeFile(script + QStringLiteral("/index.js"), "// not the patch\n");
        } else if (fallback == u"link to device") {
            QVERIFY(QFile::link(QStringLiteral("/dev/null"), script));
        }
        // Listed, not read: reading the pipe would wait.
        const QStringList before = entriesOf(world.patchHome());

        const PatchHome home(world.platform());
        QString resolved = QStringLiteral("(not returned)");
        QVERIFY(FaultInjection::returnsWithin(
            3000, [&] { resolved = home.resolveInstallScript(); }, pipes));

        QCOMPARE(resolved, usable ? script : QString());
        QCOMPARE(entriesOf(world.patchHome()), before);
    }

    // A deployed patch that is a link to a folder elsewhere: the link is replaced, the folder it
    // pointed to is left as it was.
    void deployedLinkIsReplacedNotFollowed()
    {
        TestPlatform world;
        QVERIFY(world.isValid());
        const QString resourcePatch = world.resources() + QStringLiteral("/patch");
        const QString deployedPatch = world.patchHome() + QStringLiteral("/bundled-patch");
        const QString elsewhere = world.root() + QStringLiteral("/elsewhere");
        writePatch(
            world, resourcePatch, { "// install v2\n", "{\"version\":2}\n", "// extra v2\n" });
        writePatch(world, elsewhere, { "// install v1\n", "{\"version\":1}\n", "// extra v1\n" });
        world.writeFile(elsewhere + QStringLiteral("/marker"), "keep me");
        QVERIFY(QDir().mkpath(world.patchHome()));
        QVERIFY(QFile::link(elsewhere, deployedPatch));
        const QMap<QString, QByteArray> elsewhereTree = TestPlatform::treeOf(elsewhere);

        const PatchHome home(world.platform());
        QCOMPARE(home.resolveInstallScript(), deployedPatch + QStringLiteral("/install.mjs"));

        QVERIFY(!QFileInfo(deployedPatch).isSymLink());
        QVERIFY(QFileInfo(deployedPatch).isDir());
        QCOMPARE(TestPlatform::treeOf(deployedPatch), TestPlatform::treeOf(resourcePatch));
        QCOMPARE(TestPlatform::treeOf(elsewhere), elsewhereTree);
    }

    // Links inside the carried patch arrive as links, with their targets as written.
    void linksInsideThePatchAreCopiedAsLinks()
    {
        TestPlatform world;
        QVERIFY(world.isValid());
        const QString resourcePatch = world.resources() + QStringLiteral("/patch");
        const QString deployedPatch = world.patchHome() + QStringLiteral("/bundled-patch");
        writePatch(world, resourcePatch, { "// install\n", "{\"version\":2}\n", "// extra\n" });
        const QString outside
            = world.writeFile(world.root() + QStringLiteral("/outside.js"), "outside");
        QVERIFY(QFile::link(
            QStringLiteral("../install.mjs"), resourcePatch + QStringLiteral("/lib/relative.mjs")));
        QVERIFY(QFile::link(outside, resourcePatch + QStringLiteral("/lib/absolute.js")));
        QVERIFY(QFile::link(world.root() + QStringLiteral("/nowhere"),
            resourcePatch + QStringLiteral("/lib/dangling")));

        const PatchHome home(world.platform());
        QCOMPARE(home.resolveInstallScript(), deployedPatch + QStringLiteral("/install.mjs"));

        const QMap<QString, QByteArray> deployedTree = TestPlatform::treeOf(deployedPatch);
        QCOMPARE(deployedTree, TestPlatform::treeOf(resourcePatch));
        QCOMPARE(deployedTree.value(QStringLiteral("lib/relative.mjs")),
            QByteArray("-> ../install.mjs"));
        QCOMPARE(deployedTree.value(QStringLiteral("lib/absolute.js")),
            "-> " + QFile::encodeName(outside));
    }

    // A copy that fails part-way (the disk is full: a file-size limit in a child process makes
    // the big file's write fail with EFBIG) removes its own staging and leaves the deployed patch
    // as it was: the older patch's script when there was one, else the fallback path.
    void failedCopyKeepsTheDeployedPatch_data()
    {
        QTest::addColumn<bool>("previouslyDeployed");

        QTest::newRow("first deployment") << false;
        QTest::newRow("redeployment over an older patch") << true;
    }

    void failedCopyKeepsTheDeployedPatch()
    {
        QFETCH(bool, previouslyDeployed);

        TestPlatform world;
        QVERIFY(world.isValid());
        const QString resourcePatch = world.resources() + QStringLiteral("/patch");
        const QString deployedPatch = world.patchHome() + QStringLiteral("/bundled-patch");
        writePatch(
            world, resourcePatch, { "// install v2\n", "{\"version\":2}\n", "// extra v2\n" });
        world.writeFile(
            resourcePatch + QStringLiteral("/lib/big.bin"), QByteArray(bigFileSize, 'x'));
        if (previouslyDeployed)
            writePatch(
                world, deployedPatch, { "// install v1\n", "{\"version\":1}\n", "// extra v1\n" });
        world.writeUserConfig("{}\n");
        const QMap<QString, QByteArray> deployedBefore = TestPlatform::treeOf(deployedPatch);

        const PatchHome home(world.platform());
        const FaultInjection::ChildOutcome child
            = FaultInjection::runInChild([&home] { return home.resolveInstallScript().toUtf8(); },
                childFileSizeLimit, FaultInjection::PastTheLimit::writeFails);
        QVERIFY(child.endedInTime);
        QCOMPARE(child.exitStatus, 0);

        if (previouslyDeployed) {
            QCOMPARE(
                QString::fromUtf8(child.reply), deployedPatch + QStringLiteral("/install.mjs"));
            QCOMPARE(TestPlatform::treeOf(deployedPatch), deployedBefore);
            QCOMPARE(entriesOf(world.patchHome()), QStringList({ "bundled-patch", "user" }));
        } else {
            QCOMPARE(
                QString::fromUtf8(child.reply), world.patchHome() + QStringLiteral("/install.mjs"));
            QCOMPARE(entriesOf(world.patchHome()), QStringList { "user" });
        }
    }

    // A copy cut off by the death of its process (killed by the file-size limit in the middle of
    // the big file) leaves nothing that lasts: the runtime copy leaves no file at all, a
    // deployment leaves the deployed patch as it was, and its staging is gone after the next
    // deployment, which also succeeds.
    void interruptedCopiesLeaveNothingThatLasts_data()
    {
        QTest::addColumn<QString>("what"); // "runtime", "first deployment", "redeployment"
        QTest::newRow("runtime") << "runtime";
        QTest::newRow("first deployment") << "first deployment";
        QTest::newRow("redeployment") << "redeployment";
    }

    void interruptedCopiesLeaveNothingThatLasts()
    {
        QFETCH(QString, what);

        TestPlatform world;
        QVERIFY(world.isValid());
        const QString resourcePatch = world.resources() + QStringLiteral("/patch");
        const QString deployedPatch = world.patchHome() + QStringLiteral("/bundled-patch");
        const QString runtimeDirectory = world.patchHome() + QStringLiteral("/runtime");
        const bool runtime = what == u"runtime";
        if (runtime) {
            world.writeFile(
                world.resources() + QStringLiteral("/runtime/node"), QByteArray(bigFileSize, 'n'));
        } else {
            writePatch(
                world, resourcePatch, { "// install v2\n", "{\"version\":2}\n", "// extra v2\n" });
            world.writeFile(
                resourcePatch + QStringLiteral("/lib/big.bin"), QByteArray(bigFileSize, 'x'));
        }
        if (what == u"redeployment")
            writePatch(
                world, deployedPatch, { "// install v1\n", "{\"version\":1}\n", "// extra v1\n" });
        world.writeUserConfig("{}\n");
        const QMap<QString, QByteArray> deployedBefore = TestPlatform::treeOf(deployedPatch);

        const PatchHome home(world.platform());
        const FaultInjection::ChildOutcome child = FaultInjection::runInChild(
            [&home, runtime] {
                return runtime ? home.ensureRuntimeNode().path.toUtf8()
                               : home.resolveInstallScript().toUtf8();
            },
            childFileSizeLimit, FaultInjection::PastTheLimit::processKilled);
        QVERIFY(child.endedInTime);
        QCOMPARE(child.signal, SIGKILL);

        if (runtime) {
            // Without unnamed files the copy is staged under a name that says whose it is, and
            // the next install removes it.
            const int probe = openUnnamedFile(
                QFile::encodeName(runtimeDirectory).constData(), S_IRUSR | S_IWUSR);
            if (probe >= 0) {
                ::close(probe);
                QCOMPARE(entriesOf(runtimeDirectory), QStringList());
            } else {
                const QStringList left = entriesOf(runtimeDirectory);
                QVERIFY2(left.isEmpty()
                        || (left.size() == 1
                            && QRegularExpression(
                                QStringLiteral("^\\.corvella-staging-node\\.[A-Za-z0-9]{6}$"))
                                   .match(left.first())
                                   .hasMatch()),
                    qPrintable(left.join(u',')));
            }
            const PathOrError installed = home.ensureRuntimeNode();
            QVERIFY(installed.ok());
            QCOMPARE(entriesOf(runtimeDirectory), QStringList { "node" });
            QCOMPARE(TestPlatform::readFile(installed.path), QByteArray(bigFileSize, 'n'));
            return;
        }
        QCOMPARE(TestPlatform::treeOf(deployedPatch), deployedBefore);
        // What the cut-off copy left is its staging, under a name that says whose it is.
        const QStringList left = entriesOf(world.patchHome())
                                     .filter(QRegularExpression(QStringLiteral(
                                         "^\\.corvella-staging-bundled-patch\\.[A-Za-z0-9]{6}$")));
        QCOMPARE(left.size(), 1);
        QVERIFY(QFileInfo(world.patchHome() + u'/' + left.first()).isDir());
        QCOMPARE(home.resolveInstallScript(), deployedPatch + QStringLiteral("/install.mjs"));
        QCOMPARE(TestPlatform::treeOf(deployedPatch), TestPlatform::treeOf(resourcePatch));
        QCOMPARE(entriesOf(world.patchHome()), QStringList({ "bundled-patch", "user" }));
    }

    // Staging that earlier runs left behind is removed by the next install or deployment: only
    // names of the staging's own pattern, hidden and naming Corvella
    // (".corvella-staging-bundled-patch.XXXXXX" in the patch home, ".corvella-staging-node.XXXXXX"
    // in the runtime folder), and never one that a copy still under way in another process
    // holds locked. Whatever the user keeps there under names of their own stays, even when it
    // looks like the bare "bundled-patch." or "node." with six letters or digits.
    void leftoverStagingIsRemovedAndNothingElse()
    {
        TestPlatform world;
        QVERIFY(world.isValid());
        const QString patchHome = world.patchHome();
        const QString runtimeDirectory = patchHome + QStringLiteral("/runtime");
        world.writeFile(world.resources() + QStringLiteral("/runtime/node"), "carried runtime");
        writePatch(world, world.resources() + QStringLiteral("/patch"),
            { "// install v2\n", "{\"version\":2}\n", "// extra v2\n" });

        writePatch(world, patchHome + QStringLiteral("/.corvella-staging-bundled-patch.Ab12Cd"),
            { "// half\n", "{\"version\":2}\n", "// half\n" });
        world.writeFile(
            patchHome + QStringLiteral("/.corvella-staging-bundled-patch.zz9ZZ9"), "a file");
        // A link of the pattern goes as a link; the folder it names stays.
        const QString elsewhere
            = world.writeFile(world.root() + QStringLiteral("/elsewhere/file"), "keep me");
        QVERIFY(QFile::link(QFileInfo(elsewhere).absolutePath(),
            patchHome + QStringLiteral("/.corvella-staging-bundled-patch.LnK001")));
        const QString busyStagingName = QStringLiteral(".corvella-staging-bundled-patch.Busy01");
        QVERIFY(QDir().mkpath(patchHome + u'/' + busyStagingName));
        world.writeFile(
            patchHome + u'/' + busyStagingName + QStringLiteral("/file"), "in progress");
        const QString busyRuntimeName = QStringLiteral(".corvella-staging-node.Busy01");
        world.writeFile(
            runtimeDirectory + QStringLiteral("/.corvella-staging-node.Ab12Cd"), "half a runtime");
        world.writeFile(runtimeDirectory + u'/' + busyRuntimeName, "in progress");
        const QStringList others { "bundled-patch.backup", "bundled-patch.Ab12Cd",
            "bundled-patch.keep", "bundled-patch.Ab12Cde", "bundled-patch.Ab12C",
            "bundled-patch-Ab12Cd", "xbundled-patch.Ab12Cd", ".corvella-staging-bundled-patch.keep",
            ".corvella-staging-bundled-patch.Ab12Cde", ".corvella-staging-bundled-patch.Ab-2Cd",
            "corvella-staging-bundled-patch.Ab12Cd", ".corvella-staging-node.Ab12Cd", "user" };
        for (const QString &name : others)
            world.writeFile(patchHome + u'/' + name + QStringLiteral("/file"), "keep me");
        const QStringList otherRuntimeFiles { "node.v22old", "node.Ab12Cd", "node.keep",
            "node.Ab12C", "node.Ab12Cde", "node-Ab12Cd", ".corvella-staging-node.Ab12C",
            "corvella-staging-node.Ab12Cd", ".corvella-staging-bundled-patch.Ab12Cd" };
        for (const QString &name : otherRuntimeFiles)
            world.writeFile(runtimeDirectory + u'/' + name, "keep me");

        HeldLikeALiveCopy busyStaging(patchHome + u'/' + busyStagingName);
        HeldLikeALiveCopy busyRuntime(runtimeDirectory + u'/' + busyRuntimeName);
        QVERIFY(busyStaging.locked());
        QVERIFY(busyRuntime.locked());

        const PatchHome home(world.platform());
        QVERIFY(home.ensureRuntimeNode().ok());
        QCOMPARE(
            home.resolveInstallScript(), patchHome + QStringLiteral("/bundled-patch/install.mjs"));

        QStringList expected = others;
        expected << "bundled-patch" << busyStagingName << "runtime";
        expected.sort();
        QCOMPARE(entriesOf(patchHome), expected);
        for (const QString &name : others)
            QCOMPARE(TestPlatform::readFile(patchHome + u'/' + name + QStringLiteral("/file")),
                QByteArray("keep me"));
        QStringList expectedRuntime = otherRuntimeFiles;
        expectedRuntime << "node" << busyRuntimeName;
        expectedRuntime.sort();
        QCOMPARE(entriesOf(runtimeDirectory), expectedRuntime);
        for (const QString &name : otherRuntimeFiles)
            QCOMPARE(TestPlatform::readFile(runtimeDirectory + u'/' + name), QByteArray("keep me"));
        QCOMPARE(TestPlatform::readFile(elsewhere), QByteArray("keep me"));
    }

    // A carried patch that is a link to a folder, as a package may lay it out, deploys like the
    // folder it names.
    void carriedPatchBehindALink()
    {
        TestPlatform world;
        QVERIFY(world.isValid());
        const QString packaged = world.root() + QStringLiteral("/packaged/patch");
        writePatch(world, packaged, { "// install\n", "{\"version\":2}\n", "// extra\n" });
        QVERIFY(QFile::link(packaged, world.resources() + QStringLiteral("/patch")));
        const QString deployedPatch = world.patchHome() + QStringLiteral("/bundled-patch");

        const PatchHome home(world.platform());
        QCOMPARE(home.resolveInstallScript(), deployedPatch + QStringLiteral("/install.mjs"));
        QVERIFY(!QFileInfo(deployedPatch).isSymLink());
        QCOMPARE(TestPlatform::treeOf(deployedPatch), TestPlatform::treeOf(packaged));
    }

    // Named pipes among the carried and deployed files never make a call wait for a writer:
    // they count as absent, and the copy passes over them. A call still waiting after its
    // deadline fails the row.
    void namedPipesCountAsAbsent_data()
    {
        QTest::addColumn<QString>("pipe"); // relative to the test's root
        QTest::addColumn<bool>("deployedPatch"); // an older patch deployed beforehand
        QTest::addColumn<QString>("expected"); // "deployed" or "fallback"

        QTest::newRow("inside the carried patch")
            << "resources/patch/lib/pipe" << false << "deployed";
        QTest::newRow("as the carried manifest")
            << "resources/patch/core/manifest.json" << false << "deployed";
        QTest::newRow("as the deployed manifest")
            << "home/.gemini/antigravity/theme-patch/bundled-patch/core/manifest.json" << true
            << "deployed";
        QTest::newRow("as the carried script")
            << "resources/patch/install.mjs" << false << "fallback";
    }

    void namedPipesCountAsAbsent()
    {
        QFETCH(QString, pipe);
        QFETCH(bool, deployedPatch);
        QFETCH(QString, expected);

        TestPlatform world;
        QVERIFY(world.isValid());
        const QString resourcePatch = world.resources() + QStringLiteral("/patch");
        const QString deployed = world.patchHome() + QStringLiteral("/bundled-patch");
        const QString pipePath = world.root() + u'/' + pipe;
        writePatch(
            world, resourcePatch, { "// install v2\n", "{\"version\":2}\n", "// extra v2\n" });
        if (deployedPatch)
            writePatch(
                world, deployed, { "// install v1\n", "{\"version\":2}\n", "// extra v1\n" });
        QFile::remove(pipePath);
        QVERIFY(QDir().mkpath(QFileInfo(pipePath).absolutePath()));
        QVERIFY(FaultInjection::makeFifo(pipePath));

        const PatchHome home(world.platform());
        QString script;
        QVERIFY(FaultInjection::returnsWithin(
            3000, [&] { script = home.resolveInstallScript(); }, { pipePath }));

        if (expected == u"fallback") {
            QCOMPARE(script, world.patchHome() + QStringLiteral("/install.mjs"));
            QVERIFY(!QFileInfo::exists(world.patchHome()));
            return;
        }
        QCOMPARE(script, deployed + QStringLiteral("/install.mjs"));
        // The copy stays as it is: the next call finds nothing to deploy.
        world.writeFile(deployed + QStringLiteral("/marker"), "still the same copy");
        QVERIFY(FaultInjection::returnsWithin(
            3000, [&] { script = home.resolveInstallScript(); }, { pipePath }));
        QCOMPARE(script, deployed + QStringLiteral("/install.mjs"));
        QCOMPARE(TestPlatform::readFile(deployed + QStringLiteral("/marker")),
            QByteArray("still the same copy"));
        QVERIFY(QFile::remove(deployed + QStringLiteral("/marker")));
        // The deployed copy is the carried patch without its pipe.
        const QString carriedPrefix = QStringLiteral("resources/patch");
        if (pipe.startsWith(carriedPrefix)) {
            QVERIFY(!QFileInfo::exists(deployed + pipe.mid(carriedPrefix.size())));
            QVERIFY(QFile::remove(pipePath));
        }
        QCOMPARE(TestPlatform::treeOf(deployed), TestPlatform::treeOf(resourcePatch));
    }

    // A named pipe as the carried or the installed runtime counts as no runtime there: the call
    // goes on to the system's runtime instead of waiting for a writer.
    void namedPipeAsTheRuntime_data()
    {
        QTest::addColumn<QString>("pipe");
        QTest::newRow("carried runtime") << "resources/runtime/node";
        QTest::newRow("installed runtime") << "home/.gemini/antigravity/theme-patch/runtime/node";
    }

    void namedPipeAsTheRuntime()
    {
        QFETCH(QString, pipe);

        TestPlatform world;
        QVERIFY(world.isValid());
        const QString pipePath = world.root() + u'/' + pipe;
        QVERIFY(QDir().mkpath(QFileInfo(pipePath).absolutePath()));
        QVERIFY(FaultInjection::makeFifo(pipePath));
        const QString system
            = world.writeScript(world.bin() + QStringLiteral("/node"), QStringLiteral("exit 0"));
        world.setSystemNodeCandidates({ system });

        const PatchHome home(world.platform());
        PathOrError result;
        QVERIFY(FaultInjection::returnsWithin(
            3000, [&] { result = home.ensureRuntimeNode(); }, { pipePath }));
        QVERIFY(result.ok());
        QCOMPARE(result.path, system);
    }
};

QTEST_GUILESS_MAIN(TestRuntimeLocation)
#include "tst_runtimelocation.moc"
