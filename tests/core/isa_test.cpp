// SPDX-License-Identifier: MIT
// The instruction-set switch: FACETRACK_ISA picks a path or is refused, and the whole
// program gives the same results on every path the CPU has.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "analysis/SweepFast.h"
#include "simd/Isa.h"
#include "tracking/TrackingFast.h"

namespace fs = std::filesystem;

namespace {

// Runs the program as a child process with FACETRACK_ISA set and compares exit code, stdout and
// stderr, and also switches instruction sets inside the test process. Batch does the child runs
// and returns a ProgramRun, whose Code is -1 when the shell did not exit normally, a value the
// tests never expect. The in-process tests use UseIsa, which changes shared state, so the
// switching test puts the earlier set back. CSV output is compared only after WithoutTimings has
// cut the timing columns.
struct ProgramRun {
  int Code;
  std::string Out, Err;
};

std::string Slurp(const fs::path &p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ProgramRun Batch(const std::string &isa, const std::string &args) {
  // The process id keeps test processes running at the same time out of each other's files. Calls
  // within one process reuse the name, which works because each call removes the directory before
  // it returns.
  const fs::path dir = fs::temp_directory_path() / ("facetrack-isa-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path out = dir / "out", err = dir / "err";
  // args stays unquoted so that the shell splits "--source demo:3" into two arguments.
  const std::string cmd = "FACETRACK_ISA='" + isa + "' " + FACETRACK_BINARY + " --batch " + args + " >" +
                          out.string() + " 2>" + err.string();
  const int status = std::system(cmd.c_str());
  // Braced initialisers run left to right, and both files must be read before remove_all deletes
  // them.
  ProgramRun r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
  fs::remove_all(dir);
  return r;
}

// The CSV without its two timing columns, which differ from run to run.
std::string WithoutTimings(const std::string &csv) {
  std::istringstream in(csv);
  std::string line, kept;
  while (std::getline(in, line)) {
    // analysis_ms and tracking_ms are the 10th and 11th columns.
    size_t from = 0;
    // Nine finds leave from on the comma before column 10. The npos test matters because npos + 1
    // wraps to 0 and would restart the search at the line's beginning.
    for (int k = 0; k < 9 && from != std::string::npos; ++k)
      from = line.find(',', from + 1);
    size_t to = from;
    // Two more commas bring to to the one before column 12, so a,b,c,d,e,f,g,h,i,j,k,l becomes
    // a,b,c,d,e,f,g,h,i,l.
    for (int k = 0; k < 2 && to != std::string::npos; ++k)
      to = line.find(',', to + 1);
    // A line with fewer than nine commas is kept whole; one that ends within the timing columns is
    // cut at from.
    kept += (from == std::string::npos
                 ? line
                 : line.substr(0, from) + (to == std::string::npos ? "" : line.substr(to))) +
            "\n";
  }
  return kept;
}

} // namespace

TEST(Isa, NamesRoundTripAndTheBestIsAvailable) {
  for (Isa isa : {Isa::Baseline, Isa::Avx2, Isa::Avx512}) {
    Isa back;
    ASSERT_TRUE(ParseIsaName(IsaName(isa), back));
    EXPECT_EQ(back, isa);
    // Only the Set field of each table is read and no kernel runs, so the loop can name all three
    // sets whatever the CPU has.
    EXPECT_EQ(sweepfast::SweepKernelsFor(isa).Set, isa);
    EXPECT_EQ(trackfast::TrackKernelsFor(isa).Set, isa);
  }
  Isa ignored;
  EXPECT_FALSE(ParseIsaName("sse9", ignored));
  EXPECT_FALSE(ParseIsaName("", ignored));
  EXPECT_EQ(AvailableIsas().front(), Isa::Baseline);
  EXPECT_EQ(AvailableIsas().back(), BestIsa());
}

TEST(Isa, SwitchingMovesAnalysisAndTrackingTogether) {
  const Isa before = ActiveIsa();
  for (Isa isa : AvailableIsas()) {
    ASSERT_TRUE(UseIsa(isa));
    EXPECT_EQ(sweepfast::ActiveSweepKernels().Set, isa);
    EXPECT_EQ(trackfast::ActiveTrackKernels().Set, isa);
  }
  if (BestIsa() != Isa::Avx512) {
    // The loop ended on the last available set, which is BestIsa(), so a refused switch must leave
    // exactly that one active.
    EXPECT_FALSE(UseIsa(Isa::Avx512));
    EXPECT_EQ(ActiveIsa(), BestIsa());
  }
  UseIsa(before);
}

TEST(Isa, UnknownOrMissingSetIsRefusedWithAMessage) {
  const ProgramRun unknown = Batch("sse9", "--source demo:3");
  EXPECT_EQ(unknown.Code, 2);
  EXPECT_NE(unknown.Err.find("FACETRACK_ISA='sse9' is not one of baseline, avx2, avx512"), std::string::npos)
      << unknown.Err;
  EXPECT_TRUE(unknown.Out.empty());
  if (BestIsa() != Isa::Avx512) {
    const ProgramRun missing = Batch("avx512", "--source demo:3");
    EXPECT_EQ(missing.Code, 2);
    EXPECT_NE(missing.Err.find("this CPU lacks it"), std::string::npos) << missing.Err;
  }
}

TEST(Isa, BatchCsvIsTheSameOnEveryPath) {
  const ProgramRun baseline = Batch("baseline", "--source demo:200");
  ASSERT_EQ(baseline.Code, 0) << baseline.Err;
  // Guards the comparison below, which two empty or cut-off outputs would also pass.
  ASSERT_GT(std::count(baseline.Out.begin(), baseline.Out.end(), '\n'), 200);
  for (Isa isa : AvailableIsas()) {
    if (isa == Isa::Baseline) continue;
    const ProgramRun other = Batch(IsaName(isa), "--source demo:200");
    ASSERT_EQ(other.Code, 0) << other.Err;
    EXPECT_EQ(WithoutTimings(other.Out), WithoutTimings(baseline.Out)) << IsaName(isa);
  }
}
