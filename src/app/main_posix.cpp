#include "app/program.h"

int main() { return qv::ProgramMain(); }
