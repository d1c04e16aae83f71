// SPDX-License-Identifier: MIT
// Runs the view's Qt Quick Test files with the application's QML modules and controls style.
#include "AppShell.h"
#include "SeparatorFace.h"

#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(CorvellaPlugin)
Q_IMPORT_QML_PLUGIN(Corvella_ControlPlugin)
Q_IMPORT_QML_PLUGIN(Corvella_TestSupportPlugin)

class Setup : public QObject
{
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        AppShell::useControlsStyle();
        AppShell::useLocaleIndependentShaping();
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        SeparatorFace::load();
        engine->addImportPath(AppShell::qmlImportPath());
    }
};

QUICK_TEST_MAIN_WITH_SETUP(view, Setup)

#include "viewtests_main.moc"
