// SPDX-License-Identifier: MIT
#pragma once
// Which instruction set the fast kernels run with: the best this CPU has, or the one
// FACETRACK_ISA names. Chosen once at start; tests and benchmarks switch explicitly to
// compare every path against the plain versions.
#include <string>
#include <vector>

// Baseline: SSE2, which every x86-64 has. Avx512: AVX-512 F, BW, VL and VBMI (Ice Lake,
// Zen 4 and later).
enum class Isa { Baseline = 0, Avx2 = 1, Avx512 = 2 };

Isa BestIsa();                    // the best this CPU supports
Isa ActiveIsa();                  // what the kernels use now
std::vector<Isa> AvailableIsas(); // every set this CPU has, baseline first
const char *IsaName(Isa isa);     // baseline, avx2, avx512
bool ParseIsaName(const std::string &name, Isa &isa);

// Switches the kernels; false, and nothing changes, when the CPU lacks the set.
bool UseIsa(Isa isa);

// The set FACETRACK_ISA names, or the best when it is unset or empty. False with a message
// for an unknown name or one this CPU lacks; the active set is then left as it was.
bool ApplyIsaEnvironment(std::string &error);

// Of three builds of one kernel, the one for `isa`.
template <class Fn> Fn ForIsa(Isa isa, Fn baseline, Fn avx2, Fn avx512) {
  return isa == Isa::Avx512 ? avx512 : isa == Isa::Avx2 ? avx2 : baseline;
}
