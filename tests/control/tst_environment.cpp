// SPDX-License-Identifier: MIT
// Environment detection: whether Antigravity runs and whether the recommended fonts are installed,
// as the controller shows them, and the Linux sides of both (the /proc lister and the font
// directories).
#include "PatchController.h"
#include "ScopedEnvironment.h"
#include "TestPlatform.h"
#include "Waits.h"
#include "platform/Platform.h"
#include "platform/RunningApplicationsLinux.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Sets the default locale for the lifetime of the guard; an empty name keeps the current one.
class DefaultLocale
{
public:
    explicit DefaultLocale(const QString &name)
    {
        if (!name.isEmpty())
            QLocale::setDefault(QLocale(name));
    }
    ~DefaultLocale() { QLocale::setDefault(m_previous); }
    DefaultLocale(const DefaultLocale &) = delete;
    DefaultLocale &operator=(const DefaultLocale &) = delete;

private:
    QLocale m_previous;
};

QList<RunningApplication> applications(const QStringList &names, const QStringList &identifiers)
{
    QList<RunningApplication> result;
    for (qsizetype i = 0; i < names.size(); ++i)
        result.append({ names.at(i), identifiers.value(i) });
    return result;
}

// The three font directories of a test. Their own paths hold every matched text, so only the
// names of the entries inside them may count.
QString fontsRoot(const TestPlatform &world)
{
    return world.root() + QStringLiteral("/fonts Sarasa Anthropic 更纱");
}

QStringList fontDirectories(const TestPlatform &world)
{
    const QString root = fontsRoot(world);
    return { root + QStringLiteral("/user"), root + QStringLiteral("/local"),
        root + QStringLiteral("/system") };
}

// Creates one entry below the fonts root: "dir/name" a file, "dir/name/" a folder, "dir/name@" a
// link to nowhere, "dir" alone a plain file where that font directory would be.
void createFontEntry(const TestPlatform &world, const QString &entry)
{
    const QString path = fontsRoot(world) + u'/' + entry;
    if (entry.endsWith(u'/')) {
        QVERIFY(QDir().mkpath(path));
    } else if (entry.endsWith(u'@')) {
        const QString link = path.chopped(1);
        QVERIFY(QDir().mkpath(QFileInfo(link).absolutePath()));
        QVERIFY(QFile::link(world.root() + QStringLiteral("/nowhere"), link));
    } else {
        world.writeFile(path, "font");
        QVERIFY(QFileInfo(path).isFile());
    }
}

// One process of a made-up process table: its directory holds comm, status and an exe link.
struct FakeProcess
{
    int pid;
    QByteArray name;
    QByteArray state; // as status gives it, "S (sleeping)"
    QByteArray uids; // real, effective, saved and file-system user ids
};

void writeProcessTable(
    const TestPlatform &world, const QString &root, const QList<FakeProcess> &table)
{
    for (const FakeProcess &process : table) {
        const QString directory = root + u'/' + QString::number(process.pid);
        world.writeFile(directory + "/comm", process.name + '\n');
        world.writeFile(directory + "/status",
            "Name:\t" + process.name + "\nUmask:\t0022\nState:\t" + process.state + "\nTgid:\t"
                + QByteArray::number(process.pid) + "\nUid:\t" + process.uids
                + "\nGid:\t100\t100\t100\t100\n");
        QVERIFY(QFile::link("/opt/process-" + QString::number(process.pid), directory + "/exe"));
    }
}

// Records every opening of the watched folders and of what lies right inside them, as paths
// relative to a base folder, until asked.
class OpenedFolders
{
public:
    explicit OpenedFolders(QString base)
        : m_base(std::move(base))
        , m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    { }
    ~OpenedFolders()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OpenedFolders(const OpenedFolders &) = delete;
    OpenedFolders &operator=(const OpenedFolders &) = delete;

    bool watch(const QString &relative)
    {
        const int wd = ::inotify_add_watch(
            m_fd, QFile::encodeName(m_base + relative).constData(), IN_OPEN | IN_ONLYDIR);
        if (wd < 0)
            return false;
        m_watched.insert(wd, relative);
        return true;
    }

    // Each opened path once, sorted.
    QStringList opened()
    {
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                QString path = m_watched.value(event->wd);
                if (event->len > 0)
                    path += u'/' + QFile::decodeName(event->name);
                if (!m_opened.contains(path))
                    m_opened << path;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        m_opened.sort();
        return m_opened;
    }

private:
    QString m_base;
    int m_fd;
    QHash<int, QString> m_watched;
    QStringList m_opened;
};

} // namespace

Q_DECLARE_METATYPE(FakeProcess)

class TestEnvironment : public QObject
{
    Q_OBJECT

private slots:
    void antigravityRunning_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("identifiers");
        QTest::addColumn<bool>("expected");

        QTest::newRow("nothing running") << QString() << QStringList() << QStringList() << false;
        QTest::newRow("only other applications")
            << QString() << QStringList { "Finder", "Anti gravity", "Antigrav" }
            << QStringList { "com.apple.finder", "/usr/bin/antigravity", "/usr/bin/antigravity" }
            << false;
        QTest::newRow("exact name among others")
            << QString() << QStringList { "Finder", "Antigravity" }
            << QStringList { "com.apple.finder", "com.google.antigravity" } << true;
        QTest::newRow("lower-case name")
            << QString() << QStringList { "antigravity" }
            << QStringList { "/usr/share/antigravity/antigravity" } << true;
        QTest::newRow("inside a longer name, no identifier")
            << QString() << QStringList { "Google Antigravity Helper (Renderer)" }
            << QStringList { QString() } << true;
        QTest::newRow("our own process only")
            << QString() << QStringList { "Antigravity 汉化控制台" } << QStringList { "corvella" }
            << false;
        QTest::newRow("our own process, then the editor")
            << QString() << QStringList { "Antigravity Control", "Antigravity" }
            << QStringList { "com.corvella.app", "/usr/bin/antigravity" } << true;
        QTest::newRow("own-identifier test is case-sensitive")
            << QString() << QStringList { "Antigravity" }
            << QStringList { "/Applications/Corvella Tools/Antigravity" } << true;
        QTest::newRow("identifier alone does not count")
            << QString() << QStringList { QString() } << QStringList { "/usr/bin/antigravity" }
            << false;
        // A Turkish case mapping turns "i" into dotted capital I and "I" into dotless small i.
        QTest::newRow("capitals under a Turkish locale")
            << QStringLiteral("tr_TR") << QStringList { "ANTIGRAVITY" } << QStringList { QString() }
            << true;
        QTest::newRow("lower case under a Turkish locale")
            << QStringLiteral("tr_TR") << QStringList { "antigravity" } << QStringList { QString() }
            << true;
    }

    void antigravityRunning()
    {
        QFETCH(QString, locale);
        QFETCH(QStringList, names);
        QFETCH(QStringList, identifiers);
        QFETCH(bool, expected);

        const DefaultLocale localeGuard(locale);
        TestPlatform world;
        QVERIFY(world.isValid());
        world.setRunningApplications(applications(names, identifiers));

        PatchController controller(world.platform());
        QCOMPARE(controller.antigravityRunning(), expected);
    }

    // The identifier is looked up for matching names only, and the first application that
    // counts ends the search.
    void identifierLookedUpOnlyForMatchingNames()
    {
        TestPlatform world;
        QVERIFY(world.isValid());
        const QList<RunningApplication> running { { "Finder", "com.apple.finder" },
            { "Antigravity Control", "com.corvella.app" },
            { "antigravity", "/usr/bin/antigravity" },
            { "Antigravity Helper", "/usr/bin/antigravity-helper" } };
        QStringList offered;
        QStringList lookedUp;
        auto platform = std::make_shared<Platform>(*world.platform());
        platform->findRunningApplication = [&](const RunningApplicationMatcher &matches) {
            for (const RunningApplication &application : running) {
                offered << application.name;
                const auto identifier = [&] {
                    lookedUp << application.name;
                    return application.identifier;
                };
                if (matches(application.name, identifier))
                    return true;
            }
            return false;
        };

        PatchController controller(platform);
        QCOMPARE(controller.antigravityRunning(), true);
        QCOMPARE(offered, QStringList({ "Finder", "Antigravity Control", "antigravity" }));
        QCOMPARE(lookedUp, QStringList({ "Antigravity Control", "antigravity" }));
    }

    void recommendedFonts_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<bool>("expected");

        QTest::newRow("no font directory exists") << QString() << QStringList() << false;
        QTest::newRow("only other fonts")
            << QString() << QStringList { "user/DejaVuSans.ttf", "system/NotoSansCJK-Regular.ttc" }
            << false;
        QTest::newRow("Sarasa in the user's directory")
            << QString() << QStringList { "user/SarasaGothicSC-Regular.ttf" } << true;
        QTest::newRow("lower-case sarasa in the last directory only")
            << QString() << QStringList { "system/sarasa-mono-sc-bold.ttf" } << true;
        QTest::newRow("ANTHROPIC in capitals")
            << QString() << QStringList { "local/MYANTHROPICSERIF.OTF" } << true;
        QTest::newRow("Chinese family name")
            << QString() << QStringList { "user/更纱黑体 SC.ttf" } << true;
        QTest::newRow("matching sub-folder")
            << QString() << QStringList { "system/Sarasa/" } << true;
        QTest::newRow("hidden entry") << QString() << QStringList { "user/.SarasaCache" } << true;
        QTest::newRow("dangling link")
            << QString() << QStringList { "local/AnthropicSans.otf@" } << true;
        QTest::newRow("fonts only inside non-matching sub-folders")
            << QString()
            << QStringList { "user/misc/SarasaGothic.ttf", "system/truetype/AnthropicSans.otf",
                   "system/truetype/更纱黑体.ttf" }
            << false;
        QTest::newRow("a plain file where a directory should be is passed over")
            << QString() << QStringList { "user", "local/SarasaUi-Regular.ttf" } << true;
        QTest::newRow("ANTHROPIC under a Turkish locale")
            << QStringLiteral("tr_TR") << QStringList { "user/ANTHROPIC.otf" } << true;
    }

    void recommendedFonts()
    {
        QFETCH(QString, locale);
        QFETCH(QStringList, entries);
        QFETCH(bool, expected);

        const DefaultLocale localeGuard(locale);
        TestPlatform world;
        QVERIFY(world.isValid());
        for (const QString &entry : entries) {
            createFontEntry(world, entry);
            if (QTest::currentTestFailed())
                return;
        }
        world.setFontDirectories(fontDirectories(world));

        PatchController controller(world.platform());
        QCOMPARE(controller.hasFonts(), expected);
        QCOMPARE(controller.errorText(), QString());
    }

    // Every timer tick looks again, assigns the running flag before the fonts flag and notifies
    // both, changed or not.
    void eachTickAssignsRunningThenFonts()
    {
        TestPlatform world;
        QVERIFY(world.isValid());
        world.setRefreshInterval(std::chrono::milliseconds(50));
        world.setFontDirectories(fontDirectories(world));
        PatchController controller(world.platform());
        QCOMPARE(controller.antigravityRunning(), false);
        QCOMPARE(controller.hasFonts(), false);

        QStringList assignments;
        connect(&controller, &PatchController::antigravityRunningChanged, this, [&] {
            assignments << QStringLiteral("running=%1").arg(controller.antigravityRunning());
        });
        connect(&controller, &PatchController::hasFontsChanged, this, [&] {
            assignments << QStringLiteral("fonts=%1 with running=%2")
                               .arg(controller.hasFonts())
                               .arg(controller.antigravityRunning());
        });

        world.setRunningApplications({ { QStringLiteral("Antigravity"), QString() } });
        createFontEntry(world, QStringLiteral("user/SarasaTermSC-Regular.ttf"));
        const QStringList bothOn { QStringLiteral("running=1"),
            QStringLiteral("fonts=1 with running=1") };
        WAIT_FOR_VERIFY(assignments.size() >= 2, 20000);
        QCOMPARE(assignments.mid(0, 2), bothOn);

        // Nothing changed: both are assigned again all the same.
        WAIT_FOR_VERIFY(assignments.size() >= 4, 20000);
        QCOMPARE(assignments.mid(2, 2), bothOn);

        world.setRunningApplications({});
        QVERIFY(QFile::remove(
            fontDirectories(world).first() + QStringLiteral("/SarasaTermSC-Regular.ttf")));
        WAIT_FOR_COMPARE(controller.antigravityRunning(), false, 20000);
        QCOMPARE(controller.hasFonts(), false);
    }

    // The user's folders first ($XDG_DATA_HOME's when it is an absolute path), then each system
    // root. A root's family folders are the folders right below it, links to folders included;
    // files, dangling links and anything deeper are not among them.
    void linuxFontDirectoryList_data()
    {
        QTest::addColumn<QString>("xdgDataHome"); // relative to the world's root when not empty
        QTest::addColumn<QStringList>("expected"); // relative to the world's root

        const QStringList system { "/usr/share/fonts", "/usr/local/share/fonts" };
        const QStringList user { "/home/.local/share/fonts", "/home/.fonts" };
        QTest::newRow("no XDG_DATA_HOME") << QString() << user + system;
        QTest::newRow("XDG_DATA_HOME elsewhere")
            << "/data" << QStringList { "/data/fonts" } + user + system;
        QTest::newRow("XDG_DATA_HOME the default one") << "/home/.local/share" << user + system;
        QTest::newRow("XDG_DATA_HOME relative, so not valid") << "data" << user + system;
    }

    void linuxFontDirectoryList()
    {
        QFETCH(QString, xdgDataHome);
        QFETCH(QStringList, expected);

        TestPlatform world;
        const QString root = world.root();
        for (const char *folder : { "truetype/sarasa-gothic/", "opentype/noto/", "X11/misc/" })
            QVERIFY(QDir().mkpath(root + "/usr/share/fonts/" + folder));
        world.writeFile(root + "/usr/share/fonts/fonts.conf", "<fontconfig/>");
        QVERIFY(QFile::link(root + "/usr/share/fonts/opentype", root + "/usr/share/fonts/linked"));
        QVERIFY(QFile::link(root + "/nowhere", root + "/usr/share/fonts/dangling"));
        QVERIFY(QDir().mkpath(root + "/usr/local/share/fonts"));
        world.writeFile(root + "/usr/local/share/fonts/SomeFont.ttf", "font");

        QStringList absolute;
        for (const QString &path : expected)
            absolute << root + path;
        const QString xdg = xdgDataHome.startsWith(u'/') ? root + xdgDataHome : xdgDataHome;
        QCOMPARE(linuxFontDirectories(world.home(), xdg,
                     { root + "/usr/share/fonts", root + "/usr/local/share/fonts" }),
            absolute);

        QCOMPARE(fontFamilyFoldersOf(root + "/usr/share/fonts"),
            QStringList({ root + "/usr/share/fonts/X11", root + "/usr/share/fonts/linked",
                root + "/usr/share/fonts/opentype", root + "/usr/share/fonts/truetype" }));
        QCOMPARE(fontFamilyFoldersOf(root + "/usr/local/share/fonts"), QStringList());
        QCOMPARE(fontFamilyFoldersOf(root + "/usr/missing/fonts"), QStringList());
    }

    // A family installed where Linux puts it is found; the matching rules stay: one level below a
    // listed folder, entry names only.
    void linuxFontsAreFound_data()
    {
        QTest::addColumn<QString>("entry"); // below the world's root; a trailing "/" is a folder
        QTest::addColumn<bool>("expected");

        QTest::newRow("family folder of a format")
            << "/usr/share/fonts/truetype/sarasa-gothic/" << true;
        QTest::newRow("font file of a format") << "/usr/share/fonts/opentype/更纱黑体.otf" << true;
        QTest::newRow("in XDG_DATA_HOME") << "/data/fonts/SarasaMonoSC-Bold.ttf" << true;
        QTest::newRow("in ~/.fonts") << "/home/.fonts/AnthropicSans.otf" << true;
        QTest::newRow("two levels below a format")
            << "/usr/share/fonts/truetype/misc/SarasaGothic.ttc" << false;
        QTest::newRow("in a folder of ~/.fonts") << "/home/.fonts/misc/SarasaGothic.ttc" << false;
        QTest::newRow("other fonts only") << "/usr/share/fonts/truetype/dejavu/" << false;
    }

    void linuxFontsAreFound()
    {
        QFETCH(QString, entry);
        QFETCH(bool, expected);

        TestPlatform world;
        const QString root = world.root();
        QVERIFY(QDir().mkpath(root + "/usr/share/fonts"));
        if (entry.endsWith(u'/'))
            QVERIFY(QDir().mkpath(root + entry));
        else
            world.writeFile(root + entry, "font");

        auto platform = std::make_shared<Platform>(*world.platform());
        platform->fontDirectories = [root](const QString &home) {
            return linuxFontDirectories(home, root + "/data", { root + "/usr/share/fonts" });
        };
        platform->fontRootsWithFamilyFolders = { root + "/usr/share/fonts" };
        PatchController controller(platform);
        QCOMPARE(controller.hasFonts(), expected);
    }

    // This machine's list: the same shape over the real system roots and environment.
    void systemFontDirectories()
    {
        const ScopedEnvironment xdg("XDG_DATA_HOME", QByteArray("/home/ada/data"));
        const std::shared_ptr<const Platform> platform = Platform::system();
        const QStringList roots { "/usr/local/share/fonts", "/usr/share/fonts" };
        const QStringList directories = platform->fontDirectories("/home/ada");
        QCOMPARE(directories, linuxFontDirectories("/home/ada", "/home/ada/data", roots));
        QCOMPARE(directories.first(), QStringLiteral("/home/ada/data/fonts"));
        QCOMPARE(directories.mid(directories.size() - 2), roots);
        QCOMPARE(platform->fontRootsWithFamilyFolders, roots);
    }

    // Without a home there are no user font folders at all: nothing is looked for under the root
    // directory ("/.fonts"), nor in XDG_DATA_HOME; the system's folders still count.
    void noHomeMeansNoUserFontFolders_data()
    {
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("xdgDataHome");
        QTest::newRow("no home") << QString() << QString();
        QTest::newRow("no home, XDG_DATA_HOME given") << QString() << "/data";
        QTest::newRow("relative home") << "home" << QString();
    }

    void noHomeMeansNoUserFontFolders()
    {
        QFETCH(QString, home);
        QFETCH(QString, xdgDataHome);

        TestPlatform world;
        const QString root = world.root();
        QVERIFY(QDir().mkpath(root + "/usr/share/fonts/truetype/sarasa-gothic"));
        const QStringList systemRoots { root + "/usr/share/fonts" };
        const auto outsideTheSystemRoots = [&](const QStringList &directories) {
            QStringList outside;
            for (const QString &directory : directories) {
                if (directory != systemRoots.first()
                    && !directory.startsWith(systemRoots.first() + u'/'))
                    outside << directory;
            }
            return outside;
        };

        const QString xdg = xdgDataHome.isEmpty() ? QString() : root + xdgDataHome;
        const QStringList directories = linuxFontDirectories(home, xdg, systemRoots);
        QCOMPARE(outsideTheSystemRoots(directories).join(u'\n'), QString());
        QVERIFY(directories.contains(systemRoots.first()));

        // This machine's list, and the controller's answer from the system's folders.
        const ScopedEnvironment xdgVariable("XDG_DATA_HOME",
            xdgDataHome.isEmpty() ? std::nullopt : std::optional(QFile::encodeName(xdg)));
        for (const QString &directory : Platform::system()->fontDirectories(home)) {
            QVERIFY2(directory.startsWith(QLatin1String("/usr/share/fonts"))
                    || directory.startsWith(QLatin1String("/usr/local/share/fonts")),
                qPrintable(directory));
        }
        if (!home.isEmpty())
            return;
        // A controller without a home still finds the system's fonts.
        auto platform = std::make_shared<Platform>(*world.platform());
        platform->homeDirectory = [] { return QString(); };
        platform->fontDirectories
            = [&](const QString &given) { return linuxFontDirectories(given, xdg, systemRoots); };
        platform->fontRootsWithFamilyFolders = systemRoots;
        PatchController controller(platform);
        QCOMPARE(controller.hasFonts(), true);
    }

    // The search stops at the first match, and the system's font roots are opened, and their
    // folders listed, only when everything before them held none.
    void systemFontRootsOpenedOnlyWhenNeeded_data()
    {
        QTest::addColumn<QString>("entry"); // below the world's root; a trailing "/" is a folder
        QTest::addColumn<QStringList>("opened"); // below the world's root
        QTest::addColumn<bool>("found");

        const QString first = "/usr/local/share/fonts";
        const QString second = "/usr/share/fonts";
        QTest::newRow("in the user's folder")
            << "/home/.fonts/SarasaGothicSC-Regular.ttf" << QStringList() << true;
        QTest::newRow("in XDG_DATA_HOME")
            << "/data/fonts/AnthropicSans.otf" << QStringList() << true;
        QTest::newRow("in the first root")
            << first + "/AnthropicSerif.otf" << QStringList { first } << true;
        QTest::newRow("family folder below the first root")
            << first + "/opentype/sarasa-gothic/" << QStringList { first, first + "/opentype" }
            << true;
        const QStringList everything { first, first + "/opentype", second, second + "/X11",
            second + "/truetype" };
        QTest::newRow("in the second root's last folder")
            << second + "/truetype/更纱黑体.ttf" << everything << true;
        QTest::newRow("nowhere") << "/home/.fonts/DejaVuSans.ttf" << everything << false;
    }

    void systemFontRootsOpenedOnlyWhenNeeded()
    {
        QFETCH(QString, entry);
        QFETCH(QStringList, opened);
        QFETCH(bool, found);

        TestPlatform world;
        const QString root = world.root();
        for (const char *folder :
            { "/usr/local/share/fonts/opentype/", "/usr/share/fonts/X11/misc/",
                "/usr/share/fonts/truetype/dejavu/", "/data/fonts/" })
            QVERIFY(QDir().mkpath(root + folder));
        if (entry.endsWith(u'/'))
            QVERIFY(QDir().mkpath(root + entry));
        else
            world.writeFile(root + entry, "font");

        OpenedFolders watcher(root);
        QVERIFY(watcher.watch("/usr/local/share/fonts"));
        QVERIFY(watcher.watch("/usr/share/fonts"));

        const QStringList roots { root + "/usr/local/share/fonts", root + "/usr/share/fonts" };
        auto platform = std::make_shared<Platform>(*world.platform());
        platform->fontDirectories = [root, roots](const QString &home) {
            return linuxFontDirectories(home, root + "/data", roots);
        };
        platform->fontRootsWithFamilyFolders = roots;
        PatchController controller(platform);
        QCOMPARE(controller.hasFonts(), found);
        QCOMPARE(watcher.opened().join(u'\n'), opened.join(u'\n'));
    }

    // On Linux the own-process rule looks at the executable's own name, as at a bundle
    // identifier elsewhere: the folders it lies in do not make it Corvella.
    void ownProcessRuleOnLinux_data()
    {
        QTest::addColumn<QStringList>("names"); // as the kernel keeps them
        QTest::addColumn<QStringList>("executables");
        QTest::addColumn<bool>("expected");

        QTest::newRow("the editor below a folder named after Corvella")
            << QStringList { "Antigravity" }
            << QStringList { "/home/ada/tools/corvella-stuff/Antigravity" } << true;
        QTest::newRow("the editor in a checkout of Corvella")
            << QStringList { "antigravity" }
            << QStringList { "/home/ada/corvella/build/antigravity" } << true;
        QTest::newRow("our window, named like the editor")
            << QStringList { "Antigravity" } << QStringList { "/usr/bin/corvella" } << false;
        QTest::newRow("our demo") << QStringList { "Antigravity 汉化" }
                                  << QStringList { "/home/ada/src/build/run/bin/corvella-demo" }
                                  << false;
        QTest::newRow("our command-line tool")
            << QStringList { "Antigravity" } << QStringList { "/usr/local/bin/corvellactl" }
            << false;
        // The kernel keeps 15 bytes of a name; the executable's name stands in for it.
        QTest::newRow("ours, its name cut by the kernel")
            << QStringList { "AntigravityHelp" }
            << QStringList { "/opt/tools/AntigravityHelper-corvella" } << false;
        QTest::newRow("ours, then the editor below a folder named after Corvella")
            << QStringList { "Antigravity", "Antigravity" }
            << QStringList { "/usr/bin/corvella", "/srv/corvella/Antigravity" } << true;
    }

    void ownProcessRuleOnLinux()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, executables);
        QFETCH(bool, expected);

        TestPlatform world;
        const QString proc = world.root() + "/proc";
        QList<FakeProcess> table;
        for (qsizetype i = 0; i < names.size(); ++i)
            table.append(
                { int(100 + i), names.at(i).toUtf8(), "S (sleeping)", "1000\t1000\t1000\t1000" });
        writeProcessTable(world, proc, table);
        if (QTest::currentTestFailed())
            return;
        for (qsizetype i = 0; i < table.size(); ++i) {
            const QString link = proc + u'/' + QString::number(table.at(i).pid) + "/exe";
            QVERIFY(QFile::remove(link));
            QVERIFY(QFile::link(executables.at(i), link));
        }

        auto platform = std::make_shared<Platform>(*world.platform());
        platform->findRunningApplication = [proc](const RunningApplicationMatcher &matches) {
            return findRunningApplicationUnder(QFile::encodeName(proc), 1000, matches);
        };
        PatchController controller(platform);
        QCOMPARE(controller.antigravityRunning(), expected);
    }

    // Only this user's processes that have not ended count: the real user id decides, and a
    // zombie never counts.
    void processTableFiltersUserAndState_data()
    {
        QTest::addColumn<QList<FakeProcess>>("table");
        // The accepted process's executable name; empty: none.
        QTest::addColumn<QString>("accepted");

        const FakeProcess ours { 300, "Antigravity", "S (sleeping)", "1000\t1000\t1000\t1000" };
        const FakeProcess others { 100, "Antigravity", "S (sleeping)", "1001\t1001\t1001\t1001" };
        const FakeProcess zombie { 200, "Antigravity", "Z (zombie)", "1000\t1000\t1000\t1000" };
        QTest::newRow("ours") << QList { ours } << "process-300";
        QTest::newRow("another user's") << QList { others } << QString();
        QTest::newRow("our zombie") << QList { zombie } << QString();
        QTest::newRow("dead") << QList<FakeProcess> {
            { 400, "Antigravity", "X (dead)", "1000\t1000\t1000\t1000" }
        } << QString();
        QTest::newRow("ours by real id, another's by effective id")
            << QList<FakeProcess> { { 500, "Antigravity", "R (running)", "1000\t0\t0\t0" } }
            << "process-500";
        QTest::newRow("another's by real id, ours by effective id")
            << QList<FakeProcess> { { 600, "Antigravity", "S (sleeping)", "0\t1000\t1000\t1000" } }
            << QString();
        QTest::newRow("another user's and a zombie first, then ours")
            << QList { others, zombie, ours } << "process-300";
    }

    void processTableFiltersUserAndState()
    {
        QFETCH(QList<FakeProcess>, table);
        QFETCH(QString, accepted);

        TestPlatform world;
        const QString proc = world.root() + "/proc";
        writeProcessTable(world, proc, table);
        if (QTest::currentTestFailed())
            return;

        QString acceptedIdentifier;
        const bool found = findRunningApplicationUnder(QFile::encodeName(proc), 1000,
            [&](const QString &name, const IdentifierLookup &identifier) {
                if (name != QLatin1String("Antigravity"))
                    return false;
                acceptedIdentifier = identifier();
                return true;
            });
        QCOMPARE(found, !accepted.isEmpty());
        if (found)
            QCOMPARE(acceptedIdentifier, accepted);
    }

    // A process without an executable is no application, whatever its name: a kernel thread,
    // or a process that has ended.
    void processWithoutExecutableIsNoApplication()
    {
        TestPlatform world;
        const QString proc = world.root() + "/proc";
        writeProcessTable(
            world, proc, { { 100, "Antigravity", "S (sleeping)", "1000\t1000\t1000\t1000" } });
        if (QTest::currentTestFailed())
            return;
        QVERIFY(QFile::remove(proc + "/100/exe"));

        const bool found = findRunningApplicationUnder(
            QFile::encodeName(proc), 1000, [](const QString &name, const IdentifierLookup &) {
                return name == QLatin1String("Antigravity");
            });
        QVERIFY(!found);
    }

    // What the tick reads each time: a process known to have no executable is passed over
    // without a look at its files, as long as its entry is the same one; a new process under the
    // same id (a new entry, with a new inode) is looked at again.
    void processesWithoutExecutableAreRemembered()
    {
        TestPlatform world;
        const QString proc = world.root() + "/proc";
        const QByteArray procRoot = QFile::encodeName(proc);
        writeProcessTable(world, proc,
            { { 100, "kworker/0:1", "I (idle)", "0\t0\t0\t0" },
                { 101, "bash", "S (sleeping)", "1000\t1000\t1000\t1000" } });
        if (QTest::currentTestFailed())
            return;
        QVERIFY(QFile::remove(proc + "/100/exe"));
        const auto isEditor = [](const QString &name, const IdentifierLookup &) {
            return name == QLatin1String("Antigravity");
        };

        ProcessMemory memory;
        QVERIFY(!findRunningApplicationUnder(procRoot, 1000, isEditor, &memory));
        {
            OpenedFolders watcher(proc);
            QVERIFY(watcher.watch("/100"));
            QVERIFY(watcher.watch("/101"));
            QVERIFY(!findRunningApplicationUnder(procRoot, 1000, isEditor, &memory));
            QCOMPARE(watcher.opened(), QStringList { "/101/comm" });
        }

        // The same entry, now named like the editor and with an executable: still passed over.
        world.writeFile(proc + "/100/comm", "Antigravity\n");
        world.writeFile(proc + "/100/status",
            "Name:\tAntigravity\nState:\tS (sleeping)\nUid:\t1000\t1000\t1000\t1000\n");
        QVERIFY(QFile::link("/opt/Antigravity", proc + "/100/exe"));
        QVERIFY(!findRunningApplicationUnder(procRoot, 1000, isEditor, &memory));

        // A new process under the same id: made beside the old entry, so that its inode is
        // another, then put in its place.
        writeProcessTable(world, proc + "/new",
            { { 100, "Antigravity", "S (sleeping)", "1000\t1000\t1000\t1000" } });
        if (QTest::currentTestFailed())
            return;
        QVERIFY(QDir(proc + "/100").removeRecursively());
        QVERIFY(QDir().rename(proc + "/new/100", proc + "/100"));
        QVERIFY(findRunningApplicationUnder(procRoot, 1000, isEditor, &memory));
    }

    // The real process table: a child named like the editor counts while it lives, and no longer
    // once it has exited, even before anyone reaps it.
    void zombieDoesNotCount_data()
    {
        QTest::addColumn<bool>("exited");
        QTest::newRow("running") << false;
        QTest::newRow("exited, not reaped") << true;
    }

    void zombieDoesNotCount()
    {
        QFETCH(bool, exited);

        const QByteArray name = "Antigravity" + QByteArray::number(::getpid() % 1000);
        int ready[2];
        QVERIFY(::pipe(ready) == 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::prctl(PR_SET_NAME, name.constData(), 0, 0, 0);
            (void)!::write(ready[1], "x", 1);
            if (exited)
                ::_exit(0);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        QCOMPARE(::read(ready[0], &byte, 1), ssize_t(1));
        ::close(ready[0]);
        if (exited) {
            WAIT_FOR_VERIFY(
                TestPlatform::readFile(QStringLiteral("/proc/%1/stat").arg(child)).contains(") Z "),
                5000);
        }

        const bool found = findRunningApplication(
            [&](const QString &candidate, const IdentifierLookup &) { return candidate == name; });
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        QCOMPARE(found, !exited);
    }

    // The real process list: a copy of sleep started under the given file name, in a folder named
    // after Corvella. Its name and its identifier are both the executable's own name.
    void processListing_data()
    {
        QTest::addColumn<QString>("fileName");

        QTest::newRow("short name, as the kernel keeps it") << QStringLiteral("Antigravity");
        QTest::newRow("name longer than the kernel keeps")
            << QStringLiteral("AntigravityLanguageServer");
        // 18 bytes in UTF-8: the kernel's copy ends inside a character.
        QTest::newRow("long name with Chinese") << QStringLiteral("Antigravity 更纱");
    }

    void processListing()
    {
        QFETCH(QString, fileName);

        QTemporaryDir directory(QDir::tempPath() + QStringLiteral("/corvella-stuff-XXXXXX"));
        QVERIFY(directory.isValid());
        const QString executable = directory.path() + u'/' + fileName;
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), executable));
        QVERIFY(QFile::setPermissions(
            executable, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

        QProcess child;
        child.start(executable, { QStringLiteral("60") });
        QVERIFY2(child.waitForStarted(-1), qPrintable(child.errorString()));
        // A process table that holds our child alone, whatever else runs on the machine.
        const QString proc = directory.path() + QStringLiteral("/proc");
        QVERIFY(QDir().mkpath(proc));
        const QString pid = QString::number(child.processId());
        QVERIFY(QFile::link(QStringLiteral("/proc/") + pid, proc + u'/' + pid));

        QList<QStringList> offered;
        const bool found = findRunningApplicationUnder(QFile::encodeName(proc), ::getuid(),
            [&](const QString &name, const IdentifierLookup &identifier) {
                offered << QStringList { name, identifier() };
                return false;
            });
        child.kill();
        child.waitForFinished(-1);

        QVERIFY(!found);
        QCOMPARE(offered, QList<QStringList> { QStringList({ fileName, fileName }) });
    }
};

QTEST_GUILESS_MAIN(TestEnvironment)
#include "tst_environment.moc"
