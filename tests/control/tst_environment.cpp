// Environment detection: whether Antigravity runs and whether the recommended fonts are installed,
// as the controller shows them, and the Linux sides of both (the /proc lister and the font
// directories).
#include "PatchController.h"
#include "TestPlatform.h"
#include "platform/Platform.h"
#include "platform/RunningApplications.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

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

} // namespace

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
            << QString() << QStringList { "Antigravity 汉化控制台" }
            << QStringList { "/opt/corvella/bin/corvella" } << false;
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
        QTRY_VERIFY_WITH_TIMEOUT(assignments.size() >= 2, 20000);
        QCOMPARE(assignments.mid(0, 2), bothOn);

        // Nothing changed: both are assigned again all the same.
        QTRY_VERIFY_WITH_TIMEOUT(assignments.size() >= 4, 20000);
        QCOMPARE(assignments.mid(2, 2), bothOn);

        world.setRunningApplications({});
        QVERIFY(QFile::remove(
            fontDirectories(world).first() + QStringLiteral("/SarasaTermSC-Regular.ttf")));
        QTRY_COMPARE_WITH_TIMEOUT(controller.antigravityRunning(), false, 20000);
        QCOMPARE(controller.hasFonts(), false);
    }

    void linuxFontDirectories()
    {
        const auto platform = Platform::system();
        QCOMPARE(platform->fontDirectories(QStringLiteral("/home/ada")),
            QStringList({ QStringLiteral("/home/ada/.local/share/fonts"),
                QStringLiteral("/home/ada/.fonts"), QStringLiteral("/usr/local/share/fonts"),
                QStringLiteral("/usr/share/fonts") }));
    }

    // The real process list: a copy of sleep started under the given file name.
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

        QTemporaryDir directory;
        QVERIFY(directory.isValid());
        const QString executable = directory.path() + u'/' + fileName;
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), executable));
        QVERIFY(QFile::setPermissions(
            executable, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

        QProcess child;
        child.start(executable, { QStringLiteral("60") });
        QVERIFY2(child.waitForStarted(-1), qPrintable(child.errorString()));
        const QString expectedIdentifier = QFileInfo(executable).canonicalFilePath();

        QStringList namesForOurChild;
        const bool found
            = findRunningApplication([&](const QString &name, const IdentifierLookup &identifier) {
                  if (identifier() == expectedIdentifier)
                      namesForOurChild << name;
                  return false;
              });
        child.kill();
        child.waitForFinished(-1);

        QVERIFY(!found);
        QCOMPARE(namesForOurChild, QStringList { fileName });
    }
};

QTEST_GUILESS_MAIN(TestEnvironment)
#include "tst_environment.moc"
