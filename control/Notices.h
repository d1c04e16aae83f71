// SPDX-License-Identifier: MIT
#pragma once

#include "Verdict.h"
#include "platform/DesktopNotices.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class PatchController;

// One notice for the whole application, however many windows watch the patch: each window's
// watcher tells it what it would post, and what is already up is not posted again (a second
// window's word of the same loss would otherwise show or sound twice). Forwards to the sink it
// wraps, which it does not own.
class SharedNotices : public NoticeSink
{
    Q_OBJECT

public:
    explicit SharedNotices(NoticeSink *desktop, QObject *parent = nullptr);

    void post(const QString &body) override;
    void withdraw() override;

private:
    QPointer<NoticeSink> m_desktop;
    // The body of the notice up now; empty when none is.
    QString m_shown;
};

// The texts of the notices.
namespace NoticeTexts {
inline const QString lostPrefix = QStringLiteral("汉化已失效：");
inline const QString restoredPrefix = QStringLiteral("汉化已恢复：");
inline const QString enableFailedPrefix = QStringLiteral("开启汉化失败：");
inline const QString disableFailedPrefix = QStringLiteral("关闭汉化失败：");
} // namespace NoticeTexts

// The most characters a notice's body holds: a notice is read at a glance, and a desktop's
// notification service may refuse or mangle a long one.
inline constexpr qsizetype noticeBodyLimit = 200;

// A notice's body: the prefix and the first line of the text, trimmed, cut with "…" to at most
// noticeBodyLimit characters.
[[nodiscard]] QString noticeBody(const QString &prefix, QStringView text);

// Watches one controller and tells the user, through the sink, when the patch is lost from the
// running editor: after a confirmed verdict, two live checks in a row that say it is not there
// (a single flap says nothing). When it comes back, the notice is replaced by a short one saying
// so. No notice for a patch the user switched off, nor while a run is under way. A run that
// fails while no window is active is told too, by the first line of its error.
class LossNotices : public QObject
{
    Q_OBJECT

public:
    LossNotices(PatchController *controller, NoticeSink *sink, std::function<bool()> windowIsActive,
        QObject *parent = nullptr);

private:
    void verdictArrived(const LiveVerdict &verdict);
    void runFinished(bool on, const QString &errorText);
    void quiet();

    QPointer<PatchController> m_controller;
    QPointer<NoticeSink> m_sink;
    std::function<bool()> m_windowIsActive;
    // A confirmed verdict was the last word: a loss from here is news.
    bool m_armed = false;
    int m_lossesInARow = 0;
    bool m_lossNoticeUp = false;
};
