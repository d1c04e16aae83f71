// SPDX-License-Identifier: MIT
// corvellactl: Corvella's companion for scripts (Companion.h).
#include "Companion.h"

int main(int argc, char *argv[])
{
    return Companion::programMain(argc, argv, [] { return Platform::system(); });
}
