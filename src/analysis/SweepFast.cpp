#include "analysis/Analysis.h"

void Sweep(WorkingState &ws, const AnalysisValues &values) { SweepReference(ws, values); }
