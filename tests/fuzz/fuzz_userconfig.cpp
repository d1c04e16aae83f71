// SPDX-License-Identifier: MIT
// Any bytes in the user configuration file: reading never crashes, each of the three edits is
// written and keeps every key it does not set, and what is written parses back as an object with
// sorted keys.
#include "PatchController.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

const QTemporaryDir &scratch()
{
    static QTemporaryDir directory;
    return directory;
}

std::shared_ptr<const Platform> scratchPlatform()
{
    auto platform = std::make_shared<Platform>();
    const QString home = scratch().path() + QStringLiteral("/home");
    const QString resources = scratch().path() + QStringLiteral("/resources");
    platform->homeDirectory = [home] { return home; };
    platform->resourcesDirectory = [resources] { return resources; };
    platform->findRunningApplication = [](const RunningApplicationMatcher &) { return false; };
    platform->fontDirectories = [](const QString &) { return QStringList(); };
    platform->logFilePath = scratch().path() + QStringLiteral("/corvella.log");
    return platform;
}

// Keys of a written document in the order they appear at the top level.
QStringList topLevelKeyOrder(const QByteArray &text, const QJsonObject &object)
{
    QList<std::pair<qsizetype, QString>> positions;
    for (const QString &key : object.keys()) {
        const QByteArray needle = "\n    "
            + QJsonDocument(QJsonObject { { key, 0 } })
                  .toJson(QJsonDocument::Compact)
                  .mid(1)
                  .chopped(3);
        positions.append({ text.indexOf(needle), key });
    }
    std::sort(positions.begin(), positions.end());
    QStringList keys;
    for (const auto &position : positions)
        keys.append(position.second);
    return keys;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const PatchHome home(scratchPlatform());
    const QString configPath = home.targetDir() + QStringLiteral("/user/config.json");
    QDir().mkpath(home.targetDir() + QStringLiteral("/user"));
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));

    using Edit = std::function<void(QJsonObject &)>;
    const std::pair<QStringList, Edit> edits[] = {
        { { QStringLiteral("enabled"), QStringLiteral("preset"), QStringLiteral("darkPreset") },
            [](QJsonObject &c) {
                c.insert(QLatin1String("enabled"), true);
                c.insert(QLatin1String("preset"), QStringLiteral("parchment"));
                c.insert(QLatin1String("darkPreset"), QStringLiteral("onyx"));
            } },
        { { QStringLiteral("enabled") },
            [](QJsonObject &c) { c.insert(QLatin1String("enabled"), false); } },
        { { QStringLiteral("preset"), QStringLiteral("darkPreset") },
            [](QJsonObject &c) {
                c.insert(QLatin1String("preset"), QStringLiteral("high-contrast"));
                c.insert(QLatin1String("darkPreset"), QStringLiteral("claude-warm"));
            } },
    };

    for (const auto &[keysSet, edit] : edits) {
        {
            QFile file(configPath);
            require(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(input);
        }
        const QJsonObject before = home.readUserConfig();
        require(!home.updateUserConfig(edit)); // a regular file in a writable folder takes it

        QFile written(configPath);
        require(written.open(QIODevice::ReadOnly));
        const QByteArray text = written.readAll();
        // What is written reads back whole, with the edit in it. A number out of a double's range
        // keeps its spelling, which Qt's own reader refuses; any other text reads the same through
        // it too.
        const QJsonObject after = home.readUserConfig();
        for (const QString &key : keysSet)
            require(after.contains(key));
        const QJsonDocument document = QJsonDocument::fromJson(text);
        require(!document.isObject() || document.object() == after);

        for (auto it = before.begin(); it != before.end(); ++it) {
            if (!keysSet.contains(it.key()))
                require(after.value(it.key()) == it.value());
        }
        QStringList sorted = after.keys(); // QJsonObject keeps its keys sorted
        require(topLevelKeyOrder(text, after) == sorted);
    }
    return 0;
}
