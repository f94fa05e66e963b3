// SPDX-License-Identifier: MIT
#include "batch/Csv.h"

#include <cstdio>

// Formats EngineFrame records as CSV text whose lines match the header's fourteen columns, plus a
// fifteenth when faces are asked for. OneRow writes the common columns, and CsvRow either returns
// that line or repeats it for each reported face with the id put in before the newline. The face
// flag must therefore be the same for CsvHeader and CsvRow.
std::string CsvHeader(bool faces) {
  return std::string(
             "frame,found,x,y,radius,score,track_x,track_y,track_radius,analysis_ms,tracking_ms,state,"
             "confidence,time_s") +
         (faces ? ",face\n" : "\n");
}

namespace {

// A missing value still writes its commas, so later columns keep their places. The score's 17
// significant digits let a double be read back exactly.
std::string OneRow(const EngineFrame &f) {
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

} // namespace

std::string CsvRow(const EngineFrame &f, bool faceColumn) {
  std::string row = OneRow(f);
  if (!faceColumn) return row;
  const std::vector<ReportedFace> faces = ReportedFaces(f);
  if (faces.empty()) return row.insert(row.size() - 1, ",");
  // The first face is the reported one; the others differ in their place, size and
  // confidence (their score is not measured: empty).
  std::string rows;
  for (size_t i = 0; i < faces.size(); ++i) {
    const ReportedFace &face = faces[i];
    EngineFrame other = f;
    other.X = face.X, other.Y = face.Y, other.Radius = face.Radius;
    if (i > 0) other.Confidence = face.Confidence;
    std::string line = OneRow(other);
    if (i > 0) {
      // score: the fourth comma-separated field after x, y, radius.
      size_t at = 0;
      // Five commas lie before the score, so at ends on its first character: 12 in
      // "7,1,10,20,5,0.9,". The erase stops at the next comma and keeps it.
      for (int k = 0; k < 5; ++k)
        at = line.find(',', at) + 1;
      line.erase(at, line.find(',', at) - at);
    }
    rows += line.insert(line.size() - 1, "," + std::to_string(face.Id));
  }
  return rows;
}
