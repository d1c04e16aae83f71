// SPDX-License-Identifier: MIT
// Judging the doctor's output: where the report is found, which members count and how, and the
// exact status line each verdict gives.
#include "LiveVerification.h"

#include <QTest>

namespace {

// The messages as the user reads them. The warning sign carries the emoji variation selector;
// parentheses and commas are the full-width forms.
const QString unreadable = QString::fromUtf16(u"\u26A0\uFE0F 已开启\uFF0C但无法读取实时状态");
// Shown when the window object is readable but does not count as reachable; the rows below accept
// only `true`, `1` or `1.0` as reachable.
const QString unreachable = QString::fromUtf16(
    u"\u26A0\uFE0F Antigravity 已运行但未连上调试端口\uFF0C请完全退出并重启 Antigravity 生效");

// Takes the count as UTF-16 text rather than a number so a row can state the exact digits
// expected, including signs and 64-bit extremes.
QString notInjected(const char16_t *count)
{
    return QString::fromUtf16(
               u"\u26A0\uFE0F 已连接 Antigravity\uFF0C但尚未检测到汉化注入\uFF08词条: ")
        + QString::fromUtf16(count) + QString::fromUtf16(u"\uFF09");
}

// The success line, which the rows give only when the count is at least 1 and `hasStyle` is `true`
// or `1`.
QString confirmed(const char16_t *count)
{
    return QString::fromUtf16(u"\u2705 已确认汉化成功\uFF08已注入 ") + QString::fromUtf16(count)
        + QString::fromUtf16(u" 条词条 + 暖纸主题\uFF09");
}

// Joins raw JSON text without escaping, so callers pass fragments: `report("null")` gives
// `{"liveWindow":null}`.
QString report(const QString &liveWindow)
{
    return QStringLiteral("{\"liveWindow\":") + liveWindow + u'}';
}

// A reachable window with the given injection state.
QString reachableWith(const QString &state)
{
    return report(QStringLiteral("{\"reachable\":true,\"state\":") + state + u'}');
}

// Both arguments are JSON text, not values, so `"\"250\""` puts a string in the report and
// `"250.0"` a fractional-looking number; `hasStyle` defaults to `true`.
QString injected(const QString &dictCount, const QString &hasStyle = QStringLiteral("true"))
{
    return reachableWith(QStringLiteral("{\"dictCount\":") + dictCount
        + QStringLiteral(",\"hasStyle\":") + hasStyle + u'}');
}

} // namespace

// A data-driven test: each row of `messageForOutput_data` gives raw doctor output and the exact
// status line expected, and `messageForOutput` runs once per row.
class TestDoctorReport : public QObject
{
    Q_OBJECT

private slots:
    void messageForOutput_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("expected");

        // The baseline passing report,
        // `{"liveWindow":{"reachable":true,"state":{"dictCount":250,"hasStyle":true}}}`, reused by
        // the rows that vary only what surrounds it.
        const QString good = injected(QStringLiteral("250"));

        // Finding the report.
        QTest::newRow("no brace at all")
            << QStringLiteral("doctor: Antigravity not found") << unreadable;
        QTest::newRow("empty output") << QString() << unreadable;
        // The expected line is spelled out here rather than built by `confirmed`, so a fault in
        // that helper cannot hide in every row at once.
        QTest::newRow("log lines before the report")
            << QStringLiteral("[patch] probing port 9222\nwarning: slow start\n") + good
            << QString::fromUtf16(u"\u2705 已确认汉化成功\uFF08已注入 250 条词条 + 暖纸主题\uFF09");
        // Trailing white space is tolerated, but any other trailing text is not, as the next row
        // shows.
        QTest::newRow("white space and newline after the report")
            << good + QStringLiteral(" \n\t\n") << confirmed(u"250");
        QTest::newRow("text after the report") << good + QStringLiteral("\ndone.") << unreadable;
        // The last line parses on its own, yet the earlier `{` still spoils the result, so the
        // report is not found by trying the last object that parses.
        QTest::newRow("brace in an earlier log line")
            << QStringLiteral("loading {user config}\n") + good << unreadable;
        QTest::newRow("truncated report")
            << QStringLiteral("{\"liveWindow\":{\"reachable\":true") << unreadable;
        // The text must hold an object; a valid array wrapping a good report still counts as
        // unreadable.
        QTest::newRow("top-level array") << u'[' + good + u']' << unreadable;

        // The window.
        QTest::newRow("no liveWindow")
            << QStringLiteral("{\"state\":{\"dictCount\":250,\"hasStyle\":true}}") << unreadable;
        QTest::newRow("liveWindow a text") << report(QStringLiteral("\"reachable\"")) << unreadable;
        QTest::newRow("liveWindow an array")
            << report(QStringLiteral("[{\"reachable\":true}]")) << unreadable;
        QTest::newRow("liveWindow null") << report(QStringLiteral("null")) << unreadable;
        // An empty object is readable, so it falls to the unreachable message rather than the
        // unreadable one.
        QTest::newRow("liveWindow empty") << report(QStringLiteral("{}")) << unreachable;
        QTest::newRow("reachable false") << report(
            QStringLiteral("{\"reachable\":false,\"state\":{\"dictCount\":250,\"hasStyle\":true}}"))
                                         << unreachable;
        QTest::newRow("reachable missing")
            << report(QStringLiteral("{\"state\":{\"dictCount\":250,\"hasStyle\":true}}"))
            << unreachable;
        QTest::newRow("reachable a text")
            << report(QStringLiteral("{\"reachable\":\"true\"}")) << unreachable;
        QTest::newRow("reachable 0") << report(QStringLiteral("{\"reachable\":0}")) << unreachable;
        QTest::newRow("reachable 2") << report(QStringLiteral("{\"reachable\":2}")) << unreachable;
        QTest::newRow("reachable null")
            << report(QStringLiteral("{\"reachable\":null}")) << unreachable;
        // Only `reachable` inside `liveWindow` is read; the same member one level up is ignored.
        QTest::newRow("reachable only at the top")
            << QStringLiteral("{\"reachable\":true,\"liveWindow\":{}}") << unreachable;
        // Spelled out longhand to check `notInjected`; with no state the count shown defaults to
        // 0.
        QTest::newRow("reachable 1, no state")
            << report(QStringLiteral("{\"reachable\":1}"))
            << QString::fromUtf16(
                   u"\u26A0\uFE0F 已连接 Antigravity\uFF0C但尚未检测到汉化注入\uFF08词条: 0\uFF09");
        QTest::newRow("reachable 1.0, no state")
            << report(QStringLiteral("{\"reachable\":1.0}")) << notInjected(u"0");

        // The injection state.
        QTest::newRow("state a text")
            << reachableWith(QStringLiteral("\"dictCount=250\"")) << notInjected(u"0");
        QTest::newRow("state an array")
            << reachableWith(QStringLiteral("[{\"dictCount\":250,\"hasStyle\":true}]"))
            << notInjected(u"0");
        // The members must sit under `state`; placed on the window itself they are not seen.
        QTest::newRow("state members on the window")
            << report(QStringLiteral("{\"reachable\":true,\"dictCount\":250,\"hasStyle\":true}"))
            << notInjected(u"0");

        // The count.
        QTest::newRow("250") << good << confirmed(u"250");
        // Integer-valued numbers count however written: `250.0` shows as 250 and `1e2` as 100.
        QTest::newRow("250.0") << injected(QStringLiteral("250.0")) << confirmed(u"250");
        QTest::newRow("1e2") << injected(QStringLiteral("1e2")) << confirmed(u"100");
        QTest::newRow("1 is enough") << injected(QStringLiteral("1")) << confirmed(u"1");
        QTest::newRow("0") << injected(QStringLiteral("0")) << notInjected(u"0");
        // Negative zero shows as plain 0.
        QTest::newRow("-0.0") << injected(QStringLiteral("-0.0")) << notInjected(u"0");
        // A negative count is kept and shown, but it does not confirm success.
        QTest::newRow("-5") << injected(QStringLiteral("-5")) << notInjected(u"-5");
        // A fractional count is rejected outright and shows as 0, not rounded or truncated.
        QTest::newRow("2.5") << injected(QStringLiteral("2.5")) << notInjected(u"0");
        QTest::newRow("a text") << injected(QStringLiteral("\"250\"")) << notInjected(u"0");
        QTest::newRow("null") << injected(QStringLiteral("null")) << notInjected(u"0");
        QTest::newRow("an array") << injected(QStringLiteral("[250]")) << notInjected(u"0");
        QTest::newRow("missing") << reachableWith(QStringLiteral("{\"hasStyle\":true}"))
                                 << notInjected(u"0");
        // Values outside the signed 64-bit range read as 0: 9.3e18 exceeds 9223372036854775807,
        // and so does 2^63 in the next row.
        QTest::newRow("1e20") << injected(QStringLiteral("1e20")) << notInjected(u"0");
        QTest::newRow("9.3e18") << injected(QStringLiteral("9.3e18")) << notInjected(u"0");
        QTest::newRow("2^63") << injected(QStringLiteral("9223372036854775808"))
                              << notInjected(u"0");
        // A double cannot hold 9223372036854775807; it rounds to 2^63, which the row above
        // rejects, so this row fails if the digits pass through a double.
        QTest::newRow("largest integer")
            << injected(QStringLiteral("9223372036854775807"))
            << QString::fromUtf16(u"\u2705 已确认汉化成功\uFF08已注入 9223372036854775807 条词条 + "
                                  u"暖纸主题\uFF09");
        // The negative limit, -2^63, fits and is shown whole.
        QTest::newRow("smallest integer") << injected(QStringLiteral("-9223372036854775808"))
                                          << notInjected(u"-9223372036854775808");

        // The theme style.
        QTest::newRow("hasStyle 1")
            << injected(QStringLiteral("250"), QStringLiteral("1")) << confirmed(u"250");
        // With a good count, a false, zero or text style still gives the not-injected line, and
        // that line keeps the real count of 250.
        QTest::newRow("hasStyle false")
            << injected(QStringLiteral("250"), QStringLiteral("false")) << notInjected(u"250");
        QTest::newRow("hasStyle 0")
            << injected(QStringLiteral("250"), QStringLiteral("0")) << notInjected(u"250");
        QTest::newRow("hasStyle a text")
            << injected(QStringLiteral("250"), QStringLiteral("\"yes\"")) << notInjected(u"250");
        QTest::newRow("hasStyle missing")
            << reachableWith(QStringLiteral("{\"dictCount\":250}"))
            << QString::fromUtf16(u"\u26A0\uFE0F 已连接 "
                                  u"Antigravity\uFF0C但尚未检测到汉化注入\uFF08词条: 250\uFF09");

        // Size is no obstacle.
        const QString megabyte(1 << 20, u'x');
        // A megabyte-long string member ahead of `liveWindow` must not stop the parse or the
        // search for the window.
        QTest::newRow("1 MB member before the window")
            << QStringLiteral("{\"padding\":\"") + megabyte + QStringLiteral("\",\"liveWindow\":")
                + QStringLiteral(
                    "{\"reachable\":true,\"state\":{\"dictCount\":250,\"hasStyle\":true}}}")
            << confirmed(u"250");
        // Unknown members inside the state, however large, are skipped, and `dictCount` of -3 is
        // still read.
        QTest::newRow("1 MB member inside the state") << reachableWith(
            QStringLiteral("{\"dictCount\":-3,\"log\":\"") + megabyte
            + QStringLiteral("\",\"hasStyle\":true}")) << notInjected(u"-3");
        // 65536 copies of a 16-character line make exactly 1 MiB of log ahead of the report.
        QTest::newRow("1 MB of log before the report")
            << QString(QStringLiteral("[patch] waiting\n")).repeated(1 << 16) + good
            << confirmed(u"250");
    }

    // Runs once per data row.
    void messageForOutput()
    {
        // Both fetched names match the columns added in `messageForOutput_data`.
        QFETCH(QString, output);
        QFETCH(QString, expected);
        // Each line names its verdict and count alone: the line compared is the verdict compared.
        QCOMPARE(statusText(doctorVerdict(output)), expected);
    }
};

// Builds `main` without a GUI application, since the verdict is computed from text alone.
QTEST_GUILESS_MAIN(TestDoctorReport)
#include "tst_doctorreport.moc"
