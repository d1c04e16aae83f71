// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class TestPlatform;

// Doctor reports as the patch prints them.
namespace DoctorReports {
// Reachable, 250 entries injected, with the theme: the confirmation with 250.
inline const QByteArray confirmed
    = R"({"liveWindow":{"reachable":true,"state":{"dictCount":250,"hasStyle":true}}})";
inline const QByteArray unreachable = R"({"liveWindow":{"reachable":false}})";
} // namespace DoctorReports

// The status line that DoctorReports::confirmed gives.
[[nodiscard]] QString confirmedMessage(int entries = 250);

// A stand-in for Node.js: a shell script that takes the patch script's verb ("install",
// "uninstall", "doctor") as its last argument and does, per verb, what the test arranged in its
// state folder. Every run, in this order:
//  - appends its process id to <verb>.pids, first of all, so that a run ended early is on record;
//  - appends one line to the run record: the path it was started as, then its arguments, separated
//    by tabs;
//  - copies the user configuration as it is at that moment (configAtLastRun);
//  - waits while the verb is held;
//  - runs the verb's shell body, if any, inside the script (the body finds the state folder in
//    "$state", and may end the run);
//  - prints the verb's standard error and standard output;
//  - with the agent managed and the status 0, loads the agent (install writes the service
//    manager's property list) or unloads it (uninstall removes it);
//  - notes the verb in the list of finished runs and exits with the verb's status (0).
// Whatever a test leaves behind, the destructor ends: holds are released, doctors and whatever a
// body recorded in doctor.pids or children.pids are killed, and background work is waited for.
class FakeNode
{
public:
    enum class Placement {
        system, // the only system runtime candidate
        carried, // among the application's resources, and no system runtime at all
        both, // both of the above
    };

    explicit FakeNode(TestPlatform &world, Placement placement = Placement::system);
    ~FakeNode();
    FakeNode(const FakeNode &) = delete;
    FakeNode &operator=(const FakeNode &) = delete;

    // The path of the system runtime candidate (placed or not) and the carried one.
    [[nodiscard]] QString systemPath() const;
    [[nodiscard]] QString carriedPath() const;

    // What a verb does.
    void setOutput(const QString &verb, const QByteArray &out, const QByteArray &err = {}) const;
    void setExitStatus(const QString &verb, int status) const;
    void setBody(const QString &verb, const QString &shell) const;
    // A held verb waits at its start until released.
    void hold(const QString &verb) const;
    void release(const QString &verb) const;
    // Install loads the agent, uninstall unloads it, by the property list at this path.
    void manageAgent(const QString &plistPath) const;

    // Every run so far: the path it was started as, then its arguments.
    [[nodiscard]] QList<QStringList> runs() const;
    [[nodiscard]] QList<QStringList> runsWith(const QString &verb) const;
    // The verbs of the runs that reached their end, in the order they did.
    [[nodiscard]] QStringList finished() const;
    // The process ids in <verb>.pids: the verb's runs, and whatever its body added there.
    [[nodiscard]] QList<int> pidsOf(const QString &verb) const;
    // The user configuration as the last run found it; empty when there was none.
    [[nodiscard]] QByteArray configAtLastRun() const;

    // A file in the state folder, for bodies that leave something there.
    [[nodiscard]] QString file(const QString &name) const;

private:
    const TestPlatform &m_world;
    QString m_state;
};
