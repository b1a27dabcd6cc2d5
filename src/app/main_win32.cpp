#include <windows.h>

#include "app/program.h"

// The arguments come from the process's own command line (ProgramArguments).
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return qv::ProgramMain(); }
