#include "batch/Csv.h"

#include <cstdio>

std::string CsvHeader() {
  return "frame,found,x,y,radius,score,track_x,track_y,track_radius,analysis_ms,tracking_ms,state,confidence,"
         "time_s\n";
}

std::string CsvRow(const EngineFrame &f) {
  char buf[512];
  std::string row = std::to_string(f.Index) + ",";
  const bool ran = f.Searched || f.Tracked;
  row += ran ? (f.Found ? "1," : "0,") : ",";
  if (f.Found) {
    std::snprintf(buf, sizeof buf, "%d,%d,%d,%.17g,", f.X, f.Y, f.Radius, f.Score);
    row += buf;
  } else {
    row += ",,,,";
  }
  if (f.HasTrack) {
    std::snprintf(buf, sizeof buf, "%d,%d,%d,", f.TrackX, f.TrackY, f.TrackRadius);
    row += buf;
  } else {
    row += ",,,";
  }
  std::snprintf(buf, sizeof buf, "%.3f,", f.AnalysisMs);
  row += buf;
  if (ran) {
    std::snprintf(buf, sizeof buf, "%.3f", f.TrackingMs);
    row += buf;
  }
  row += std::string(",") + TrackStateName(f.State) + ",";
  if (f.HasCandidate) {
    std::snprintf(buf, sizeof buf, "%.3f", f.Confidence);
    row += buf;
  }
  std::snprintf(buf, sizeof buf, ",%.3f\n", f.TimeS);
  return row + buf;
}
