// SPDX-License-Identifier: MIT
// The platform's home directory: $HOME when it is an absolute path, else the password database,
// looked up without touching anyone else's lookups; a HOME whose bytes are not UTF-8 is no home.
#include "Background.h"
#include "FakeNode.h"
#include "PatchController.h"
#include "ScopedEnvironment.h"
#include "TestPlatform.h"
#include "Waits.h"
#include "platform/Platform.h"

#include <QFile>
#include <QTest>

#include <algorithm>
#include <filesystem>

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The home the password database gives this user, read the plain way.
QString passwordDatabaseHome()
{
    const passwd *entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? QFile::decodeName(entry->pw_dir) : QString();
}

// Every entry below a directory as raw bytes, "name/" for a folder, sorted: what is really on
// disk, without a decoding that could hide a mangled name.
QList<QByteArray> rawTree(const QByteArray &directory, const QByteArray &prefix = {})
{
    QList<QByteArray> entries;
    DIR *listing = ::opendir(directory.constData());
    if (!listing)
        return entries;
    while (const dirent *entry = ::readdir(listing)) {
        const QByteArray name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat info
        {
        };
        const QByteArray path = directory + '/' + name;
        if (::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode)) {
            entries << prefix + name + '/';
            entries << rawTree(path, prefix + name + '/');
        } else {
            entries << prefix + name;
        }
    }
    ::closedir(listing);
    std::sort(entries.begin(), entries.end());
    return entries;
}

} // namespace

class TestPlatformHome : public QObject
{
    Q_OBJECT

private slots:
    void homeFromEnvironment_data()
    {
        QTest::addColumn<QByteArray>("home");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QByteArray("/home/ada") << "/home/ada";
        QTest::newRow("trailing slashes") << QByteArray("/home/ada//") << "/home/ada";
        QTest::newRow("root") << QByteArray("/") << "/";
        QTest::newRow("UTF-8 beyond ASCII") << QByteArray("/home/更纱") << "/home/更纱";
        // Not a path anyone can rely on (it depends on the working directory): the password
        // database answers, as for an unset HOME.
        const QString passwordHome = passwordDatabaseHome();
        QTest::newRow("relative") << QByteArray("home/ada") << passwordHome;
        QTest::newRow("relative to the working directory") << QByteArray("./ada") << passwordHome;
        QTest::newRow("relative, only dots") << QByteArray("..") << passwordHome;
        // The install gets HOME byte for byte: a text path cannot name the same folder, and the
        // password database would name another one. No home at all.
        QTest::newRow("not UTF-8") << QByteArray("/home/h\xe9me") << QString();
        QTest::newRow("not UTF-8, trailing slash") << QByteArray("/tmp/\xff\xfe/") << QString();
    }

    void homeFromEnvironment()
    {
        QFETCH(QByteArray, home);
        QFETCH(QString, expected);
        const ScopedEnvironment variable("HOME", home);
        QCOMPARE(Platform::system()->homeDirectory(), expected);
    }

    // A HOME whose bytes are not UTF-8 is no home: a run ends at once, running nothing, and
    // nothing is created, neither in the real folder nor in one named by a mangled copy of its
    // path.
    void homeThatIsNotUtf8CreatesNothing()
    {
        TestPlatform world;
        QVERIFY(world.isValid());
        FakeNode node(world, FakeNode::Placement::carried);
        world.writeFile(world.resources() + "/patch/install.mjs", "// the carried script\n");

        const QByteArray parent = QFile::encodeName(world.root()) + "/homes";
        const QByteArray home = parent + "/h\xe9me";
        // Qt cannot name what is below it, so it is removed by its bytes.
        const struct RemovedByBytes
        {
            QByteArray path;
            ~RemovedByBytes()
            {
                std::error_code ignored;
                std::filesystem::remove_all(path.toStdString(), ignored);
            }
        } removed { parent };
        QCOMPARE(::mkdir(parent.constData(), 0700), 0);
        QCOMPARE(::mkdir(home.constData(), 0700), 0);
        const ScopedEnvironment variable("HOME", home);

        auto platform = std::make_shared<Platform>(*world.platform());
        platform->homeDirectory = Platform::system()->homeDirectory;
        QString errorText;
        {
            PatchController controller(platform);
            QCOMPARE(controller.isEnabled(), false);
            controller.applyPresets(DayPreset::vintageParchment, NightPreset::claudeWarm);
            controller.toggleEnabled(true);
            WAIT_FOR_COMPARE(controller.isBusy(), false, 20000);
            WAIT_UNTIL_NO_BACKGROUND_WORK(20000);
            errorText = controller.errorText();
        }
        QCOMPARE(rawTree(parent).join('\n'), QByteArray("h\xe9me/"));
        QCOMPARE(node.runs(), QList<QStringList>());
        QCOMPARE(errorText, QStringLiteral("未找到用户主目录"));
    }

    // The lookup is reentrant: a password entry another caller holds stays as it was.
    void lookupLeavesOtherCallersEntriesAlone()
    {
        const passwd *other = nullptr;
        ::setpwent();
        while (const passwd *entry = ::getpwent()) {
            if (entry->pw_uid != ::getuid()) {
                other = ::getpwuid(entry->pw_uid);
                break;
            }
        }
        ::endpwent();
        if (!other)
            QSKIP("the password database has no entry but this user's");
        const uid_t otherUid = other->pw_uid;
        const QByteArray otherName = other->pw_name;

        const ScopedEnvironment home("HOME", std::nullopt);
        (void)Platform::system()->homeDirectory();
        QCOMPARE(other->pw_uid, otherUid);
        QCOMPARE(QByteArray(other->pw_name), otherName);
    }

    void homeInThePasswordDatabase()
    {
        const passwd *entry = ::getpwuid(::getuid());
        QVERIFY(entry && entry->pw_dir);
        QCOMPARE(homeInPasswordDatabase(::getuid()), QFile::decodeName(entry->pw_dir));
        // No entry at all: no home, never "/".
        QCOMPARE(homeInPasswordDatabase(4000000000u), QString());
    }
};

QTEST_GUILESS_MAIN(TestPlatformHome)
#include "tst_platform.moc"
