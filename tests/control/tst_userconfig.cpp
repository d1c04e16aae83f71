#include "Background.h"
#include "FaultInjection.h"
#include "PatchController.h"
#include "PatchHome.h"
#include "TestPlatform.h"
#include "Waits.h"

#include <QDir>
#include <QFileInfo>
#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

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

QString templatePath(const TestPlatform &world)
{
    return world.resources() + "/patch/user/config.json";
}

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
        home.updateUserConfig([&calls](QJsonObject &config) {
            ++calls;
            config.insert("edited", 1);
        });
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
    // byte, and nothing beside it.
    void failedWriteKeepsTheOldFile_data()
    {
        QTest::addColumn<int>("limit");
        QTest::newRow("no byte can be written") << 0;
        QTest::newRow("the write is cut short") << 7;
        QTest::newRow("all but the end is written") << 150;
    }

    void failedWriteKeepsTheOldFile()
    {
        QFETCH(int, limit);

        TestPlatform world;
        const QByteArray before
            = json("{'enabled': true, 'preset': 'parchment', "
                   "'fontFamily': 'Sarasa Mono SC', 'editor': {'ruler': [80]}}");
        world.writeUserConfig(before);
        world.writeFile(templatePath(world), json("{'fromTemplate': true}"));
        const PatchHome home(world.platform());

        const FaultInjection::ChildOutcome child = FaultInjection::runInChild(
            [&home] {
                home.updateUserConfig([](QJsonObject &config) {
                    config.insert("preset", "claude-desktop");
                    config.insert("darkPreset", "claude-warm");
                });
                return QByteArray("returned");
            },
            rlim_t(limit), FaultInjection::PastTheLimit::writeFails);
        QVERIFY(child.endedInTime);
        QCOMPARE(child.reply, QByteArray("returned"));

        QCOMPARE(TestPlatform::readFile(world.userConfigPath()), before);
        QCOMPARE(
            QDir(world.patchHome() + "/user")
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList { "config.json" });

        // With room again, the next write starts from the user's file, not from the template.
        home.updateUserConfig(
            [](QJsonObject &config) { config.insert("preset", "claude-desktop"); });
        QJsonObject expected = object(before);
        expected.insert("preset", "claude-desktop");
        QCOMPARE(object(TestPlatform::readFile(world.userConfigPath())), expected);
    }

    // A named pipe where the file or its template belongs, directly or behind a link, counts as
    // no file: reading does not wait for a writer that never comes, and the write puts a file
    // in its place. A call that waited would fail the test after its deadline.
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

        QVERIFY(FaultInjection::returnsWithin(3000,
            [&] {
                home.updateUserConfig([](QJsonObject &config) { config.insert("preset", "onyx"); });
            },
            { fifo }));
        QCOMPARE(
            object(TestPlatform::readFile(world.userConfigPath())), object("{'preset': 'onyx'}"));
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
        home.updateUserConfig([](QJsonObject &config) { config.insert("preset", "parchment"); });

        const QFileInfo link(world.userConfigPath());
        QVERIFY(link.isSymLink());
        QCOMPARE(link.symLinkTarget(), target);
        QCOMPARE(object(TestPlatform::readFile(target)),
            object("{'enabled': true, 'keep': [1], 'preset': 'parchment'}"));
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
                    home.updateUserConfig([&key, i](QJsonObject &config) {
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

    void cleanup() { WAIT_FOR_COMPARE(backgroundWorkInFlight(), 0, 30000); }
};

QTEST_GUILESS_MAIN(TestUserConfig)
#include "tst_userconfig.moc"
