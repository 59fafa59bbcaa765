// A program whose only entry is WinMain: the platform's main must call it with the module, no
// previous instance, the command line and SW_SHOWDEFAULT, and return its result. Exit status 0
// when all of that held, else the number of the first thing that did not (3 is a failure on
// purpose: "exit 3" as the arguments checks that the result is returned).
#include <stdio.h>
#include <string.h>
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    if (instance != GetModuleHandleA(nullptr)) return 10;
    if (previous) return 11;
    if (show != SW_SHOWDEFAULT) return 12;
    if (!commandLine) return 13;
    if (strcmp(commandLine, "exit 3") == 0) return 3;
    if (strcmp(commandLine, "plain \"with space\" \"\"") != 0) {
        fprintf(stderr, "command line: [%s]\n", commandLine);
        return 14;
    }
    return 0;
}
