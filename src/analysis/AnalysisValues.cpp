// SPDX-License-Identifier: MIT
#include "analysis/Analysis.h"

AnalysisValues ConvertAnalysisValues(const String &edit1, const String &edit2, const String &edit3,
                                     const String &edit4, const String &edit5, const String &edit6) {
  // The order the sweep first reaches each box, so the error a user sees is the one
  // the pass would have stopped on.
  AnalysisValues v;
  v.MotionThreshold = StrToInt(edit1);
  v.NormGTo = StrToFloat(edit5);
  v.NormGFrom = StrToFloat(edit4);
  v.NormRTo = StrToFloat(edit3);
  v.NormRFrom = StrToFloat(edit2);
  v.GradientThreshold = StrToInt(edit6);
  return v;
}
