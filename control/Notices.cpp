// SPDX-License-Identifier: MIT
#include "Notices.h"
#include "PatchController.h"

// Wires the controller's two result signals to this watcher, then two property signals that
// silence it. Each lambda tests m_controller, since that pointer is a QPointer and goes null once
// the controller is destroyed.
LossNotices::LossNotices(PatchController *controller, NoticeSink *sink,
    std::function<bool()> windowIsActive, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
    , m_sink(sink)
    , m_windowIsActive(std::move(windowIsActive))
{
    connect(controller, &PatchController::liveVerdictArrived, this, &LossNotices::verdictArrived);
    connect(controller, &PatchController::runFinished, this, &LossNotices::runFinished);
    // A run under way or a patch switched off: what the checks said before no longer counts.
    connect(controller, &PatchController::isBusyChanged, this, [this] {
        if (m_controller && m_controller->isBusy())
            quiet();
    });
    connect(controller, &PatchController::isEnabledChanged, this, [this] {
        if (m_controller && !m_controller->isEnabled())
            quiet();
    });
}

// Counts losses only while armed, that is, after a confirmed verdict. For example: confirmed, then
// notInjected (count 1, nothing posted), then notInjected again (count 2, the lost notice is
// posted and the watcher disarms). Any verdict that isLoss rejects restarts the count.
void LossNotices::verdictArrived(const LiveVerdict &verdict)
{
    if (!m_sink)
        return;
    if (verdict.kind == Verdict::confirmed) {
        if (m_lossNoticeUp)
            m_sink->post(noticeBody(NoticeTexts::restoredPrefix, statusText(verdict)));
        m_lossNoticeUp = false;
        m_armed = true;
        m_lossesInARow = 0;
        return;
    }
    // Once disarmed, further losses post nothing until a confirmed verdict arms the watcher again.
    if (!isLoss(verdict.kind) || !m_armed) {
        m_lossesInARow = 0;
        return;
    }
    // The first loss in a row is only counted.
    if (++m_lossesInARow < 2)
        return;
    m_sink->post(noticeBody(NoticeTexts::lostPrefix, statusText(verdict)));
    m_lossNoticeUp = true;
    m_armed = false;
    m_lossesInARow = 0;
}

// Only the text up to its first newline is kept. The prefix is added before the length check, so
// the prefix counts toward the limit.
QString noticeBody(const QString &prefix, QStringView text)
{
    const qsizetype end = text.indexOf(u'\n');
    QString body = prefix + (end < 0 ? text : text.first(end)).trimmed().toString();
    if (body.size() <= noticeBodyLimit)
        return body;
    // Keeps 199 characters so that the ellipsis brings the body to exactly noticeBodyLimit. If
    // character 198 is a high surrogate, only 198 are kept and the body ends at 199 characters.
    qsizetype keep = noticeBodyLimit - 1;
    // Never half a character: a surrogate pair stays whole or goes.
    if (body.at(keep - 1).isHighSurrogate())
        --keep;
    body.truncate(keep);
    return body + u'…';
}

// Stays silent when there is no error, or when windowIsActive says a window is active.
void LossNotices::runFinished(bool on, const QString &errorText)
{
    if (!m_sink || errorText.isEmpty() || (m_windowIsActive && m_windowIsActive()))
        return;
    m_sink->post(noticeBody(
        on ? NoticeTexts::enableFailedPrefix : NoticeTexts::disableFailedPrefix, errorText));
    // A lost notice is no longer treated as up after this post. A later confirmed verdict
    // therefore posts no restored notice, and quiet withdraws nothing.
    m_lossNoticeUp = false;
}

// Disarms as well, so after a run or a switch-off a loss is news only after a fresh confirmed
// verdict.
void LossNotices::quiet()
{
    m_armed = false;
    m_lossesInARow = 0;
    // Withdraws only a loss notice this watcher posted.
    if (m_lossNoticeUp && m_sink)
        m_sink->withdraw();
    m_lossNoticeUp = false;
}

SharedNotices::SharedNotices(NoticeSink *desktop, QObject *parent)
    : NoticeSink(parent)
    , m_desktop(desktop)
{
    // Clicks on the wrapped sink's notices are passed on as this object's own activated signal.
    connect(desktop, &NoticeSink::activated, this, &NoticeSink::activated);
}

void SharedNotices::post(const QString &body)
{
    // An identical body is dropped. When two windows' watchers post the same lost text, the
    // desktop sees it once.
    if (!m_desktop || body == m_shown)
        return;
    m_shown = body;
    m_desktop->post(body);
}

void SharedNotices::withdraw()
{
    // Clearing m_shown lets the same body be posted again after a withdraw.
    if (!m_desktop || m_shown.isEmpty())
        return;
    m_shown.clear();
    m_desktop->withdraw();
}
