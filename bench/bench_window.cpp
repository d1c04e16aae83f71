// SPDX-License-Identifier: MIT
// The application's window, run exactly as the application's main() runs it, over whatever home
// directory the environment names: reports its first frame and peak memory, then quits.
#include "AppShell.h"
#include "BenchSupport.h"
#include "FirstFrame.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(CorvellaPlugin)
Q_IMPORT_QML_PLUGIN(Corvella_ControlPlugin)

int main(int argc, char *argv[])
{
    const double start = bench::monotonicSeconds();
    const bool stay = stayRequested(argc, argv);
    return AppShell::run(argc, argv, [start, stay] { reportFirstFrame(start, stay); });
}
