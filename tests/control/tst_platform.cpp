// The platform's home directory: $HOME when set, else the password database, looked up without
// touching anyone else's lookups.
#include "ScopedEnvironment.h"
#include "TestPlatform.h"
#include "platform/Platform.h"

#include <QFile>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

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
    }

    void homeFromEnvironment()
    {
        QFETCH(QByteArray, home);
        QFETCH(QString, expected);
        const ScopedEnvironment variable("HOME", home);
        QCOMPARE(Platform::system()->homeDirectory(), expected);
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
