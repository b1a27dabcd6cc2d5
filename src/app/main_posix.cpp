#include "app/main_window.h"
#include "app/program.h"
#include "os/process.h"

int main(int argc, char** argv) {
  return qv::ProgramMain(&qv::MainWindowServices::Platform, qv::ProgramArguments(argc, argv));
}
