#pragma once
// A second opinion on a face candidate: OpenCV's frontal-face cascade run only on the
// candidate's region (a crop around the ellipse scaled to a fixed size, a narrow range of
// face sizes), so it costs a fraction of a whole-frame detection. Without OpenCV at build
// time, or without the cascade file at run time, it is not available and says so.
#include <memory>
#include <string>

#include "analysis/WorkingState.h"

class FaceVerifier {
public:
  FaceVerifier();
  ~FaceVerifier();
  FaceVerifier(const FaceVerifier &) = delete;
  FaceVerifier &operator=(const FaceVerifier &) = delete;

  // Built with OpenCV's object detection.
  static bool Built();
  // The cascade file found at configure time (empty without OpenCV).
  static std::string DefaultCascade();

  // Loads a cascade; false when it cannot be read or the verifier was not built.
  bool Load(const std::string &cascadePath = DefaultCascade());
  bool Ready() const;

  // Whether the cascade finds a face of about the ellipse's size centred near (x, y), in
  // the grey plane of the pass just run.
  bool Verify(const WorkingState &ws, int x, int y, int r) const;

private:
  struct Impl;
  std::unique_ptr<Impl> P;
};
