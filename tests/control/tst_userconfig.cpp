// SPDX-License-Identifier: MIT
#include "Background.h"
#include "ConfigFile.h"
#include "FakeNode.h"
#include "FaultInjection.h"
#include "PatchController.h"
#include "PatchHome.h"
#include "PatchNames.h"
#include "TestPlatform.h"
#include "Texts.h"
#include "Waits.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMetaEnum>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/sysmacros.h> // makedev (macOS has it in <sys/types.h>)
#endif
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// JSON written with single quotes, which stand for double ones.
QByteArray json(const char *singleQuoted)
{
    return QByteArray(singleQuoted).replace('\'', '"');
}

QJsonObject object(const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return { { QStringLiteral("not an object"), QString::fromUtf8(text) } };
    return document.object();
}

QJsonObject object(const char *singleQuoted)
{
    return object(json(singleQuoted));
}

// The keys of the top-level object in the order the text lists them, each checked to start a
// line of its own. Empty when the text is not one object with one member per line.
QStringList topLevelKeysInOrder(const QByteArray &utf8)
{
    const QString text = QString::fromUtf8(utf8);
    QStringList keys;
    int depth = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == 0x7B || c == 0x5B) { // { [
            ++depth;
        } else if (c == 0x7D || c == 0x5D) { // } ]
            --depth;
        } else if (c == 0x22) { // a quotation mark opens a string
            const qsizetype start = i;
            for (++i; i < text.size() && text.at(i).unicode() != 0x22; ++i) {
                if (text.at(i).unicode() == 0x5C) // a backslash escapes the next character
                    ++i;
            }
            qsizetype next = i + 1;
            while (next < text.size() && text.at(next).isSpace())
                ++next;
            if (depth != 1 || next >= text.size() || text.at(next).unicode() != 0x3A) // :
                continue;
            const qsizetype lineStart = text.lastIndexOf(QChar(0x0A), start);
            if (lineStart < 0 || !text.mid(lineStart, start - lineStart).trimmed().isEmpty())
                return {};
            const QByteArray quoted = text.mid(start, i - start + 1).toUtf8();
            keys.append(QJsonDocument::fromJson("[" + quoted + "]").array().at(0).toString());
        }
    }
    return keys;
}

// A file's extended attribute. macOS's calls take a position in the value and options as well.
bool setAttribute(const QByteArray &path, const char *name, const char *value)
{
#ifdef __APPLE__
    return ::setxattr(path.constData(), name, value, std::strlen(value), 0, 0) == 0;
#else
    return ::setxattr(path.constData(), name, value, std::strlen(value), 0) == 0;
#endif
}

QByteArray attribute(const QByteArray &path, const char *name)
{
    char value[64] = {};
#ifdef __APPLE__
    const ssize_t size = ::getxattr(path.constData(), name, value, sizeof value, 0, 0);
#else
    const ssize_t size = ::getxattr(path.constData(), name, value, sizeof value);
#endif
    return size < 0 ? QByteArray() : QByteArray(value, size);
}

QString templatePath(const TestPlatform &world)
{
    return world.resources() + "/patch/user/config.json";
}

// Why a write did not take, as the user would read it; empty when it did.
QString failure(const std::optional<PatchError> &error)
{
    return error ? error->description : QString();
}

// The failure a write reports for the configuration file at path, for the given reason.
QString writeFailure(const QString &path, const QString &reason)
{
    return QStringLiteral("无法写入配置文件 “%1”: %2").arg(path, reason);
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Files holding numbers past what a double holds, which the JSON reader refuses although they are
// JSON: the patch's scripts read them as infinities, or as zeros when too small. Each comes with
// the object it stands for, whether the patch counts as enabled, and the spellings of the numbers
// that have to stay in the file (once for each time it is listed).
void outOfRangeNumbersTable()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QJsonObject>("read");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QStringList>("spellings");

    constexpr double infinity = std::numeric_limits<double>::infinity();
    const QByteArray longInteger = "1" + QByteArray(400, '0');

    QTest::newRow("beside the enabled flag")
        << json("{'enabled': true, 'fontFamily': 'Sarasa', 'maxCache': 1e400}")
        << QJsonObject { { "enabled", true }, { "fontFamily", "Sarasa" }, { "maxCache", infinity } }
        << true << QStringList { "1e400" };
    QTest::newRow("every sign and size")
        << json("{'enabled': true, 'preset': 'parchment', 'darkPreset': 'claude-warm', "
                "'a': 1e400, 'b': -1e400, 'c': 1e-400, 'd': 1E999, 'e': -1e-400, "
                "'f': 1.7976931348623159e308, 'g': 2.4e-324, 'h': ")
            + longInteger + "}"
        << QJsonObject { { "enabled", true }, { "preset", "parchment" },
               { "darkPreset", "claude-warm" }, { "a", infinity }, { "b", -infinity }, { "c", 0 },
               { "d", infinity }, { "e", -0.0 }, { "f", infinity }, { "g", 0 }, { "h", infinity } }
        << true
        << QStringList { "1e400", "-1e400", "1e-400", "1E999", "-1e-400", "1.7976931348623159e308",
               "2.4e-324", QString::fromLatin1(longInteger) };
    QTest::newRow("nested in objects and arrays")
        << json("{'enabled': true, 'preset': 'claude-desktop', 'limits': {'cache': {'max': -1e400, "
                "'min': 1}, 'list': [1, 1e-400, [1E999, {'x': 1e400}], 'y']}, 'fontScale': 1.25}")
        << QJsonObject { { "enabled", true }, { "preset", "claude-desktop" },
               { "limits",
                   QJsonObject { { "cache", QJsonObject { { "max", -infinity }, { "min", 1 } } },
                       { "list",
                           QJsonArray { 1, 0,
                               QJsonArray { infinity, QJsonObject { { "x", infinity } } },
                               "y" } } } },
               { "fontScale", 1.25 } }
        << true << QStringList { "-1e400", "1e-400", "1E999", "1e400" };
    QTest::newRow("huge enabled flag")
        << json("{'enabled': 1e400, 'preset': 'parchment'}")
        << QJsonObject { { "enabled", infinity }, { "preset", "parchment" } } << false
        << QStringList { "1e400" };
    QTest::newRow("tiny enabled flag")
        << json("{'enabled': 1e-400, 'darkPreset': 'claude-warm', 'n': [-1e400]}")
        << QJsonObject { { "enabled", 0 }, { "darkPreset", "claude-warm" },
               { "n", QJsonArray { -infinity } } }
        << false << QStringList { "1e-400", "-1e400" };
    QTest::newRow("repeated and escaped keys")
        << json("{'caf\\u00e9': 1e400, 'x': 1e400, 'x': 1e-400, 'enabled': 0, 'enabled': true}")
        << QJsonObject { { QStringLiteral("café"), infinity }, { "x", 0 }, { "enabled", true } }
        << true << QStringList { "1e400", "1e-400" };
    QTest::newRow("beside a number past 64 bits")
        << json("{'enabled': true, 'id': 12345678901234567890, 'big': 1e400}")
        << QJsonObject { { "enabled", true }, { "id", 12345678901234567890.0 },
               { "big", infinity } }
        << true << QStringList { "12345678901234567890", "1e400" };
}

// The largest configuration read or rewritten.
constexpr qint64 configSizeLimit = qint64(16) << 20;

// How many bytes this process has read from files and pipes so far, as Linux counts them; -1
// where the system does not say.
qint64 bytesReadSoFar()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

// Everything beside the configuration in its folder, each name with its bytes.
QMap<QString, QByteArray> besideTheConfig(const TestPlatform &world)
{
    const QDir folder(world.patchHome() + "/user");
    QMap<QString, QByteArray> beside;
    const QStringList names
        = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (name != "config.json")
            beside.insert(name, TestPlatform::readFile(folder.filePath(name)));
    }
    return beside;
}

// The UTC time in the name of a copy of an unreadable configuration; invalid for any other name.
QDateTime copyTime(const QString &name)
{
    static const QRegularExpression copyName(
        QStringLiteral("^config\\.json\\.unreadable-([0-9]{8}T[0-9]{6}Z)(?:-[0-9]+)?$"));
    const QRegularExpressionMatch match = copyName.match(name);
    if (!match.hasMatch())
        return {};
    QDateTime time
        = QDateTime::fromString(match.captured(1), QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    time.setTimeSpec(Qt::UTC);
    return time;
}

// Configurations that tell which write made them, for writes cut short and reads made during
// writes. Each holds its write's number and a fill whose letter and length follow from it: small
// for every third number and large for the others, so that of three writes in a row one grows the
// file, one keeps its length and one shrinks it. A text of one cut short by another reads as
// neither.
constexpr qsizetype largeFill = qsizetype(512) << 10;

QString fillFor(int number)
{
    return QString(number % 3 == 0 ? 64 : largeFill, QChar(u'a' + number % 26));
}

void numberConfig(QJsonObject &config, int number)
{
    config.insert("written", number);
    config.insert("fill", fillFor(number));
}

// The number of the write that made config, or -1 when it is not one such configuration, whole
// and with the user's key beside it.
int writtenBy(const QJsonObject &config)
{
    const int number = config.value("written").toInt(-1);
    if (number < 0 || config.value("fill").toString() != fillFor(number)
        || config.value("fontFamily").toString() != "Sarasa Mono SC" || config.size() != 3)
        return -1;
    return number;
}

// What tells one state of the file at path from another: whether it is there, which file it is,
// its size and the times of its last change.
QList<qint64> stateOf(const QByteArray &path)
{
    struct stat status = {};
    if (::stat(path.constData(), &status) != 0)
        return {};
#ifdef __APPLE__
    const timespec modified = status.st_mtimespec;
    const timespec changed = status.st_ctimespec;
#else
    const timespec modified = status.st_mtim;
    const timespec changed = status.st_ctim;
#endif
    return { qint64(status.st_ino), qint64(status.st_size), qint64(modified.tv_sec),
        qint64(modified.tv_nsec), qint64(changed.tv_sec), qint64(changed.tv_nsec) };
}

// A process of its own that writes numbered configurations one after another, from first on,
// as Corvella does, until it is killed. It tells the pipe each number twice: once the write has
// read the file and is about to change it ('E'), and once it is done ('D'). With fromNothing it
// removes the file before each write, so that every write makes a new one.
class NumberedWriter
{
public:
    NumberedWriter(const TestPlatform &world, int first, bool fromNothing)
    {
        int report[2];
        if (::pipe(report) != 0)
            return;
        const QByteArray path = QFile::encodeName(world.userConfigPath());
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(report[0]);
            const PatchHome home(world.platform());
            const auto tell = [&report](char what, int number) {
                char message[1 + sizeof number];
                message[0] = what;
                std::memcpy(message + 1, &number, sizeof number);
                (void)!::write(report[1], message, sizeof message);
            };
            for (int n = first; n < first + 100000; ++n) {
                if (fromNothing)
                    ::unlink(path.constData());
                if (home.updateUserConfig([&](QJsonObject &config) {
                        tell('E', n);
                        numberConfig(config, n);
                    }))
                    ::_exit(1);
                tell('D', n);
            }
            ::_exit(0);
        }
        ::close(report[1]);
        m_report = report[0];
        if (m_pid < 0) {
            ::close(m_report);
            m_report = -1;
        }
    }
    ~NumberedWriter()
    {
        kill();
        if (m_report >= 0)
            ::close(m_report);
    }
    NumberedWriter(const NumberedWriter &) = delete;
    NumberedWriter &operator=(const NumberedWriter &) = delete;

    [[nodiscard]] bool started() const { return m_pid > 0; }

    // Waits up to timeoutMs for the writer to tell something; false when it has not.
    bool next(int timeoutMs)
    {
        char message[1 + sizeof(int)];
        qsizetype got = 0;
        QElapsedTimer clock;
        clock.start();
        while (got < qsizetype(sizeof message)) {
            pollfd readable { m_report, POLLIN, 0 };
            const int left = int(std::max<qint64>(0, timeoutMs - clock.elapsed()));
            if (::poll(&readable, 1, left) <= 0)
                return false;
            const ssize_t n = ::read(m_report, message + got, sizeof message - std::size_t(got));
            if (n <= 0)
                return false;
            got += n;
        }
        int number = 0;
        std::memcpy(&number, message + 1, sizeof number);
        if (message[0] == 'E')
            lastStarted = number;
        else
            lastDone = number;
        return true;
    }

    // Kills it at once and takes what it told before it died.
    void kill()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = 0;
        while (next(0)) { }
    }

    int lastStarted = -1; // the last write about to change the file
    int lastDone = -1; // the last write done

private:
    pid_t m_pid = -1;
    int m_report = -1;
};

// The error with which every flock that asks for a lock fails while it is not 0, as on a file
// system that keeps no locks (see the stand-in below), and how many it failed.
std::atomic<int> locksRefusedWith { 0 };
std::atomic<int> locksRefused { 0 };

// Makes flock fail with error for as long as it lives.
class NoLocksHere
{
public:
    explicit NoLocksHere(int error) { locksRefusedWith = error; }
    ~NoLocksHere() { locksRefusedWith = 0; }
    NoLocksHere(const NoLocksHere &) = delete;
    NoLocksHere &operator=(const NoLocksHere &) = delete;
};
} // namespace

class TestUserConfig : public QObject
{
    Q_OBJECT

private slots:
    void reading_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QJsonObject>("expected");

        QTest::newRow("missing file") << "missing" << QByteArray() << QJsonObject();
        QTest::newRow("directory at the path") << "directory" << QByteArray() << QJsonObject();
        QTest::newRow("empty file") << "file" << QByteArray() << QJsonObject();
        QTest::newRow("array") << "file" << json("[{'enabled': true}]") << QJsonObject();
        QTest::newRow("text") << "file" << json("'enabled'") << QJsonObject();
        QTest::newRow("not JSON") << "file" << QByteArray("enabled = true") << QJsonObject();
        QTest::newRow("cut short") << "file" << json("{'enabled': true") << QJsonObject();
        QTest::newRow("garbage after") << "file" << json("{'enabled': true} x") << QJsonObject();
        QTest::newRow("empty object") << "file" << QByteArray("{}") << QJsonObject();
        // A number past a double's range does not make JSON of what is not JSON.
        QTest::newRow("huge number, trailing comma")
            << "file" << json("{'enabled': true, 'n': 1e400,}") << QJsonObject();
        QTest::newRow("huge number, cut short")
            << "file" << json("{'enabled': true, 'n': 1e400") << QJsonObject();
        QTest::newRow("huge number, garbage after")
            << "file" << json("{'enabled': true, 'n': 1e400} x") << QJsonObject();
        QTest::newRow("huge number in an array") << "file" << json("[1e400]") << QJsonObject();
        QTest::newRow("huge number alone") << "file" << QByteArray("1e400") << QJsonObject();
        QTest::newRow("huge number beside a number JSON lacks")
            << "file" << json("{'enabled': true, 'n': 1e400, 'm': 1.}") << QJsonObject();
        QTest::newRow("huge number beside a raw control character")
            << "file" << json("{'enabled': true, 'n': 1e400, 's': 'a\x01'}") << QJsonObject();
        QTest::newRow("exponent without digits")
            << "file" << json("{'enabled': true, 'n': 1e}") << QJsonObject();
        QTest::newRow("object")
            << "file" << json("{'enabled': true, 'preset': 'parchment', 'n': [1, {'a': null}]}")
            << object("{'enabled': true, 'preset': 'parchment', 'n': [1, {'a': null}]}");
    }

    void reading()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, content);
        QFETCH(QJsonObject, expected);

        TestPlatform world;
        if (kind == "directory")
            QVERIFY(QDir().mkpath(world.userConfigPath()));
        else if (kind == "file")
            world.writeUserConfig(content);
        const PatchHome home(world.platform());
        QCOMPARE(home.readUserConfig(), expected);
    }

    // An edit starts from the file's object; from the carried template when the file gives an
    // empty one; and from nothing when neither has an object.
    void editBase_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("templateText");
        QTest::addColumn<bool>("deployedTemplate");
        QTest::addColumn<QJsonObject>("expected");

        const QByteArray patchTemplate = json(
            "{'enabled': false, 'preset': 'parchment', 'darkPreset': 'onyx', 'fontScale': 1.1}");
        const QJsonObject fromTemplate
            = object("{'enabled': false, 'preset': 'parchment', "
                     "'darkPreset': 'onyx', 'fontScale': 1.1, 'edited': 1}");
        const QJsonObject editOnly = object("{'edited': 1}");

        QTest::newRow("no file, template")
            << QByteArray() << patchTemplate << false << fromTemplate;
        QTest::newRow("invalid file, template")
            << QByteArray("{oops") << patchTemplate << false << fromTemplate;
        QTest::newRow("array file, template")
            << QByteArray("[1, 2]") << patchTemplate << false << fromTemplate;
        QTest::newRow("empty object, template")
            << QByteArray("{}") << patchTemplate << false << fromTemplate;
        QTest::newRow("object file, template unused")
            << json("{'theirs': 'x', 'edited': 0}") << patchTemplate << false
            << object("{'theirs': 'x', 'edited': 1}");
        QTest::newRow("no file, no template") << QByteArray() << QByteArray() << false << editOnly;
        QTest::newRow("no file, invalid template")
            << QByteArray() << QByteArray("{oops") << false << editOnly;
        QTest::newRow("no file, array template")
            << QByteArray() << QByteArray("[{}]") << false << editOnly;
        QTest::newRow("no file, only the deployed copy has a template")
            << QByteArray() << QByteArray() << true << editOnly;
        QTest::newRow("invalid file, no template")
            << QByteArray("{oops") << QByteArray() << false << editOnly;
    }

    void editBase()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, templateText);
        QFETCH(bool, deployedTemplate);
        QFETCH(QJsonObject, expected);

        TestPlatform world;
        if (!file.isEmpty())
            world.writeUserConfig(file);
        if (!templateText.isEmpty())
            world.writeFile(templatePath(world), templateText);
        if (deployedTemplate)
            world.writeFile(
                world.patchHome() + "/bundled-patch/user/config.json", json("{'deployed': 1}"));

        const PatchHome home(world.platform());
        int calls = 0;
        QCOMPARE(failure(home.updateUserConfig([&calls](QJsonObject &config) {
            ++calls;
            config.insert("edited", 1);
        })),
            QString());
        QCOMPARE(calls, 1);
        QCOMPARE(object(TestPlatform::readFile(world.userConfigPath())), expected);
        if (!templateText.isEmpty())
            QCOMPARE(TestPlatform::readFile(templatePath(world)), templateText);
    }

    // Keys the controller does not use keep their values exactly, whatever their type.
    void otherKeysPreserved()
    {
        TestPlatform world;
        const QByteArray before
            = json("{'big': 9007199254740993, 'negative': -42, 'fraction': 0.125, "
                   "'list': [1, 'two', [3], {'four': 4}, null, false], "
                   "'nested': {'deeper': {'deepest': ['x']}, 'empty': {}}, "
                   "'text': '中文 \\' \\\\ back\\nslash \\u00e9 /', "
                   "'nothing': null, 'enabled': true, 'preset': 'parchment'}");
        world.writeUserConfig(before);

        PatchController controller(world.platform());
        controller.applyPresets(DayPreset::claudeWhite, NightPreset::claudeWarm);

        const QByteArray written = TestPlatform::readFile(world.userConfigPath());
        QJsonObject expected = object(before);
        QCOMPARE(expected.value("text").toString(), QStringLiteral("中文 \" \\ back\nslash é /"));
        expected.insert("preset", "claude-desktop");
        expected.insert("darkPreset", "claude-warm");
        const QJsonObject after = object(written);
        QCOMPARE(after, expected);
        QCOMPARE(after.value("big").toInteger(), Q_INT64_C(9007199254740993));
        QCOMPARE(after.value("negative").toInteger(), Q_INT64_C(-42));
    }

    void keysWrittenInAscendingOrder_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("keys");

        QTest::newRow("only our keys, file missing")
            << QByteArray() << QStringList { "darkPreset", "preset" };
        QTest::newRow("only our keys, given out of order")
            << json("{'preset': 'x', 'enabled': false, 'darkPreset': 'y'}")
            << QStringList { "darkPreset", "enabled", "preset" };
        QTest::newRow("with other keys")
            << json("{'zebra': 1, 'preset': 'x', 'aardvark': [2], 'fontScale': {'b': 1, 'a': 2}, "
                    "'enabled': true, 'mode': null}")
            << QStringList { "aardvark", "darkPreset", "enabled", "fontScale", "mode", "preset",
                   "zebra" };
    }

    void keysWrittenInAscendingOrder()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, keys);

        TestPlatform world;
        if (!file.isEmpty())
            world.writeUserConfig(file);
        PatchController controller(world.platform());
        controller.applyPresets(DayPreset::highContrast, NightPreset::onyx);

        const QByteArray written = TestPlatform::readFile(world.userConfigPath());
        QCOMPARE(topLevelKeysInOrder(written), keys);
    }

    // The preset edit, seen from the window's side.
    void applyPresets_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("templateText");
        QTest::addColumn<DayPreset>("day");
        QTest::addColumn<NightPreset>("night");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QJsonObject>("expected");

        const QByteArray patchTemplate = json(
            "{'enabled': false, 'preset': 'high-contrast', 'darkPreset': 'onyx', 'fontScale': 1}");

        QTest::newRow("nothing there: patch home and user directory created")
            << QByteArray() << QByteArray() << DayPreset::vintageParchment
            << NightPreset::claudeWarm << QStringList { "darkPreset", "preset" }
            << object("{'darkPreset': 'claude-warm', 'preset': 'parchment'}");
        QTest::newRow("other key with an array kept")
            << json(
                   "{'enabled': true, 'preset': 'parchment', 'themeOverrides': [1, 'a', {'b': 2}]}")
            << patchTemplate << DayPreset::highContrast << NightPreset::onyx
            << QStringList { "darkPreset", "enabled", "preset", "themeOverrides" }
            << object("{'darkPreset': 'onyx', 'enabled': true, 'preset': 'high-contrast', "
                      "'themeOverrides': [1, 'a', {'b': 2}]}");
        QTest::newRow("array file replaced by template plus presets")
            << json("['parchment']") << patchTemplate << DayPreset::claudeWhite
            << NightPreset::claudeWarm
            << QStringList { "darkPreset", "enabled", "fontScale", "preset" }
            << object("{'darkPreset': 'claude-warm', 'enabled': false, 'fontScale': 1, "
                      "'preset': 'claude-desktop'}");
        QTest::newRow("not JSON replaced by template plus presets")
            << QByteArray("preset=parchment") << patchTemplate << DayPreset::vintageParchment
            << NightPreset::onyx << QStringList { "darkPreset", "enabled", "fontScale", "preset" }
            << object("{'darkPreset': 'onyx', 'enabled': false, 'fontScale': 1, 'preset': "
                      "'parchment'}");
        QTest::newRow("empty object takes the template")
            << QByteArray("{}") << patchTemplate << DayPreset::claudeWhite << NightPreset::onyx
            << QStringList { "darkPreset", "enabled", "fontScale", "preset" }
            << object("{'darkPreset': 'onyx', 'enabled': false, 'fontScale': 1, 'preset': "
                      "'claude-desktop'}");
        QTest::newRow("values of other types overwritten")
            << json("{'preset': ['parchment'], 'darkPreset': 5, 'enabled': 'yes'}") << patchTemplate
            << DayPreset::vintageParchment << NightPreset::claudeWarm
            << QStringList { "darkPreset", "enabled", "preset" }
            << object("{'darkPreset': 'claude-warm', 'enabled': 'yes', 'preset': 'parchment'}");
        QTest::newRow("earlier presets replaced")
            << json("{'preset': 'claude-desktop', 'darkPreset': 'claude-warm', 'enabled': false}")
            << QByteArray() << DayPreset::highContrast << NightPreset::onyx
            << QStringList { "darkPreset", "enabled", "preset" }
            << object("{'darkPreset': 'onyx', 'enabled': false, 'preset': 'high-contrast'}");
    }

    void applyPresets()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, templateText);
        QFETCH(DayPreset, day);
        QFETCH(NightPreset, night);
        QFETCH(QStringList, keys);
        QFETCH(QJsonObject, expected);

        TestPlatform world;
        if (!file.isEmpty())
            world.writeUserConfig(file);
        if (!templateText.isEmpty())
            world.writeFile(templatePath(world), templateText);

        PatchController controller(world.platform());
        QSignalSpy daySpy(&controller, &PatchController::dayPresetChanged);
        QSignalSpy nightSpy(&controller, &PatchController::nightPresetChanged);
        controller.applyPresets(day, night);

        QCOMPARE(controller.dayPreset(), day);
        QCOMPARE(controller.nightPreset(), night);
        QCOMPARE(daySpy.count(), 1);
        QCOMPARE(nightSpy.count(), 1);
        QVERIFY(QFileInfo(world.patchHome() + "/user").isDir());
        const QByteArray written = TestPlatform::readFile(world.userConfigPath());
        QCOMPARE(object(written), expected);
        QCOMPARE(topLevelKeysInOrder(written), keys);
    }

    // Picking the preset already shown still notifies and still writes.
    void applyingTheSamePresetsNotifiesAndWrites()
    {
        TestPlatform world;
        PatchController controller(world.platform());
        QCOMPARE(controller.dayPreset(), DayPreset::highContrast);
        QCOMPARE(controller.nightPreset(), NightPreset::onyx);
        QSignalSpy daySpy(&controller, &PatchController::dayPresetChanged);
        QSignalSpy nightSpy(&controller, &PatchController::nightPresetChanged);
        controller.applyPresets(DayPreset::highContrast, NightPreset::onyx);
        QCOMPARE(daySpy.count(), 1);
        QCOMPARE(nightSpy.count(), 1);
        QCOMPARE(object(TestPlatform::readFile(world.userConfigPath())),
            object("{'darkPreset': 'onyx', 'preset': 'high-contrast'}"));
    }

    // The presets shown change before the write, and stay whether or not it succeeds.
    void unwritableFileKeepsNewPresets_data()
    {
        QTest::addColumn<QString>("blocker");
        QTest::newRow("plain file where the user directory belongs") << "/user";
        QTest::newRow("plain file where the patch home belongs") << "";
        QTest::newRow("directory where the file belongs") << "/user/config.json/";
    }

    void unwritableFileKeepsNewPresets()
    {
        QFETCH(QString, blocker);

        TestPlatform world;
        const QString blockerPath = world.patchHome() + blocker;
        const bool directory = blockerPath.endsWith(u'/');
        if (directory)
            QVERIFY(QDir().mkpath(blockerPath));
        else
            world.writeFile(blockerPath, "not a directory\n");

        PatchController controller(world.platform());
        QSignalSpy daySpy(&controller, &PatchController::dayPresetChanged);
        QSignalSpy nightSpy(&controller, &PatchController::nightPresetChanged);
        QSignalSpy statusSpy(&controller, &PatchController::statusMessageChanged);
        QSignalSpy errorSpy(&controller, &PatchController::errorTextChanged);
        const QString status = controller.statusMessage();
        controller.applyPresets(DayPreset::vintageParchment, NightPreset::claudeWarm);

        QCOMPARE(controller.dayPreset(), DayPreset::vintageParchment);
        QCOMPARE(controller.nightPreset(), NightPreset::claudeWarm);
        QCOMPARE(daySpy.count(), 1);
        QCOMPARE(nightSpy.count(), 1);
        QCOMPARE(statusSpy.count(), 0);
        QCOMPARE(errorSpy.count(), 0);
        QCOMPARE(controller.statusMessage(), status);
        QVERIFY(controller.errorText().isNull());

        if (directory) {
            QVERIFY(QFileInfo(blockerPath).isDir());
            QCOMPARE(
                QDir(blockerPath).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                QStringList());
            QCOMPARE(QDir(world.patchHome() + "/user")
                         .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                QStringList { "config.json" });
        } else {
            QVERIFY(QFileInfo(blockerPath).isFile());
            QCOMPARE(TestPlatform::readFile(blockerPath), QByteArray("not a directory\n"));
        }
        QVERIFY(!QFileInfo(world.userConfigPath()).isFile());
    }

    // A write that fails at any step, here because the disk is full (a file-size limit in a child
    // process makes every write past it fail with EFBIG), leaves the old file as it was, byte for
    // byte, and nothing beside it, and says why. With blanks after the old text, the new text is
    // the shorter one and goes over bytes the file has already: the limit cuts those writes short
    // as well.
    void failedWriteKeepsTheOldFile_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("blanks"); // after the old text
        QTest::newRow("no byte can be written") << 0 << 0;
        QTest::newRow("the write is cut short") << 7 << 0;
        QTest::newRow("all but the end is written") << 150 << 0;
        QTest::newRow("shorter text, cut short over the old one") << 150 << 400;
    }

    void failedWriteKeepsTheOldFile()
    {
        QFETCH(int, limit);
        QFETCH(int, blanks);

        TestPlatform world;
        const QByteArray before = json("{'enabled': true, 'preset': 'parchment', "
                                       "'fontFamily': 'Sarasa Mono SC', 'editor': {'ruler': [80]}}")
            + QByteArray(blanks, ' ');
        world.writeUserConfig(before);
        world.writeFile(templatePath(world), json("{'fromTemplate': true}"));
        const PatchHome home(world.platform());

        const FaultInjection::ChildOutcome child = FaultInjection::runInChild(
            [&home] {
                return failure(home.updateUserConfig([](QJsonObject &config) {
                    config.insert("preset", "claude-desktop");
                    config.insert("darkPreset", "claude-warm");
                })).toUtf8();
            },
            rlim_t(limit), FaultInjection::PastTheLimit::writeFails);
        QVERIFY(child.endedInTime);
        QCOMPARE(QString::fromUtf8(child.reply),
            writeFailure(world.userConfigPath(), systemReason(EFBIG)));

        QCOMPARE(TestPlatform::readFile(world.userConfigPath()), before);
        QCOMPARE(
            QDir(world.patchHome() + "/user")
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList { "config.json" });

        // With room again, the next write starts from the user's file, not from the template.
        QCOMPARE(failure(home.updateUserConfig(
                     [](QJsonObject &config) { config.insert("preset", "claude-desktop"); })),
            QString());
        QJsonObject expected = object(before);
        expected.insert("preset", "claude-desktop");
        QCOMPARE(object(TestPlatform::readFile(world.userConfigPath())), expected);
    }

    // A configuration far larger than any real one (past 16 MiB) counts as unreadable and is
    // never read whole: a read finds no configuration, and a write says why it cannot be made
    // and leaves the file alone. The blank-padded file past the limit would read as an object
    // were it read whole; the sparse one of 2 GiB would take seconds and gigabytes to read.
    void oversizedConfiguration_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("sparse"); // padded with zero bytes that take no room, or blanks
        QTest::addColumn<bool>("withinLimit");

        QTest::newRow("at the limit, padded with blanks") << configSizeLimit << false << true;
        QTest::newRow("one byte past the limit, padded with blanks")
            << configSizeLimit + 1 << false << false;
        QTest::newRow("2 GiB, sparse") << (qint64(2) << 30) << true << false;
    }

    void oversizedConfiguration()
    {
        QFETCH(qint64, size);
        QFETCH(bool, sparse);
        QFETCH(bool, withinLimit);

        TestPlatform world;
        const QByteArray start = json("{'enabled': true, 'preset': 'parchment'}");
        const QByteArray path = QFile::encodeName(world.userConfigPath());
        if (sparse) {
            world.writeUserConfig(start);
            QCOMPARE(::truncate(path.constData(), off_t(size)), 0);
        } else {
            world.writeUserConfig(start + QByteArray(size - start.size(), ' '));
        }
        world.writeFile(templatePath(world), json("{'fromTemplate': true}"));
        struct stat before = {};
        QCOMPARE(::stat(path.constData(), &before), 0);
        QCOMPARE(qint64(before.st_size), size);

        // No more than the limit is read, by the read or by the write (each may read up to it,
        // with a little room for the template and whatever else the process reads meanwhile).
        const PatchHome home(world.platform());
        const qint64 readBefore = bytesReadSoFar();
        const QJsonObject read = home.readUserConfig();
        const std::optional<PatchError> written = home.updateUserConfig(
            [](QJsonObject &config) { config.insert("preset", "claude-desktop"); });
        const qint64 readAfter = bytesReadSoFar();
        if (readBefore >= 0) {
            QVERIFY2(readAfter - readBefore <= 2 * configSizeLimit + (qint64(1) << 16),
                qPrintable(QString::number(readAfter - readBefore)));
        }

        if (withinLimit) {
            QCOMPARE(read, object(start));
            QCOMPARE(failure(written), QString());
            QJsonObject expected = object(start);
            expected.insert("preset", "claude-desktop");
            QCOMPARE(object(TestPlatform::readFile(world.userConfigPath())), expected);
            return;
        }
        QCOMPARE(read, QJsonObject());
        QCOMPARE(failure(written),
            writeFailure(world.userConfigPath(), QStringLiteral("文件过大（%1 字节）").arg(size)));
        struct stat after = {};
        QCOMPARE(::stat(path.constData(), &after), 0);
        QCOMPARE(qint64(after.st_size), size);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_blocks, before.st_blocks); // no room claimed for a rewrite
        QFile file(world.userConfigPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray head = file.read(1 << 16);
        QCOMPARE(head, start + QByteArray(head.size() - start.size(), sparse ? '\0' : ' '));
        if (!sparse) {
            QVERIFY(file.seek(size - (1 << 16)));
            QCOMPARE(file.read(1 << 17), QByteArray(1 << 16, ' '));
        }
        // Too large to be worth a copy, and not what the user lost either.
        QCOMPARE(besideTheConfig(world), (QMap<QString, QByteArray>()));
    }

    // A file that holds no configuration is replaced by the template and the edit at the next
    // write, but its bytes are kept first, exactly, in a copy beside it named after the time it
    // was made, for its owner alone. Another write over the same bytes keeps no second copy. A
    // file with nothing in it but blanks, or holding a configuration, leaves no copy.
    void unreadableFileIsKeptBeside_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("kept");

        QTest::newRow("a comment")
            << json("// mine\n{'enabled': true, 'preset': 'parchment'}\n") << true;
        QTest::newRow("a trailing comma")
            << json("{\n    'enabled': true,\n    'fontFamily': 'Sarasa',\n}\n") << true;
        QTest::newRow("cut short") << json("{'enabled': true, 'pres") << true;
        QTest::newRow("binary, with zero and invalid UTF-8 bytes")
            << QByteArray("\0{\xff\xfe\r\n\x01}", 8) << true;
        QTest::newRow("blanks around a broken object") << QByteArray(" \t\r\n{oops}\n\n") << true;
        QTest::newRow("an array, no object") << json("['parchment', 'onyx']") << true;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("only blanks") << QByteArray(" \n\t\r\n  ") << false;
        QTest::newRow("an empty object") << QByteArray("{}") << false;
    }

    void unreadableFileIsKeptBeside()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, kept);

        TestPlatform world;
        world.writeUserConfig(file);
        world.writeFile(templatePath(world), json("{'enabled': false, 'fontScale': 1}"));
        PatchController controller(world.platform());
        const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1000);
        controller.applyPresets(DayPreset::claudeWhite, NightPreset::onyx);
        const QDateTime after = QDateTime::currentDateTimeUtc();

        const QJsonObject expected = object(
            "{'enabled': false, 'fontScale': 1, 'preset': 'claude-desktop', 'darkPreset': 'onyx'}");
        QCOMPARE(object(TestPlatform::readFile(world.userConfigPath())), expected);
        const QMap<QString, QByteArray> copies = besideTheConfig(world);
        if (!kept) {
            QCOMPARE(copies, (QMap<QString, QByteArray>()));
            return;
        }
        QCOMPARE(copies.size(), 1);
        QCOMPARE(copies.first(), file);
        const QDateTime made = copyTime(copies.firstKey());
        QVERIFY2(made.isValid(), qPrintable(copies.firstKey()));
        QVERIFY2(before <= made && made <= after, qPrintable(copies.firstKey()));
        struct stat status = {};
        QCOMPARE(
            ::stat(QFile::encodeName(world.patchHome() + "/user/" + copies.firstKey()), &status),
            0);
        QCOMPARE(status.st_mode & 0777, mode_t(0600));

        // The same bytes again: they are kept already.
        world.writeUserConfig(file);
        controller.applyPresets(DayPreset::vintageParchment, NightPreset::claudeWarm);
        QCOMPARE(object(TestPlatform::readFile(world.userConfigPath()))["preset"], "parchment");
        QCOMPARE(besideTheConfig(world), copies);
    }

    // No more than three copies are kept: each new one past them takes the oldest one's place.
    // Bytes a kept copy holds make no new copy; bytes whose copy has gone make one again.
    void onlyTheNewestThreeCopiesAreKept()
    {
        TestPlatform world;
        const PatchHome home(world.platform());
        const QList<QByteArray> contents { "{'first',}", "{'second',}", "{'third',}",
            "{'fourth',}" };
        // The contents of the copies there, whatever their names.
        const auto copied = [&world] {
            QList<QByteArray> values = besideTheConfig(world).values();
            std::sort(values.begin(), values.end());
            return values;
        };
        const auto pick = [&world, &home](const QByteArray &file) {
            world.writeUserConfig(file);
            return failure(home.updateUserConfig(
                [](QJsonObject &config) { config.insert("preset", "claude-desktop"); }));
        };
        const auto sorted = [](QList<QByteArray> values) {
            std::sort(values.begin(), values.end());
            return values;
        };

        for (qsizetype i = 0; i < contents.size(); ++i) {
            QCOMPARE(pick(contents[i]), QString());
            QCOMPARE(copied(),
                sorted(contents.mid(std::max<qsizetype>(0, i - 2), std::min<qsizetype>(i + 1, 3))));
            QCOMPARE(object(TestPlatform::readFile(world.userConfigPath())),
                object("{'preset': 'claude-desktop'}"));
        }
        for (const QString &name : besideTheConfig(world).keys())
            QVERIFY2(copyTime(name).isValid(), qPrintable(name));

        QCOMPARE(pick(contents[1]), QString());
        QCOMPARE(copied(), sorted(contents.mid(1)));
        QCOMPARE(pick(contents[0]), QString());
        QCOMPARE(copied(), sorted({ contents[0], contents[2], contents[3] }));
    }

    // When the disk is full (a file-size limit in a child process makes every write past it fail
    // with EFBIG), the write says why and leaves the file as it was, and no copy cut short, nor
    // anything else, is left beside it. With room again, the next write keeps the whole copy.
    void unreadableFileStaysWithoutItsCopy_data()
    {
        QTest::addColumn<int>("limit");
        QTest::newRow("no byte can be written") << 0;
        QTest::newRow("the copy is cut short") << 10;
    }

    void unreadableFileStaysWithoutItsCopy()
    {
        QFETCH(int, limit);

        TestPlatform world;
        // Shorter than the template plus the edit: the write over it would fit within the limit.
        const QByteArray before = json("{'preset': 'parchment',}");
        world.writeUserConfig(before);
        const PatchHome home(world.platform());
        const FaultInjection::ChildOutcome child = FaultInjection::runInChild(
            [&home] {
                return failure(home.updateUserConfig([](QJsonObject &config) {
                    config.insert("a", 1);
                })).toUtf8();
            },
            rlim_t(limit), FaultInjection::PastTheLimit::writeFails);
        QVERIFY(child.endedInTime);
        QCOMPARE(QString::fromUtf8(child.reply),
            writeFailure(world.userConfigPath(), systemReason(EFBIG)));
        QCOMPARE(TestPlatform::readFile(world.userConfigPath()), before);
        QCOMPARE(besideTheConfig(world), (QMap<QString, QByteArray>()));

        QCOMPARE(failure(home.updateUserConfig([](QJsonObject &config) { config.insert("a", 1); })),
            QString());
        QCOMPARE(besideTheConfig(world).values(), QList<QByteArray> { before });
    }

    // A named pipe where the file or its template belongs, directly or behind a link, counts as
    // no file: reading does not wait for a writer that never comes. A pipe as the template leaves
    // the edit alone as the content; a pipe as the file is neither written nor replaced, and the
    // write says so. A call that waited would fail the test after its deadline.
    void specialFilesCountAsAbsent_data()
    {
        QTest::addColumn<QString>("where"); // "config", "link", "template"
        QTest::newRow("named pipe as the file") << "config";
        QTest::newRow("link to a named pipe as the file") << "link";
        QTest::newRow("named pipe as the template") << "template";
    }

    void specialFilesCountAsAbsent()
    {
        QFETCH(QString, where);

        TestPlatform world;
        QVERIFY(QDir().mkpath(world.patchHome() + "/user"));
        QVERIFY(QDir().mkpath(world.resources() + "/patch/user"));
        QString fifo = where == u"template" ? templatePath(world) : world.userConfigPath();
        if (where == u"link") {
            fifo = world.root() + "/elsewhere.fifo";
            QVERIFY(QFile::link(fifo, world.userConfigPath()));
        }
        QVERIFY(FaultInjection::makeFifo(fifo));
        const PatchHome home(world.platform());

        QJsonObject read { { "unset", true } };
        QVERIFY(
            FaultInjection::returnsWithin(3000, [&] { read = home.readUserConfig(); }, { fifo }));
        if (where != u"template")
            QCOMPARE(read, QJsonObject());

        std::optional<PatchError> written;
        QVERIFY(FaultInjection::returnsWithin(3000,
            [&] {
                written = home.updateUserConfig(
                    [](QJsonObject &config) { config.insert("preset", "onyx"); });
            },
            { fifo }));
        if (where == u"template") {
            QCOMPARE(failure(written), QString());
            QCOMPARE(object(TestPlatform::readFile(world.userConfigPath())),
                object("{'preset': 'onyx'}"));
        } else {
            struct stat status = {};
            QCOMPARE(::lstat(QFile::encodeName(fifo).constData(), &status), 0);
            QVERIFY(S_ISFIFO(status.st_mode));
            if (where == u"link")
                QCOMPARE(QFileInfo(world.userConfigPath()).symLinkTarget(), fifo);
            QCOMPARE(failure(written), writeFailure(world.userConfigPath(), "不是普通文件"));
        }
    }

    // A configuration file that is a link: the file it names takes the new content.
    void linkedFileWritesThrough()
    {
        TestPlatform world;
        const QString target = world.writeFile(
            world.root() + "/dotfiles/corvella.json", json("{'enabled': true, 'keep': [1]}"));
        QVERIFY(QDir().mkpath(world.patchHome() + "/user"));
        QVERIFY(QFile::link(target, world.userConfigPath()));

        const PatchHome home(world.platform());
        QCOMPARE(home.readUserConfig(), object("{'enabled': true, 'keep': [1]}"));
        QCOMPARE(failure(home.updateUserConfig(
                     [](QJsonObject &config) { config.insert("preset", "parchment"); })),
            QString());

        const QFileInfo link(world.userConfigPath());
        QVERIFY(link.isSymLink());
        QCOMPARE(link.symLinkTarget(), target);
        QCOMPARE(object(TestPlatform::readFile(target)),
            object("{'enabled': true, 'keep': [1], 'preset': 'parchment'}"));
    }

    // The new content goes into the file itself, whether it grows, shrinks or keeps its length:
    // it stays the same file, so a second name for it (a hard link) reads the new content too,
    // and its owner, group, mode and extended attributes stay as they were.
    void writesIntoTheFileItself_data()
    {
        QTest::addColumn<QString>("oldPreset");
        QTest::addColumn<QString>("newPreset");
        QTest::newRow("longer text") << "x"
                                     << "claude-desktop";
        QTest::newRow("shorter text") << QString(300, u'x') << "parchment";
        QTest::newRow("text of the same length") << "onyx"
                                                 << "ONYX";
    }

    void writesIntoTheFileItself()
    {
        QFETCH(QString, oldPreset);
        QFETCH(QString, newPreset);

        TestPlatform world;
        QJsonObject config { { "preset", oldPreset }, { "fontFamily", "Sarasa Mono SC" },
            { "editor", object("{'ruler': [80, 100]}") } };
        world.writeUserConfig(QJsonDocument(config).toJson());
        const QByteArray path = QFile::encodeName(world.userConfigPath());
        const QString secondName = world.root() + "/second-name.json";
        QCOMPARE(::link(path.constData(), QFile::encodeName(secondName).constData()), 0);
        QCOMPARE(::chmod(path.constData(), 0604), 0);
        // Root can hand the file to someone else; another user keeps it, as the writer does.
        if (::geteuid() == 0)
            QCOMPARE(::chown(path.constData(), 65534, 65534), 0);
        const bool attributes = setAttribute(path, "user.corvella", "kept");
        if (!attributes)
            QCOMPARE(errno, ENOTSUP); // a file system without user attributes
        struct stat before = {};
        QCOMPARE(::stat(path.constData(), &before), 0);

        const PatchHome home(world.platform());
        QCOMPARE(failure(home.updateUserConfig(
                     [&newPreset](QJsonObject &edited) { edited.insert("preset", newPreset); })),
            QString());

        config.insert("preset", newPreset);
        const QByteArray written = TestPlatform::readFile(world.userConfigPath());
        QCOMPARE(object(written), config);
        QCOMPARE(TestPlatform::readFile(secondName), written);
        struct stat after = {};
        QCOMPARE(::stat(path.constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_dev, before.st_dev);
        QCOMPARE(after.st_nlink, nlink_t(2));
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_gid, before.st_gid);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_size, off_t(written.size()));
        if (attributes)
            QCOMPARE(attribute(path, "user.corvella"), QByteArray("kept"));
    }

    // Only a regular file is ever written. Whatever else stands at the path, or where a link
    // there leads, stays the very entry it was, nothing is made beside it, and the write says
    // why. A link that leads nowhere does not make a file where it points.
    void nonRegularTargetsAreLeftAlone_data()
    {
        QTest::addColumn<QString>("kind"); // what is at the end: pipe, socket, device, folder, none
        QTest::addColumn<bool>("behindALink");
        QTest::addColumn<QString>("reason");

        const QString notRegular = QStringLiteral("不是普通文件");
        for (const bool link : { false, true }) {
            const char *how = link ? ", behind a link" : "";
            QTest::addRow("named pipe%s", how) << "pipe" << link << notRegular;
            QTest::addRow("socket%s", how) << "socket" << link << notRegular;
            QTest::addRow("device%s", how) << "device" << link << notRegular;
            QTest::addRow("folder%s", how) << "folder" << link << systemReason(EISDIR);
        }
        QTest::newRow("link that leads nowhere") << "none" << true << systemReason(ENOENT);
    }

    void nonRegularTargetsAreLeftAlone()
    {
        QFETCH(QString, kind);
        QFETCH(bool, behindALink);
        QFETCH(QString, reason);

        TestPlatform world;
        const QString userDir = world.patchHome() + "/user";
        const QString elsewhere = world.root() + "/elsewhere";
        QVERIFY(QDir().mkpath(userDir));
        QVERIFY(QDir().mkpath(elsewhere));
        const QString target = behindALink ? elsewhere + "/target" : world.userConfigPath();
        const QByteArray name = QFile::encodeName(target);
        if (kind == u"pipe") {
            QVERIFY(FaultInjection::makeFifo(target));
        } else if (kind == u"socket") {
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            if (std::size_t(name.size()) >= sizeof address.sun_path)
                QSKIP("the socket's path is too long for a socket address");
            std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            QVERIFY(fd >= 0);
            const int bound
                = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
            ::close(fd);
            QCOMPARE(bound, 0);
        } else if (kind == u"device") {
            // The null device's numbers: harmless whatever happened to it.
            if (::mknod(name.constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
                QSKIP("no device node can be made here (only root may)");
        } else if (kind == u"folder") {
            QVERIFY(QDir().mkpath(target));
        }
        if (behindALink)
            QVERIFY(QFile::link(target, world.userConfigPath()));
        struct stat before = {};
        const bool exists = ::lstat(name.constData(), &before) == 0;
        const auto entries = [](const QString &folder) {
            return QDir(folder).entryList(
                QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        };

        const PatchHome home(world.platform());
        std::optional<PatchError> written;
        QVERIFY(FaultInjection::returnsWithin(5000,
            [&] {
                written = home.updateUserConfig(
                    [](QJsonObject &config) { config.insert("preset", "parchment"); });
            },
            { target }));

        struct stat after = {};
        QCOMPARE(::lstat(name.constData(), &after) == 0, exists);
        if (exists) {
            QCOMPARE(after.st_ino, before.st_ino);
            QCOMPARE(after.st_mode, before.st_mode);
            QCOMPARE(after.st_rdev, before.st_rdev);
        }
        if (behindALink)
            QCOMPARE(QFileInfo(world.userConfigPath()).symLinkTarget(), target);
        QCOMPARE(entries(userDir), QStringList { "config.json" });
        QCOMPARE(
            entries(elsewhere), behindALink && exists ? QStringList { "target" } : QStringList());
        if (kind == u"folder")
            QCOMPARE(entries(target), QStringList());
        QCOMPARE(failure(written), writeFailure(world.userConfigPath(), reason));
    }

    // Numbers in the keys the edit leaves alone are written back as the file spelled them, digit
    // for digit, wherever they sit: past what a 64-bit integer or a double holds, deep in objects
    // and arrays, or in the template the edit started from. A number the edit sets is spelled
    // anew. The file stays one object with its keys in ascending order.
    void numbersKeepTheirSpelling_data()
    {
        QTest::addColumn<QByteArray>("file"); // empty: no file
        QTest::addColumn<QByteArray>("templateText");
        QTest::addColumn<QStringList>("spellings"); // each written as a number of its own
        QTest::addColumn<QStringList>("gone"); // nowhere in what is written

        QTest::newRow("past 64 bits")
            << json("{'zebra': 12345678901234567890, 'enabled': true}") << QByteArray()
            << QStringList { "12345678901234567890" } << QStringList();
        QTest::newRow("negative, past 64 bits")
            << json("{'offset': -98765432109876543210}") << QByteArray()
            << QStringList { "-98765432109876543210" } << QStringList();
        QTest::newRow("one past the largest 64-bit integer")
            << json("{'id': 9223372036854775808, 'max': 9223372036854775807}") << QByteArray()
            << QStringList { "9223372036854775808", "9223372036854775807" } << QStringList();
        QTest::newRow("nested in objects")
            << json("{'editor': {'limits': {'id': 12345678901234567890, 'small': 1}}, 'a': 0}")
            << QByteArray() << QStringList { "12345678901234567890" } << QStringList();
        QTest::newRow("nested in arrays")
            << json("{'ids': [1, 18446744073709551616, [{'n': -12345678901234567891}], 2.5]}")
            << QByteArray() << QStringList { "18446744073709551616", "-12345678901234567891" }
            << QStringList();
        QTest::newRow("more digits than a double holds, and other spellings")
            << json("{'ratio': 0.1000000000000000055511151231257827, 'scale': 1.5e300, "
                    "'unit': 1.0, 'zero': -0}")
            << QByteArray()
            << QStringList { "0.1000000000000000055511151231257827", "1.5e300", "1.0", "-0" }
            << QStringList();
        QTest::newRow("under escaped and repeated keys")
            << json("{'caf\\u00e9': {'\\\\n': 12345678901234567890}, "
                    "'twice': 1, 'twice': 12345678901234567891, "
                    "'inner': {'x': 1, 'x': [98765432109876543210]}}")
            << QByteArray()
            << QStringList { "12345678901234567890", "12345678901234567891",
                   "98765432109876543210" }
            << QStringList();
        QTest::newRow("after a byte order mark")
            << QByteArray("\xEF\xBB\xBF") + json("{'big': 12345678901234567890}") << QByteArray()
            << QStringList { "12345678901234567890" } << QStringList();
        QTest::newRow("in the template")
            << QByteArray() << json("{'big': 12345678901234567890, 'list': [18446744073709551616]}")
            << QStringList { "12345678901234567890", "18446744073709551616" } << QStringList();
        QTest::newRow("set by the edit")
            << json("{'count': 12345678901234567890, 'other': 98765432109876543210}")
            << QByteArray() << QStringList { "4242", "98765432109876543210" }
            << QStringList { "12345678901234567890" };
    }

    void numbersKeepTheirSpelling()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, templateText);
        QFETCH(QStringList, spellings);
        QFETCH(QStringList, gone);

        TestPlatform world;
        if (!file.isEmpty())
            world.writeUserConfig(file);
        if (!templateText.isEmpty())
            world.writeFile(templatePath(world), templateText);
        const auto edit = [](QJsonObject &config) {
            config.insert("preset", "parchment");
            if (config.contains("count"))
                config.insert("count", 4242);
        };

        const PatchHome home(world.platform());
        QCOMPARE(failure(home.updateUserConfig(edit)), QString());

        const QByteArray written = TestPlatform::readFile(world.userConfigPath());
        QJsonObject expected = object(file.isEmpty() ? templateText : file);
        edit(expected);
        QCOMPARE(object(written), expected);
        QCOMPARE(topLevelKeysInOrder(written), expected.keys());
        const QString text = QString::fromUtf8(written);
        for (const QString &spelling : spellings) {
            const QRegularExpression alone(
                "(?<![-+.0-9eE])" + QRegularExpression::escape(spelling) + "(?![-+.0-9eE])");
            QVERIFY2(text.contains(alone), qPrintable(spelling + " is not in\n" + text));
        }
        for (const QString &spelling : gone)
            QVERIFY2(!text.contains(spelling), qPrintable(text));
    }

    // A file with numbers the JSON reader refuses is read as the object it is: the patch it
    // enables shows as on (only true or the number 1 count), and its presets are shown.
    void outOfRangeNumbersAreRead_data() { outOfRangeNumbersTable(); }

    void outOfRangeNumbersAreRead()
    {
        QFETCH(QByteArray, file);
        QFETCH(QJsonObject, read);
        QFETCH(bool, enabled);

        TestPlatform world;
        world.installFakeLaunchctl();
        // However slow the machine, the agent's query is answered as loaded.
        world.setServiceQueryDeadline(std::chrono::minutes(10));
        world.writePlist();
        world.writeUserConfig(file);
        const PatchHome home(world.platform());
        QCOMPARE(home.readUserConfig(), read);

        const PatchController controller(world.platform());
        QCOMPARE(controller.isEnabled(), enabled);
        QCOMPARE(controller.dayPreset(),
            Presets::fromRawValue<DayPreset>(read.value("preset").toString())
                .value_or(DayPreset::highContrast));
        QCOMPARE(controller.nightPreset(),
            Presets::fromRawValue<NightPreset>(read.value("darkPreset").toString())
                .value_or(NightPreset::onyx));
    }

    // A preset pick in such a file keeps every member it does not set, the refused numbers spelled
    // exactly as the file spelled them; the template is not taken in its place.
    void outOfRangeNumbersSurviveAPresetPick_data() { outOfRangeNumbersTable(); }

    void outOfRangeNumbersSurviveAPresetPick()
    {
        QFETCH(QByteArray, file);
        QFETCH(QJsonObject, read);
        QFETCH(QStringList, spellings);

        TestPlatform world;
        world.writeUserConfig(file);
        world.writeFile(templatePath(world), json("{'enabled': false, 'fontScale': 1}"));
        PatchController controller(world.platform());
        controller.applyPresets(DayPreset::claudeWhite, NightPreset::onyx);

        QJsonObject expected = read;
        expected.insert("preset", "claude-desktop");
        expected.insert("darkPreset", "onyx");
        const QByteArray written = TestPlatform::readFile(world.userConfigPath());
        QCOMPARE(PatchHome(world.platform()).readUserConfig(), expected);
        QCOMPARE(topLevelKeysInOrder(written), expected.keys());
        const QString text = QString::fromUtf8(written);
        for (const QString &spelling : spellings) {
            const QRegularExpression alone(
                "(?<![-+.0-9eE])" + QRegularExpression::escape(spelling) + "(?![-+.0-9eE])");
            QVERIFY2(text.count(alone) == spellings.count(spelling),
                qPrintable(spelling + " is not in\n" + text));
        }
    }

    // Read-edit-writes from several threads at once: none starts from a stale read, and a reader
    // never finds the file half written.
    void concurrentEditsLoseNothing()
    {
        TestPlatform world;
        const PatchHome home(world.platform());

        constexpr int writers = 8;
        constexpr int editsEach = 50;
        std::atomic<bool> writing { true };
        std::atomic<int> unparsableReads { 0 };
        std::thread reader([&] {
            bool seenContent = false;
            while (writing.load()) {
                const QJsonObject config = home.readUserConfig();
                if (!config.isEmpty())
                    seenContent = true;
                else if (seenContent)
                    unparsableReads.fetch_add(1);
            }
        });

        std::vector<std::thread> threads;
        for (int w = 0; w < writers; ++w) {
            threads.emplace_back([&home, w] {
                const QString key = QStringLiteral("writer%1").arg(w);
                for (int i = 0; i < editsEach; ++i) {
                    // A failure shows in the counts below.
                    (void)home.updateUserConfig([&key, i](QJsonObject &config) {
                        config.insert(key, i);
                        config.insert("total", config.value("total").toInteger() + 1);
                    });
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        writing.store(false);
        reader.join();

        const QJsonObject config = object(TestPlatform::readFile(world.userConfigPath()));
        QCOMPARE(config.value("total").toInteger(), writers * editsEach);
        for (int w = 0; w < writers; ++w)
            QCOMPARE(config.value(QStringLiteral("writer%1").arg(w)).toInteger(), editsEach - 1);
        QCOMPARE(unparsableReads.load(), 0);
        QCOMPARE(QDir(world.patchHome() + "/user")
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList { "config.json" });
    }

    // Read-edit-writes from two processes at once (a window and corvellactl, say), each counting
    // a key of its own: every Corvella process takes the same lock around its edit, so none
    // writes back a read that the other's write has made stale, and the user's keys stay. Each
    // process's own mutex alone left 30 to 90 of each process's 600 counts undone by the other's
    // writes.
    void editsFromTwoProcessesLoseNothing()
    {
        TestPlatform world;
        const QByteArray before = json("{'fontFamily': 'Sarasa Mono SC', 'editor': {'size': 14}}");
        world.writeUserConfig(before);
        constexpr int editsEach = 600;
        const QStringList keys { QStringLiteral("first"), QStringLiteral("second") };

        // Both writers wait at the gate until it closes, so that their edits overlap.
        int gate[2];
        QCOMPARE(::pipe(gate), 0);
        QList<pid_t> writers;
        for (const QString &key : keys) {
            const pid_t pid = ::fork();
            QVERIFY(pid >= 0);
            if (pid == 0) {
                ::close(gate[1]);
                char byte = 0;
                while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) { }
                const PatchHome home(world.platform());
                int failed = 0;
                for (int i = 0; i < editsEach; ++i) {
                    if (home.updateUserConfig([&key](QJsonObject &config) {
                            config.insert(key, config.value(key).toInteger() + 1);
                        }))
                        ++failed;
                }
                ::_exit(failed == 0 ? 0 : 1);
            }
            writers.append(pid);
        }
        ::close(gate[0]);
        ::close(gate[1]);

        QElapsedTimer clock;
        clock.start();
        QList<int> statuses;
        for (const pid_t pid : std::as_const(writers)) {
            int status = -1;
            while (::waitpid(pid, &status, WNOHANG) == 0 && clock.elapsed() < 300000)
                QTest::qSleep(10);
            if (::waitpid(pid, &status, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
            }
            statuses.append(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        }
        QCOMPARE(statuses, QList<int>({ 0, 0 }));

        const QJsonObject config = object(TestPlatform::readFile(world.userConfigPath()));
        QJsonObject expected = object(before);
        for (const QString &key : keys)
            expected.insert(key, editsEach);
        QCOMPARE(config, expected);
        QCOMPARE(QDir(world.patchHome() + "/user")
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList { "config.json" });
    }

    // An edit waits while another process holds the configuration's lock, and writes once it is
    // let go; behind a process that never lets go (stopped in the middle of its edit, say) it
    // fails after a few seconds, leaving the file as it was, instead of freezing the window's
    // thread that makes it. The other process's hold is stood in for by a descriptor of its own
    // here: the lock belongs to the open folder, whoever opened it.
    void editWaitsForAnotherProcessesLock_data()
    {
        QTest::addColumn<int>("heldMs"); // -1: never let go
        QTest::addColumn<bool>("written");
        QTest::newRow("let go after 300 ms") << 300 << true;
        QTest::newRow("never let go") << -1 << false;
    }

    void editWaitsForAnotherProcessesLock()
    {
        QFETCH(int, heldMs);
        QFETCH(bool, written);

        TestPlatform world;
        const QByteArray before = json("{'preset': 'onyx', 'fontFamily': 'Sarasa Mono SC'}");
        world.writeUserConfig(before);
        const QByteArray folder = QFile::encodeName(world.patchHome() + "/user");
        const int held = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(held >= 0);
        QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
        std::thread lettingGo([held, heldMs] {
            if (heldMs >= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(heldMs));
                ::flock(held, LOCK_UN);
            }
        });

        const PatchHome home(world.platform());
        QElapsedTimer clock;
        clock.start();
        const std::optional<PatchError> error = home.updateUserConfig(
            [](QJsonObject &config) { config.insert("darkPreset", "claude-warm"); });
        const qint64 tookMs = clock.elapsed();
        lettingGo.join();
        ::close(held);

        if (written) {
            QCOMPARE(failure(error), QString());
            QVERIFY2(tookMs >= heldMs, qPrintable(QString::number(tookMs)));
            QJsonObject expected = object(before);
            expected.insert("darkPreset", "claude-warm");
            QCOMPARE(object(TestPlatform::readFile(world.userConfigPath())), expected);
        } else {
            // The user is told who is in the way, not the system's words for a lock not taken.
            QCOMPARE(
                failure(error), writeFailure(world.userConfigPath(), Texts::configHeldElsewhere));
            QVERIFY2(tookMs >= 2000 && tookMs < 10000, qPrintable(QString::number(tookMs)));
            QCOMPARE(TestPlatform::readFile(world.userConfigPath()), before);
        }
    }

    // An edit's lock is free once the edit is done, even while another thread of the same process
    // is starting a child, which holds a copy of every descriptor until it closes them (here: a
    // child that holds them for a while). Before, the next edit found the folder held.
    void editLockIsFreeWhileAChildHoldsItsDescriptor()
    {
        TestPlatform world;
        const QString folder = world.patchHome() + PatchNames::userDirSuffix;
        QVERIFY(QDir().mkpath(folder));
        pid_t child = -1;
        {
            const ConfigFiles::EditLock first(folder, ConfigFiles::EditLock::Wait::no);
            QVERIFY(first.held());
            child = ::fork();
            QVERIFY(child >= 0);
            if (child == 0) {
                ::pause();
                ::_exit(0);
            }
        }
        const auto endChild = qScopeGuard([child] {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        });
        const ConfigFiles::EditLock next(folder, ConfigFiles::EditLock::Wait::no);
        QCOMPARE(next.error(), 0);
        QVERIFY(next.held());
    }

    // On a file system that keeps no locks, flock fails with another error than EWOULDBLOCK: no
    // other process is in the way then. An edit is written at once, neither waiting for a holder
    // nor failing with "another Corvella process holds it"; a pick is written at once as well,
    // not queued behind a lock it would wait for in vain.
    void foldersWithoutLocksHoldNoEditBack_data()
    {
        QTest::addColumn<int>("error");
        QTest::newRow("ENOLCK") << ENOLCK;
        QTest::newRow("EINVAL") << EINVAL;
        QTest::newRow("EOPNOTSUPP") << EOPNOTSUPP;
    }

    void foldersWithoutLocksHoldNoEditBack()
    {
        QFETCH(int, error);

        TestPlatform world;
        const QByteArray before = json("{'preset': 'onyx', 'fontFamily': 'Sarasa Mono SC'}");
        world.writeUserConfig(before);
        const PatchHome home(world.platform());
        const int refusedBefore = locksRefused;
        const NoLocksHere noLocks(error);

        QCOMPARE(failure(home.updateUserConfig(
                     [](QJsonObject &config) { config.insert("darkPreset", "claude-warm"); })),
            QString());
        home.updateUserConfigWithoutWaiting(
            [](QJsonObject &config) { config.insert("preset", "parchment"); });
        // Both are in the file as soon as the calls return.
        QJsonObject expected = object(before);
        expected.insert("darkPreset", "claude-warm");
        expected.insert("preset", "parchment");
        QCOMPARE(object(TestPlatform::readFile(world.userConfigPath())), expected);
        QCOMPARE(home.readUserConfig(), expected);
        QVERIFY(locksRefused > refusedBefore); // the locks were asked for, and refused
    }

    // A process killed (SIGKILL) at any moment of its writes leaves, for every Corvella process,
    // the configuration it held before that write or the one being written, never a third: the
    // next Corvella that reads it finds the whole text of the write cut short beside the file and
    // puts it in place. The file itself is never left empty or blank, and a write that makes it
    // anew gives it its name only once it is whole. Before, a kill in the middle of the bytes left
    // the new text's head on the old text's tail for good, and one of a new file left it empty.
    void killedWritesLeaveOneConfiguration_data()
    {
        QTest::addColumn<bool>("fromNothing"); // every write makes the file anew
        QTest::newRow("written in place") << false;
        QTest::newRow("made anew") << true;
    }

    void killedWritesLeaveOneConfiguration()
    {
        QFETCH(bool, fromNothing);

        TestPlatform world;
        const QByteArray users = json("{'fontFamily': 'Sarasa Mono SC'}");
        world.writeFile(templatePath(world), users);
        world.writeUserConfig(users);
        const QString path = world.userConfigPath();
        const PatchHome home(world.platform());

        // How long a write goes on once it has read the file, as it grows the file and as it
        // keeps its length; and how long this machine takes to write a large text's bytes.
        qint64 writingUs = 1;
        for (int n = 1; n <= 2; ++n) {
            if (fromNothing)
                QVERIFY(QFile::remove(path));
            QElapsedTimer clock;
            QCOMPARE(failure(home.updateUserConfig([&](QJsonObject &config) {
                numberConfig(config, n);
                clock.start();
            })),
                QString());
            writingUs = std::max(writingUs, clock.nsecsElapsed() / 1000);
        }
        qint64 bytesUs = 1;
        {
            QFile scratch(world.root() + "/scratch");
            QVERIFY(scratch.open(QIODevice::WriteOnly));
            const QByteArray bytes(largeFill, 'x');
            for (int i = 0; i < 2; ++i) {
                QElapsedTimer clock;
                clock.start();
                QCOMPARE(
                    ::pwrite(scratch.handle(), bytes.constData(), std::size_t(bytes.size()), 0),
                    ssize_t(bytes.size()));
                bytesUs = std::max(bytesUs, clock.nsecsElapsed() / 1000);
            }
        }
        const QByteArray name = QFile::encodeName(path);
        int known = 2;
        constexpr int rounds = 24;
        for (int round = 0; round < rounds; ++round) {
            NumberedWriter writer(world, known + 1, fromNothing);
            QVERIFY(writer.started());
            QVERIFY2(writer.next(Waits::scaled(10000)), "the writer did not begin to write");
            // Every other kill falls anywhere in the write once it has read the file; the others
            // soon after the file itself has begun to change, where a write is most fragile.
            qint64 delayUs = QRandomGenerator::global()->bounded(writingUs * 5 / 4);
            if (round % 2 == 0) {
                const QList<qint64> unchanged = stateOf(name);
                QElapsedTimer clock;
                clock.start();
                while (stateOf(name) == unchanged && clock.nsecsElapsed() / 1000 < 2 * writingUs) {
                }
                // Within twice the time its bytes take to write: a longer text first adds blanks
                // after the old one.
                delayUs = QRandomGenerator::global()->bounded(2 * bytesUs + 1);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
            writer.kill();
            const int before = writer.lastDone >= 0 ? writer.lastDone : known;
            const QString when = QStringLiteral("round %1, killed with write %2 begun and %3 done")
                                     .arg(round)
                                     .arg(writer.lastStarted)
                                     .arg(before);

            const bool there = QFileInfo::exists(path);
            const QByteArray raw = TestPlatform::readFile(path);
            if (fromNothing)
                QVERIFY2(!there || writtenBy(object(raw)) >= 0, qPrintable(when));
            else
                QVERIFY2(!raw.trimmed().isEmpty(), qPrintable(when));

            const QJsonObject read = home.readUserConfig();
            const int n = writtenBy(read);
            const bool old = n == before || (fromNothing && read.isEmpty() && !there);
            const bool next = n == writer.lastStarted && writer.lastStarted == before + 1;
            QVERIFY2(old || next,
                qPrintable(when + QStringLiteral(": read ")
                    + QString::fromUtf8(QJsonDocument(read).toJson().left(200))));
            // The reader has put a write cut short in place: the file holds what it read.
            QCOMPARE(QFileInfo::exists(path) ? object(TestPlatform::readFile(path)) : QJsonObject(),
                read);
            known = std::max(n, before);
        }

        // The next write clears what the killed ones left beside the file.
        QCOMPARE(failure(home.updateUserConfig(
                     [known](QJsonObject &config) { numberConfig(config, known + 1); })),
            QString());
        QCOMPARE(writtenBy(object(TestPlatform::readFile(path))), known + 1);
        QCOMPARE(
            QDir(world.patchHome() + "/user")
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList { "config.json" });
    }

    // Reads in one process while another writes (a window refreshing while corvellactl picks,
    // say) find a whole configuration every time, and never one older than the one before. Before,
    // a read that met a write found the new text's head on the old one's tail (24 of 920 reads
    // with a 10 MB value).
    void readsDuringAnotherProcessesWrites()
    {
        TestPlatform world;
        QJsonObject start = object("{'fontFamily': 'Sarasa Mono SC'}");
        numberConfig(start, 0);
        world.writeUserConfig(QJsonDocument(start).toJson());
        const PatchHome home(world.platform());

        NumberedWriter writer(world, 1, false);
        QVERIFY(writer.started());
        QVERIFY2(writer.next(Waits::scaled(10000)), "the writer did not begin to write");
        int last = 0;
        int reads = 0;
        QSet<int> seen;
        QElapsedTimer clock;
        clock.start();
        // Until the reads have met a few writes: on a busy machine the writer's flushes to the
        // disk take their time.
        while ((reads < 100 || clock.elapsed() < 1500 || seen.size() < 5)
            && clock.elapsed() < Waits::scaled(20000)) {
            const QJsonObject read = home.readUserConfig();
            const int n = writtenBy(read);
            QVERIFY2(n >= last,
                qPrintable(QStringLiteral("read %1 after %2: ").arg(reads).arg(last)
                    + QString::fromUtf8(QJsonDocument(read).toJson().left(200))));
            last = n;
            seen.insert(n);
            ++reads;
        }
        writer.kill();
        // The reads met the writes.
        QVERIFY2(seen.size() >= 5, qPrintable(QString::number(seen.size())));
    }

    // A pick while another process holds the configuration's lock, or while this process's own
    // enable waits for it, returns at once: the window's thread never waits for another process.
    // The picks are written in the background, in the order they were made (a pick never
    // overtakes one before it), as soon as the lock is let go, also after the window has closed;
    // until then a refresh keeps showing the last pick, not what the file still holds. Behind a
    // lock held past the wait every edit has, they are dropped as a failed write is. Before, the
    // pick waited up to 3 s for the lock (4.2 s behind a waiting enable), freezing the window.
    void picksDoNotWaitForTheLock_data()
    {
        QTest::addColumn<bool>("enabling");
        QTest::addColumn<QString>("letGo"); // after the picks, between the first two, never
        QTest::addColumn<bool>("closeWindow");

        QTest::newRow("another process holds the lock") << false << "after" << false;
        QTest::newRow("an enable waits for the lock") << true << "after" << false;
        QTest::newRow("the window closes before the lock is let go") << false << "after" << true;
        QTest::newRow("let go between two picks") << false << "between" << false;
        QTest::newRow("held past the wait") << false << "never" << false;
    }

    void picksDoNotWaitForTheLock()
    {
        QFETCH(bool, enabling);
        QFETCH(QString, letGo);
        QFETCH(bool, closeWindow);

        TestPlatform world;
        const Waits::SettleBackgroundWork settle(30000);
        std::optional<FakeNode> node;
        if (enabling) {
            node.emplace(world);
            world.writeFile(world.patchHome() + "/install.mjs", "// installed earlier\n");
        }
        const QJsonObject before
            = object("{'preset': 'high-contrast', 'darkPreset': 'onyx', 'fontFamily': 'Sarasa'}");
        world.writeUserConfig(QJsonDocument(before).toJson());
        const QByteArray beforeBytes = TestPlatform::readFile(world.userConfigPath());
        auto controller = std::make_unique<PatchController>(world.platform());

        // The other process's hold is stood in for by a descriptor of the test's own: the lock
        // belongs to the open folder, whoever opened it.
        int held = ::open(QFile::encodeName(world.patchHome() + "/user").constData(),
            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(held >= 0);
        const auto letGoOfTheLock = [&held] {
            if (held >= 0)
                ::close(held);
            held = -1;
        };
        const auto alwaysLetGo = qScopeGuard(letGoOfTheLock);
        QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
        if (enabling) {
            controller->toggleEnabled(true);
            // The enable holds this process's turn to edit while it waits for the lock.
            WAIT_FOR_VERIFY(!std::unique_lock(ConfigFiles::editMutex(), std::try_to_lock), 10000);
        }

        std::vector<std::pair<DayPreset, NightPreset>> picks {
            { DayPreset::vintageParchment, NightPreset::claudeWarm },
            { DayPreset::claudeWhite, NightPreset::onyx },
            { DayPreset::highContrast, NightPreset::claudeWarm },
        };
        if (letGo == "between")
            picks.pop_back();
        for (std::size_t i = 0; i < picks.size(); ++i) {
            QElapsedTimer call;
            call.start();
            controller->applyPresets(picks[i].first, picks[i].second);
            const qint64 tookMs = call.elapsed();
            if (held >= 0)
                QVERIFY2(tookMs < Waits::scaled(250),
                    qPrintable(QStringLiteral("pick %1 took %2 ms").arg(i).arg(tookMs)));
            QCOMPARE(controller->dayPreset(), picks[i].first);
            QCOMPARE(controller->nightPreset(), picks[i].second);
            if (letGo == "between")
                letGoOfTheLock();
        }
        const auto [lastDay, lastNight] = picks.back();

        if (held >= 0) {
            // Nothing is written meanwhile; a read, which does not wait for the lock either,
            // finds the picks made on what the file holds, and a refresh keeps the last pick.
            QCOMPARE(TestPlatform::readFile(world.userConfigPath()), beforeBytes);
            QElapsedTimer reading;
            reading.start();
            const QJsonObject read = controller->home().readUserConfig();
            QVERIFY2(reading.elapsed() < Waits::scaled(250),
                qPrintable(QString::number(reading.elapsed())));
            QJsonObject picked = before;
            picked.insert("preset", Presets::rawValue(lastDay));
            picked.insert("darkPreset", Presets::rawValue(lastNight));
            QCOMPARE(read, picked);
            // (A run of the window's own refreshes the window only once it has ended.)
            if (!enabling) {
                controller->refreshState();
                QCOMPARE(controller->dayPreset(), lastDay);
                QCOMPARE(controller->nightPreset(), lastNight);
            }
        }
        if (closeWindow)
            controller.reset();

        if (letGo == "never") {
            WAIT_UNTIL_NO_BACKGROUND_WORK(30000);
            letGoOfTheLock();
            QCOMPARE(TestPlatform::readFile(world.userConfigPath()), beforeBytes);
            controller->refreshState();
            QCOMPARE(controller->dayPreset(), DayPreset::highContrast);
            QCOMPARE(controller->nightPreset(), NightPreset::onyx);
            return;
        }
        letGoOfTheLock();
        if (enabling)
            WAIT_UNTIL_IDLE(*controller, 30000);
        WAIT_UNTIL_NO_BACKGROUND_WORK(30000);

        QJsonObject expected = before;
        expected.insert("preset", Presets::rawValue(lastDay));
        expected.insert("darkPreset", Presets::rawValue(lastNight));
        if (enabling)
            expected.insert("enabled", true);
        QCOMPARE(object(TestPlatform::readFile(world.userConfigPath())), expected);
        if (controller) {
            QCOMPARE(controller->errorText(), QString());
            QCOMPARE(controller->dayPreset(), lastDay);
            QCOMPARE(controller->nightPreset(), lastNight);
        }
        QCOMPARE(QDir(world.patchHome() + "/user")
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList { "config.json" });
    }

    void dayPresetTable_data()
    {
        QTest::addColumn<DayPreset>("preset");
        QTest::addColumn<QString>("rawValue");
        QTest::addColumn<QString>("label");
        QTest::newRow("highContrast") << DayPreset::highContrast << "high-contrast"
                                      << "高对比暖白";
        QTest::newRow("claudeWhite") << DayPreset::claudeWhite << "claude-desktop"
                                     << "Claude 净白";
        QTest::newRow("vintageParchment") << DayPreset::vintageParchment << "parchment"
                                          << "复古羊皮纸";
    }

    void dayPresetTable()
    {
        QFETCH(DayPreset, preset);
        QFETCH(QString, rawValue);
        QFETCH(QString, label);
        QCOMPARE(Presets::rawValue(preset), rawValue);
        QCOMPARE(Presets::id(preset), rawValue);
        QCOMPARE(Presets::label(preset), label);
        QCOMPARE(Presets::fromRawValue<DayPreset>(rawValue), std::optional(preset));
        QCOMPARE(qHash(preset, 7), qHash(rawValue, 7));
    }

    void nightPresetTable_data()
    {
        QTest::addColumn<NightPreset>("preset");
        QTest::addColumn<QString>("rawValue");
        QTest::addColumn<QString>("label");
        QTest::newRow("onyx") << NightPreset::onyx << "onyx"
                              << "官方碳黑";
        QTest::newRow("claudeWarm") << NightPreset::claudeWarm << "claude-warm"
                                    << "Claude 暖纸深夜";
    }

    void nightPresetTable()
    {
        QFETCH(NightPreset, preset);
        QFETCH(QString, rawValue);
        QFETCH(QString, label);
        QCOMPARE(Presets::rawValue(preset), rawValue);
        QCOMPARE(Presets::id(preset), rawValue);
        QCOMPARE(Presets::label(preset), label);
        QCOMPARE(Presets::fromRawValue<NightPreset>(rawValue), std::optional(preset));
        QCOMPARE(qHash(preset, 7), qHash(rawValue, 7));
    }

    // Picker order, and the same order in what the window is handed.
    void caseOrder()
    {
        const auto days = Presets::allCases<DayPreset>();
        QCOMPARE(QList<DayPreset>(days.begin(), days.end()),
            (QList<DayPreset> {
                DayPreset::highContrast, DayPreset::claudeWhite, DayPreset::vintageParchment }));
        const auto nights = Presets::allCases<NightPreset>();
        QCOMPARE(QList<NightPreset>(nights.begin(), nights.end()),
            (QList<NightPreset> { NightPreset::onyx, NightPreset::claudeWarm }));

        TestPlatform world;
        PatchController controller(world.platform());
        QStringList dayIds;
        for (const QVariant &option : controller.dayPresetOptions()) {
            const QVariantMap map = option.toMap();
            QCOMPARE(map.value("label").toString(),
                Presets::label(static_cast<DayPreset>(map.value("value").toInt())));
            dayIds << map.value("id").toString();
        }
        QCOMPARE(dayIds, (QStringList { "high-contrast", "claude-desktop", "parchment" }));
        QStringList nightIds;
        for (const QVariant &option : controller.nightPresetOptions())
            nightIds << option.toMap().value("id").toString();
        QCOMPARE(nightIds, (QStringList { "onyx", "claude-warm" }));
    }

    // What the window hands over is checked where it comes in: a value outside the enumeration,
    // as QML may pass any number, changes nothing, notifies nothing and writes nothing. The
    // in-range row shows the same call does reach the controller.
    void presetsFromQml_data()
    {
        QTest::addColumn<int>("day");
        QTest::addColumn<int>("night");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("both in range") << 2 << 1 << true;
        QTest::newRow("day past the end") << 3 << 0 << false;
        QTest::newRow("day far past the end") << 1000 << 1 << false;
        QTest::newRow("negative day") << -1 << 0 << false;
        QTest::newRow("night past the end") << 0 << 2 << false;
        QTest::newRow("negative night") << 1 << -7 << false;
    }

    void presetsFromQml()
    {
        QFETCH(int, day);
        QFETCH(int, night);
        QFETCH(bool, accepted);

        TestPlatform world;
        const QByteArray before = json("{'preset': 'claude-desktop', 'darkPreset': 'onyx'}");
        world.writeUserConfig(before);
        PatchController controller(world.platform());
        QJSEngine::setObjectOwnership(&controller, QJSEngine::CppOwnership);
        QJSEngine engine;
        engine.globalObject().setProperty("controller", engine.newQObject(&controller));
        QSignalSpy daySpy(&controller, &PatchController::dayPresetChanged);
        QSignalSpy nightSpy(&controller, &PatchController::nightPresetChanged);

        for (int call = 0; call < 2; ++call) {
            const QJSValue result = engine.evaluate(
                QStringLiteral("controller.applyPresets(%1, %2)").arg(day).arg(night));
            QVERIFY2(!result.isError(), qPrintable(result.toString()));
        }

        if (accepted) {
            QCOMPARE(controller.dayPreset(), DayPreset(day));
            QCOMPARE(controller.nightPreset(), NightPreset(night));
            QCOMPARE(daySpy.count(), 2);
            QCOMPARE(object(TestPlatform::readFile(world.userConfigPath())),
                object("{'preset': 'parchment', 'darkPreset': 'claude-warm'}"));
        } else {
            QCOMPARE(controller.dayPreset(), DayPreset::claudeWhite);
            QCOMPARE(controller.nightPreset(), NightPreset::onyx);
            QCOMPARE(daySpy.count(), 0);
            QCOMPARE(nightSpy.count(), 0);
            QCOMPARE(TestPlatform::readFile(world.userConfigPath()), before);
        }
    }

    // The tables hold one row per case of the enumerations as moc sees them, in their order.
    void tablesCoverEveryCase()
    {
        const QMetaEnum days = QMetaEnum::fromType<DayPreset>();
        QCOMPARE(std::size_t(days.keyCount()), Presets::PresetTable<DayPreset>::cases.size());
        for (int i = 0; i < days.keyCount(); ++i)
            QCOMPARE(days.value(i), int(Presets::PresetTable<DayPreset>::cases[i].preset));
        const QMetaEnum nights = QMetaEnum::fromType<NightPreset>();
        QCOMPARE(std::size_t(nights.keyCount()), Presets::PresetTable<NightPreset>::cases.size());
        for (int i = 0; i < nights.keyCount(); ++i)
            QCOMPARE(nights.value(i), int(Presets::PresetTable<NightPreset>::cases[i].preset));
    }

    void fromRawValueMatchesExactly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("day"); // -1: no case
        QTest::addColumn<int>("night");

        QTest::newRow("onyx") << "onyx" << -1 << int(NightPreset::onyx);
        QTest::newRow("Onyx") << "Onyx" << -1 << -1;
        QTest::newRow("ONYX") << "ONYX" << -1 << -1;
        QTest::newRow("leading blank") << " onyx" << -1 << -1;
        QTest::newRow("trailing blank") << "onyx " << -1 << -1;
        QTest::newRow("trailing newline") << "onyx\n" << -1 << -1;
        QTest::newRow("with a NUL after") << (QStringLiteral("onyx") + QChar(0)) << -1 << -1;
        QTest::newRow("claude-warm") << "claude-warm" << -1 << int(NightPreset::claudeWarm);
        QTest::newRow("claude_warm") << "claude_warm" << -1 << -1;
        QTest::newRow("Claude-Warm") << "Claude-Warm" << -1 << -1;
        QTest::newRow("case name claudeWarm") << "claudeWarm" << -1 << -1;
        QTest::newRow("claude-warm prefix") << "claude-war" << -1 << -1;
        QTest::newRow("high-contrast") << "high-contrast" << int(DayPreset::highContrast) << -1;
        QTest::newRow("High-Contrast") << "High-Contrast" << -1 << -1;
        QTest::newRow("high contrast") << "high contrast" << -1 << -1;
        QTest::newRow("claude-desktop") << "claude-desktop" << int(DayPreset::claudeWhite) << -1;
        QTest::newRow("case name claudeWhite") << "claudeWhite" << -1 << -1;
        QTest::newRow("parchment") << "parchment" << int(DayPreset::vintageParchment) << -1;
        QTest::newRow("vintage-parchment") << "vintage-parchment" << -1 << -1;
        QTest::newRow("label") << "复古羊皮纸" << -1 << -1;
        QTest::newRow("empty") << "" << -1 << -1;
        QTest::newRow("index") << "0" << -1 << -1;
    }

    void fromRawValueMatchesExactly()
    {
        QFETCH(QString, text);
        QFETCH(int, day);
        QFETCH(int, night);

        const std::optional<DayPreset> dayCase = Presets::fromRawValue<DayPreset>(text);
        QCOMPARE(dayCase ? int(*dayCase) : -1, day);
        const std::optional<NightPreset> nightCase = Presets::fromRawValue<NightPreset>(text);
        QCOMPARE(nightCase ? int(*nightCase) : -1, night);
    }

    void cleanup() { WAIT_UNTIL_NO_BACKGROUND_WORK(30000); }
};

// The stand-in for the C library's flock (see NoLocksHere). glibc declares it noexcept; macOS's C
// library does not, and the two must agree.
#ifdef __linux__
extern "C" int flock(int fd, int operation) noexcept
#else
extern "C" int flock(int fd, int operation)
#endif
{
    static const auto real = reinterpret_cast<int (*)(int, int)>(::dlsym(RTLD_NEXT, "flock"));
    const int error = locksRefusedWith;
    if (error != 0 && (operation & (LOCK_SH | LOCK_EX)) != 0) {
        ++locksRefused;
        errno = error;
        return -1;
    }
    return real(fd, operation);
}

QTEST_GUILESS_MAIN(TestUserConfig)
#include "tst_userconfig.moc"
