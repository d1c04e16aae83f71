// SPDX-License-Identifier: MIT
#include "FakeNode.h"

#include "Background.h"
#include "ProcessProbes.h"
#include "TestPlatform.h"
#include "Texts.h"
#include "Waits.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <signal.h>

namespace {

// How long the destructor waits for background work that a test left running.
constexpr int settleTimeoutMs = 60000;

// The script. @STATE@ is the state folder, a path without quotes of its own. It starts as few
// processes as it can: the shell's own commands do what they can do.
// clang-format off
const char *const script =
    "state='@STATE@'\n"
    "verb=\n"
    "for a in \"$@\"; do verb=$a; done\n"
    "echo $$ >> \"$state/$verb.pids\"\n"
    "saved=$IFS; IFS='\t'; printf '%s\\n' \"$0$IFS$*\" >> \"$state/calls\"; IFS=$saved\n"
    "IFS= read -r config < \"$state/config.path\"\n"
    "if [ -f \"$config\" ]; then cp \"$config\" \"$state/config.at-run\" 2>/dev/null\n"
    "else rm -f \"$state/config.at-run\"; fi\n"
    "while [ -f \"$state/$verb.hold\" ]; do sleep 0.01; done\n"
    "[ -f \"$state/$verb.sh\" ] && . \"$state/$verb.sh\"\n"
    "[ -f \"$state/$verb.err\" ] && cat \"$state/$verb.err\" >&2\n"
    "[ -f \"$state/$verb.out\" ] && cat \"$state/$verb.out\"\n"
    "status=0\n"
    "[ -f \"$state/$verb.exit\" ] && read -r status < \"$state/$verb.exit\"\n"
    "if [ \"$status\" = 0 ] && [ -f \"$state/agent.path\" ]; then\n"
    "    IFS= read -r agent < \"$state/agent.path\"\n"
    "    case \"$verb\" in\n"
    "    install) mkdir -p \"${agent%/*}\" && : > \"$agent\" ;;\n"
    "    uninstall) rm -f \"$agent\" ;;\n"
    "    esac\n"
    "fi\n"
    "echo \"$verb\" >> \"$state/finished\"\n"
    "exit \"$status\"";
// clang-format on

} // namespace

// Builds the status text a confirmed verdict is expected to show; for 3 entries it is the
// confirmed prefix, then "3", then the confirmed suffix.
QString confirmedMessage(int entries)
{
    return Texts::liveConfirmedPrefix + QString::number(entries) + Texts::liveConfirmedSuffix;
}

FakeNode::FakeNode(TestPlatform &world, Placement placement)
    : m_world(world)
    , m_state(world.root() + QStringLiteral("/fake-node"))
{
    // The state folder must exist before any file is written into it below.
    QDir().mkpath(m_state);
    // The script copies this config file to config.at-run on every run, before any hold, so a test
    // can see what the config held when the node was started.
    world.writeFile(file(QStringLiteral("config.path")), QFile::encodeName(world.userConfigPath()));
    // The state path lands between the script's single quotes, so it must not itself contain a
    // single quote.
    const QString body = QString::fromUtf8(script).replace(QStringLiteral("@STATE@"), m_state);
    // A carried placement writes only the carried copy, a system placement only the system copy;
    // any other placement writes both.
    if (placement != Placement::carried)
        world.writeScript(systemPath(), body);
    if (placement != Placement::system)
        world.writeScript(carriedPath(), body);
    // With a carried placement no system candidate is offered.
    world.setSystemNodeCandidates(
        placement == Placement::carried ? QStringList() : QStringList { systemPath() });
}

FakeNode::~FakeNode()
{
    // Removing the hold files first lets any script still waiting in its sleep loop go on and end.
    for (const QString &hold : QDir(m_state).entryList({ QStringLiteral("*.hold") }))
        QFile::remove(file(hold));
    for (const QString &pids : { QStringLiteral("doctor.pids"), QStringLiteral("children.pids") }) {
        // Each run of the script appends its shell's pid to its verb's pids file; these listed
        // files are killed outright rather than waited for.
        for (const int pid : ProcessProbes::pidsIn(file(pids)))
            ::kill(pid, SIGKILL);
    }
    // Waits up to a minute; on timeout it only warns, so the test still ends.
    if (!Waits::settleBackgroundWork(settleTimeoutMs))
        qWarning("background work is still running at the end of a test");
}

QString FakeNode::systemPath() const
{
    return m_world.bin() + QStringLiteral("/node");
}

QString FakeNode::carriedPath() const
{
    return m_world.resources() + QStringLiteral("/runtime/node");
}

void FakeNode::setOutput(const QString &verb, const QByteArray &out, const QByteArray &err) const
{
    m_world.writeFile(file(verb + QStringLiteral(".out")), out);
    // The out file is always written, even empty; an empty err removes the file, so the script
    // writes nothing to standard error.
    if (err.isEmpty())
        QFile::remove(file(verb + QStringLiteral(".err")));
    else
        m_world.writeFile(file(verb + QStringLiteral(".err")), err);
}

void FakeNode::setExitStatus(const QString &verb, int status) const
{
    // A nonzero status also stops the script from creating or removing the agent file.
    m_world.writeFile(file(verb + QStringLiteral(".exit")), QByteArray::number(status));
}

void FakeNode::setBody(const QString &verb, const QString &shell) const
{
    // The body is sourced in the script's own shell after any hold and before the output, so it
    // can use $state and $verb.
    m_world.writeFile(file(verb + QStringLiteral(".sh")), shell.toUtf8() + '\n');
}

void FakeNode::hold(const QString &verb) const
{
    // The script polls for this file every 10 ms, so a run of this verb stays blocked until
    // release.
    m_world.writeFile(file(verb + QStringLiteral(".hold")), {});
}

void FakeNode::release(const QString &verb) const
{
    QFile::remove(file(verb + QStringLiteral(".hold")));
}

void FakeNode::manageAgent(const QString &plistPath) const
{
    // After a zero-status install the script creates its folder and an empty file at this path; a
    // zero-status uninstall deletes it.
    m_world.writeFile(file(QStringLiteral("agent.path")), QFile::encodeName(plistPath));
}

QList<QStringList> FakeNode::runs() const
{
    QList<QStringList> runs;
    const QString calls = QString::fromUtf8(TestPlatform::readFile(file(QStringLiteral("calls"))));
    // Each line is the script path followed by its arguments, joined by tabs; an argument holding
    // a tab or newline would split differently.
    for (const QString &line : calls.split(u'\n', Qt::SkipEmptyParts))
        runs.append(line.split(u'\t'));
    return runs;
}

QList<QStringList> FakeNode::runsWith(const QString &verb) const
{
    QList<QStringList> matching;
    for (const QStringList &run : runs()) {
        // The script takes its last argument as the verb, so this matches how it chose its files.
        if (run.last() == verb)
            matching.append(run);
    }
    return matching;
}

QStringList FakeNode::finished() const
{
    // Verbs in the order their runs ended; a run still held is absent.
    return QString::fromUtf8(TestPlatform::readFile(file(QStringLiteral("finished"))))
        .split(u'\n', Qt::SkipEmptyParts);
}

QList<int> FakeNode::pidsOf(const QString &verb) const
{
    // One pid per run of the verb, in start order.
    return ProcessProbes::pidsIn(file(verb + QStringLiteral(".pids")));
}

QByteArray FakeNode::configAtLastRun() const
{
    // The script deletes this copy when the config file was absent at its last run.
    return TestPlatform::readFile(file(QStringLiteral("config.at-run")));
}

QString FakeNode::file(const QString &name) const
{
    return m_state + u'/' + name;
}
