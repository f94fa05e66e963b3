/*
 * Keeps the CPU probe's result in one static and the current choice in another, which starts at
 * that result and is overwritten by forcing.
 */
#include "analysis/FastIsa.h"

namespace {

FastIsa Detect() {
  __builtin_cpu_init();
  // A CPU with only some of these four falls through to the AVX2 test.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi"))
    return FastIsa::Avx512;
  if (__builtin_cpu_supports("avx2")) return FastIsa::Avx2;
  return FastIsa::Portable;
}

FastIsa &Active() {
  static FastIsa isa = BestFastIsa();
  return isa;
}

} // namespace

FastIsa BestFastIsa() {
  static const FastIsa best = Detect();
  return best;
}

FastIsa ActiveFastIsa() { return Active(); }

FastIsa ForceFastIsa(FastIsa isa) {
  // Enum values rise with capability: Avx512 (2) requested where the best is Avx2 (1) gives Avx2.
  Active() = static_cast<int>(isa) <= static_cast<int>(BestFastIsa()) ? isa : BestFastIsa();
  return Active();
}

const char *FastIsaName(FastIsa isa) {
  switch (isa) {
  case FastIsa::Avx512:
    return "avx512";
  case FastIsa::Avx2:
    return "avx2";
  default:
    return "portable";
  }
}
