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

// Reads an environment variable (UTF-8) and removes it from this process's environment, so
// that no program started later inherits it: for a secret handed in that way. False when it
// is not set.
bool TakeEnvironmentVariable(const std::string& name, std::string& value);

}  // namespace qv
