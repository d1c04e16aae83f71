// SPDX-License-Identifier: MIT
#include "AppShell.h"

#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <string_view>

Q_IMPORT_QML_PLUGIN(CorvellaPlugin)
Q_IMPORT_QML_PLUGIN(Corvella_ControlPlugin)

int main(int argc, char *argv[])
{
    // Help and the version are answered before anything starts: they need no display, open no
    // window and look for no other instance.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(AppShell::usage(), stdout);
            return 0;
        }
        if (argument == "--version") {
            std::printf("corvella %s\n", CORVELLA_VERSION);
            return 0;
        }
    }
    return AppShell::runProgram(argc, argv);
}
