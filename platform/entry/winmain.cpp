// The process entry of a Windows program on this platform: main hands the program's module,
// no previous instance, the command line (the arguments after the program name, joined by
// spaces, an argument with a space or tab quoted) and SW_SHOWDEFAULT to WinMain and returns
// its result. A library of its own (trv_winmain), so test programs and tools keep their main.
#include <windows.h>

#include <string>

int main(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i] ? argv[i] : "";
        if (!line.empty()) line += ' ';
        if (arg.empty() || arg.find_first_of(" \t") != std::string::npos) {
            line += '"';
            line += arg;
            line += '"';
        } else {
            line += arg;
        }
    }
    return WinMain(GetModuleHandleA(nullptr), nullptr, &line[0], SW_SHOWDEFAULT);
}
