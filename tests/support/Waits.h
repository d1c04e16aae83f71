// SPDX-License-Identifier: MIT
#pragma once

#include <QTest>

// Waits for what arrives later, as QTRY_COMPARE and QTRY_VERIFY do, but looks again after every
// turn of the event loop (at most 10 ms apart) where those look only every 50 ms: a test waits
// for its results, not for the macro. At the time limit the check fails as QCOMPARE and QVERIFY
// do, with the values it found.
#define WAIT_FOR_COMPARE(actual, expected, timeoutMs)                                              \
    do {                                                                                           \
        (void)QTest::qWaitFor([&] { return (actual) == (expected); }, (timeoutMs));                \
        QCOMPARE(actual, expected);                                                                \
    } while (false)

#define WAIT_FOR_VERIFY(condition, timeoutMs)                                                      \
    do {                                                                                           \
        (void)QTest::qWaitFor([&] { return bool(condition); }, (timeoutMs));                       \
        QVERIFY(condition);                                                                        \
    } while (false)

#define WAIT_FOR_VERIFY2(condition, message, timeoutMs)                                            \
    do {                                                                                           \
        (void)QTest::qWaitFor([&] { return bool(condition); }, (timeoutMs));                       \
        QVERIFY2(condition, message);                                                              \
    } while (false)
