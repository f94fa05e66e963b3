// SPDX-License-Identifier: MIT
#pragma once
// The program with a terminal for its stdout and stderr, which script(1) gives it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// Runs FACETRACK_BINARY with `args` (double quotes would end script's command) under
// script(1) and appends what it wrote to out. Fails the test when it cannot start or exits
// non-zero: call it inside ASSERT_NO_FATAL_FAILURE.
inline void RunOnTerminal(const std::string &args, std::string &out) {
  const std::string cmd = "script -qec \"" + std::string(FACETRACK_BINARY) + " " + args + "\" /dev/null";
  FILE *pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, pipe))
    out.append(buf, n);
  ASSERT_EQ(pclose(pipe), 0) << out;
}
