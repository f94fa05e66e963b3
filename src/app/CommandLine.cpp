#include "app/CommandLine.h"

int HandleCommandLine(int, char **) { return -1; }
