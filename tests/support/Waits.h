// SPDX-License-Identifier: MIT
#pragma once

#include "Background.h"

#include <QByteArray>
#include <QTest>

namespace Waits {

// How much longer than on a quiet developer machine the tests may wait for what arrives later:
// CORVELLA_TEST_TIMEOUT_FACTOR (a number, 1 by default; the sanitizer builds and slow machines
// set more). Every time limit below is scaled by it.
inline double timeoutFactor()
{
    static const double factor = [] {
        bool ok = false;
        const double given = qEnvironmentVariable("CORVELLA_TEST_TIMEOUT_FACTOR").toDouble(&ok);
        return ok && given >= 1 ? given : 1.0;
    }();
    return factor;
}

inline int scaled(int timeoutMs)
{
    return int(timeoutMs * timeoutFactor());
}

// Waits until no background work of any controller is in flight; false if some still is at the
// (scaled) time limit. For destructors and clean-ups, which cannot fail a test themselves.
[[nodiscard]] inline bool settleBackgroundWork(int timeoutMs)
{
    return QTest::qWaitFor([] { return backgroundWorkInFlight() == 0; }, scaled(timeoutMs));
}

// Declared right after the world a test runs in: whichever way the test leaves, background work
// (a run or a live check the test left going) has ended before that world goes away.
struct SettleBackgroundWork
{
    explicit SettleBackgroundWork(int timeoutMs)
        : m_timeoutMs(timeoutMs)
    { }
    ~SettleBackgroundWork()
    {
        if (!settleBackgroundWork(m_timeoutMs))
            qWarning("background work is still running");
    }
    SettleBackgroundWork(const SettleBackgroundWork &) = delete;
    SettleBackgroundWork &operator=(const SettleBackgroundWork &) = delete;

private:
    int m_timeoutMs;
};

} // namespace Waits

// Waits for what arrives later, as QTRY_COMPARE and QTRY_VERIFY do, but looks again after every
// turn of the event loop (at most 10 ms apart) where those look only every 50 ms: a test waits
// for its results, not for the macro. At the time limit (scaled by Waits::timeoutFactor) the
// check fails as QCOMPARE and QVERIFY do, with the values it found.
#define WAIT_FOR_COMPARE(actual, expected, timeoutMs)                                              \
    do {                                                                                           \
        (void)QTest::qWaitFor([&] { return (actual) == (expected); }, Waits::scaled(timeoutMs));   \
        QCOMPARE(actual, expected);                                                                \
    } while (false)

#define WAIT_FOR_VERIFY(condition, timeoutMs)                                                      \
    do {                                                                                           \
        (void)QTest::qWaitFor([&] { return bool(condition); }, Waits::scaled(timeoutMs));          \
        QVERIFY(condition);                                                                        \
    } while (false)

#define WAIT_FOR_VERIFY2(condition, message, timeoutMs)                                            \
    do {                                                                                           \
        (void)QTest::qWaitFor([&] { return bool(condition); }, Waits::scaled(timeoutMs));          \
        QVERIFY2(condition, message);                                                              \
    } while (false)

// Waits until no background work is in flight, and fails the test if some still is at the limit.
#define WAIT_UNTIL_NO_BACKGROUND_WORK(timeoutMs)                                                   \
    WAIT_FOR_COMPARE(backgroundWorkInFlight(), 0, timeoutMs)

// Waits until the controller's run has ended, its outcome applied, and its thread too.
#define WAIT_UNTIL_IDLE(controller, timeoutMs)                                                     \
    do {                                                                                           \
        WAIT_FOR_COMPARE((controller).isBusy(), false, (timeoutMs));                               \
        WAIT_UNTIL_NO_BACKGROUND_WORK((timeoutMs));                                                \
    } while (false)
