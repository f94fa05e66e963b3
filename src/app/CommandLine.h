// SPDX-License-Identifier: MIT
#pragma once
// Options of the facetrack command.

// Handles the command line before any window exists. Returns -1 when the window
// should start, else the exit code (help printed, an error reported on stderr, or a
// batch run finished).
int HandleCommandLine(int argc, char **argv);
