#include "CommandRunner.h"
#include "TestPlatform.h"

#include <QTest>

class TestCommandRunner : public QObject
{
    Q_OBJECT

private slots:
    void exitCodeAndOutput()
    {
        TestPlatform world;
        const QString script = world.writeScript(world.bin() + "/boom", "echo boom; exit 3");
        const CommandResult result = runCommand(script, {}, world.logFile());
        QCOMPARE(result.exitCode, 3);
        QCOMPARE(result.output, QStringLiteral("boom"));
    }
};

QTEST_GUILESS_MAIN(TestCommandRunner)
#include "tst_commandrunner.moc"
