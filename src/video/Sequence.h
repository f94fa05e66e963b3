// SPDX-License-Identifier: MIT
#pragma once
// The files of an image sequence as they are on disk.
#include <string>
#include <vector>

struct SequenceFile {
  int Index;
  std::string Path;
};

// Every existing file the pattern names (a pattern ParseSourceSpec accepted as a
// sequence), in number order. `unreadable`, when given, gets the first name that is a
// FIFO, a device or a socket: reading it as a picture would wait on it.
std::vector<SequenceFile> ListSequence(const std::string &pattern, std::string *unreadable = nullptr);
