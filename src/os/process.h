// Starting other programs and finding our own file.
#pragma once

#include <string>
#include <vector>

namespace qv {

// Full path of the running program's file.
std::string ExecutablePath();

// The program's arguments, without its name, in UTF-8: argv elsewhere; on Windows the
// process's own command line split by CommandLineToArgvW (argc and argv are not used).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Starts the program `file_name` with no arguments and its own folder as working folder, then
// waits until it has ended or `wait_ms` have passed. Never raises and reports nothing: a
// program that cannot be started is simply not started. The started program runs on alone.
void LaunchProgram(const std::string& file_name, unsigned wait_ms = 500);

}  // namespace qv
