#pragma once
// Which instruction set the fast kernels run with. Chosen once from the CPU; tests and
// benchmarks may force a lower one to compare every path against the plain versions.

// Avx512: AVX-512 F, BW, VL and VBMI (Ice Lake, Zen 4 and later).
enum class FastIsa { Portable = 0, Avx2 = 1, Avx512 = 2 };

FastIsa BestFastIsa();   // the best this CPU supports
FastIsa ActiveFastIsa(); // what the kernels use now
// Clamped to BestFastIsa(); returns what is now active.
FastIsa ForceFastIsa(FastIsa isa);
const char *FastIsaName(FastIsa isa);
