// SPDX-License-Identifier: MIT
#include "simd/Isa.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Picks the instruction set for the kernels from what the CPU supports and what FACETRACK_ISA asks
// for. Detection runs once behind BestIsa; the active set starts from the environment on first
// use, and UseIsa or ApplyIsaEnvironment can replace it later.
Isa Detect() {
  __builtin_cpu_init();
  // All four parts are required; a CPU with only some of them falls through to the AVX2 test.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi"))
    return Isa::Avx512;
  if (__builtin_cpu_supports("avx2")) return Isa::Avx2;
  return Isa::Baseline;
}

// Relies on the enum values rising with capability: where the best is Avx512 (2), Avx2 (1) passes
// too.
bool Supported(Isa isa) { return static_cast<int>(isa) <= static_cast<int>(BestIsa()); }

bool FromEnvironment(Isa &isa, std::string &error) {
  const char *value = std::getenv("FACETRACK_ISA");
  // Set before any check, so the caller holds a usable set even when the result is false.
  isa = BestIsa();
  if (!value || !*value) return true;
  Isa wanted;
  if (!ParseIsaName(value, wanted)) {
    std::string shown(value);
    if (shown.size() > 40) shown = shown.substr(0, 40) + "...";
    error = "FACETRACK_ISA='" + shown + "' is not one of baseline, avx2, avx512";
    return false;
  }
  if (!Supported(wanted)) {
    error = std::string("FACETRACK_ISA=") + IsaName(wanted) + ": this CPU lacks it (the best it has is " +
            IsaName(BestIsa()) + ")";
    return false;
  }
  isa = wanted;
  return true;
}

// The first use settles the set from the environment; a bad value there falls back to
// the best set with one warning (the program itself refuses it at start).
Isa &Active() {
  static Isa isa = [] {
    Isa chosen;
    std::string error;
    if (!FromEnvironment(chosen, error))
      std::fprintf(stderr, "facetrack: %s; using %s\n", error.c_str(), IsaName(chosen));
    return chosen;
  }();
  return isa;
}

} // namespace

Isa BestIsa() {
  static const Isa best = Detect();
  return best;
}

Isa ActiveIsa() { return Active(); }

std::vector<Isa> AvailableIsas() {
  std::vector<Isa> isas;
  for (Isa isa : {Isa::Baseline, Isa::Avx2, Isa::Avx512})
    if (Supported(isa)) isas.push_back(isa);
  return isas;
}

const char *IsaName(Isa isa) {
  switch (isa) {
  case Isa::Avx512:
    return "avx512";
  case Isa::Avx2:
    return "avx2";
  default:
    return "baseline";
  }
}

// The match is exact and case-sensitive; on failure isa is left untouched.
bool ParseIsaName(const std::string &name, Isa &isa) {
  for (Isa candidate : {Isa::Baseline, Isa::Avx2, Isa::Avx512})
    if (name == IsaName(candidate)) {
      isa = candidate;
      return true;
    }
  return false;
}

bool UseIsa(Isa isa) {
  if (!Supported(isa)) return false;
  Active() = isa;
  return true;
}

bool ApplyIsaEnvironment(std::string &error) {
  // A local takes the fallback value, so a failure cannot change the active set.
  Isa isa;
  if (!FromEnvironment(isa, error)) return false;
  Active() = isa;
  return true;
}
