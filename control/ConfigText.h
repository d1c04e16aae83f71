// SPDX-License-Identifier: MIT
#pragma once

// The configuration's text: read as the patch's scripts read it, keeping the file's spelling of
// its numbers, and written back with that spelling. Pure: no file is touched here (the file on
// disk is ConfigFile.h's, the edits UserConfig.cpp's).

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>

#include <optional>

namespace ConfigText {

// A configuration as read: its object, and the bytes it was read from (whose spelling a write
// keeps).
struct Read
{
    QJsonObject object;
    QByteArray bytes;
};

// The object a JSON text holds, as the patch's scripts read it; nothing for a text that is not
// JSON or holds no object. Numbers past a double's range, which Qt's JSON reader refuses with
// the whole text, count as the scripts count them: an infinity, or a zero when too small.
[[nodiscard]] std::optional<QJsonObject> objectIn(const QByteArray &text);

// The configuration in bytes; nothing when they hold no object.
[[nodiscard]] std::optional<Read> configIn(const QByteArray &bytes);

// The configuration in bytes that may be absent; empty when they hold none.
[[nodiscard]] Read configOrEmpty(const std::optional<QByteArray> &bytes);

// The text written for config, edited from base: pretty-printed with its keys ascending, and
// every key whose value the edit left as base had it keeps base's spelling of its numbers.
// Always reads back (objectIn) as exactly config.
[[nodiscard]] QByteArray written(const QJsonObject &config, const Read &base);

} // namespace ConfigText

// Whether a flag in the patch's JSON (the configuration's "enabled", the doctor report's
// "reachable" and "hasStyle") is set: JSON true, or the number 1.
[[nodiscard]] bool isTrue(const QJsonValue &value);
