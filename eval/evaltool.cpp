// SPDX-License-Identifier: MIT
// The accuracy harness's helper: makes the test sequences from photos and hand marks, and
// scores a run's CSV against the per-frame truth.
//
//   evaltool make PHOTO_DIR FACES_CSV OUT_DIR   sequences as OUT_DIR/NAME/%04d.png + truth.csv,
//                                               OUT_DIR/sequences.txt, OUT_DIR/marks/*.png
//   evaltool score TRUTH_CSV RESULT_CSV [K D]   one line: frames hits face_frames median_px reported
//                                               radius_ok (K, D: a peer's box side to radius and
//                                               its centre's drop in sides)
//   evaltool clip MARKS FIRST LAST OUT_CSV      a clip's truth from hand marks, interpolated
//   evaltool faces TRUTH_CSV RESULT_CSV         with several faces: marked found false_reports
//
// A sequence is a virtual camera over one photo (or a row of photos): per frame the output
// position and radius of an anchor point, plus a brightness gain. Truth maps every marked
// face through the same view; a face counts as in view when its centre lies in the frame.
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int OutW = 352, OutH = 288;

struct Face {
  double X, Y, Half;
};

struct Photo {
  QImage Image;
  std::vector<Face> Faces;
};

// One key of a virtual camera: where the anchor lands in the output, at which radius, how bright.
struct Key {
  double Frame, Ox, Oy, Radius, Gain;
};

struct Sequence {
  const char *Name;
  const char *Set;   // calibration | held-out
  const char *Kind;  // what it exercises
  const char *Photo; // a file, or several joined with '+' into one row
  int Anchor;        // face index the camera follows; -1: the photo's centre
  double AnchorHalf; // with Anchor -1: photo pixels that make one output radius
  int Frames;
  double Bob; // vertical bob amplitude in output pixels (period 6 frames)
  std::vector<Key> Keys;
};

// Calibration and held-out sets use different photos and different people: opencv-doc's
// face_swapped.jpg carries the held-out man's face (230501201_1) and is not used.
const std::vector<Sequence> &Sequences() {
  static const std::vector<Sequence> s = {
      {"astronaut-pan",
       "calibration",
       "slow pan",
       "astronaut.png",
       0,
       0,
       30,
       0,
       {{0, 140, 150, 66, 1}, {29, 210, 140, 66, 1}}},
      {"astronaut-zoom",
       "calibration",
       "zoom",
       "astronaut.png",
       0,
       0,
       30,
       0,
       {{0, 176, 150, 58, 1}, {29, 170, 140, 76, 1}}},
      {"astronaut-light",
       "calibration",
       "dim to bright",
       "astronaut.png",
       0,
       0,
       30,
       0,
       {{0, 180, 150, 66, 0.45}, {29, 175, 145, 66, 1.6}}},
      {"trio-fast",
       "calibration",
       "fast pan, three faces",
       "astronaut.png+227943776_1.jpg+astronaut.png",
       1,
       0,
       30,
       6,
       {{0, 300, 150, 66, 1}, {29, 120, 150, 66, 1}}},
      {"guy-exit",
       "calibration",
       "partial exit at the edge",
       "227943776_1.jpg",
       0,
       0,
       30,
       0,
       {{0, 180, 150, 64, 1}, {12, 360, 150, 64, 1}, {17, 360, 150, 64, 1}, {29, 170, 150, 64, 1}}},
      {"brick-wall",
       "calibration",
       "no face: wall",
       "brick.png",
       -1,
       60,
       30,
       0,
       {{0, 140, 140, 66, 1}, {29, 210, 150, 66, 1}}},
      {"coffee-table",
       "calibration",
       "no face: cup on wood",
       "coffee.png",
       -1,
       70,
       30,
       0,
       {{0, 150, 140, 66, 1}, {29, 200, 150, 66, 1}}},
      {"pair-group",
       "calibration",
       "two faces far back",
       "astronaut.png+227943776_1.jpg",
       -1,
       175,
       30,
       0,
       {{0, 170, 144, 66, 1}, {29, 182, 150, 66, 1}}},
      {"lena-pan",
       "held-out",
       "slow pan",
       "faceDetection.png",
       0,
       0,
       30,
       0,
       {{0, 200, 130, 66, 1}, {29, 150, 160, 70, 1}}},
      {"man-zoom",
       "held-out",
       "zoom",
       "230501201_1.jpg",
       0,
       0,
       30,
       0,
       {{0, 170, 140, 60, 1}, {29, 185, 150, 75, 1}}},
      {"pair-fast-light",
       "held-out",
       "fast pan, light change",
       "230501201_1.jpg+faceDetection.png",
       0,
       0,
       30,
       4,
       {{0, 100, 150, 66, 0.6}, {29, 280, 145, 66, 1.4}}},
      {"man-exit",
       "held-out",
       "partial exit at the edge",
       "230501201_1.jpg",
       0,
       0,
       30,
       0,
       {{0, 170, 150, 66, 1}, {12, -20, 150, 66, 1}, {17, -20, 150, 66, 1}, {29, 180, 150, 66, 1}}},
      {"pair-group-2",
       "held-out",
       "two faces far back",
       "230501201_1.jpg+faceDetection.png",
       -1,
       175,
       30,
       0,
       {{0, 170, 144, 66, 1}, {29, 182, 150, 66, 1}}},
      {"portraits",
       "held-out",
       "two portraits, dolly back",
       "05.jpg@0,0,512,465+12.jpg@0,18,512,447",
       -1,
       125,
       30,
       0,
       {{0, 176, 144, 66, 1}, {29, 180, 150, 47, 1}}},
      {"cat",
       "held-out",
       "no face: orange cat",
       "chelsea.png",
       -1,
       60,
       30,
       0,
       {{0, 150, 140, 66, 1}, {29, 200, 150, 66, 1}}},
      {"rocket-sky",
       "held-out",
       "no face: sky",
       "rocket.jpg",
       -1,
       80,
       30,
       0,
       {{0, 150, 140, 66, 1}, {29, 200, 150, 66, 1}}},
      {"oranges",
       "held-out",
       "no face: skin-coloured fruit",
       "orange.jpg",
       -1,
       60,
       30,
       0,
       {{0, 150, 140, 66, 1}, {29, 200, 150, 66, 1}}},
  };
  return s;
}

std::vector<std::string> Split(const std::string &text, char sep) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, sep))
    out.push_back(item);
  return out;
}

std::map<std::string, std::vector<Face>> ReadFaces(const std::string &path) {
  std::map<std::string, std::vector<Face>> faces;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line.rfind("photo,", 0) == 0) continue;
    const auto f = Split(line, ',');
    if (f.size() < 4) continue;
    faces[f[0]].push_back({std::stod(f[1]), std::stod(f[2]), std::stod(f[3])});
  }
  return faces;
}

// One photo, or the region FILE@X,Y,W,H of it, with its marks in the region's pixels (marks
// outside the region dropped).
Photo Load(const std::string &name, const std::string &dir, std::map<std::string, std::vector<Face>> &marks) {
  const size_t at = name.find('@');
  const std::string file = name.substr(0, at);
  Photo p{QImage(QString::fromStdString((fs::path(dir) / file).string())).convertToFormat(QImage::Format_RGB888),
          {}};
  if (p.Image.isNull()) throw std::runtime_error("cannot read " + file);
  QRect region = p.Image.rect();
  if (at != std::string::npos) {
    const auto r = Split(name.substr(at + 1), ',');
    if (r.size() != 4) throw std::runtime_error("bad region " + name);
    region = QRect(std::stoi(r[0]), std::stoi(r[1]), std::stoi(r[2]), std::stoi(r[3])) & p.Image.rect();
    p.Image = p.Image.copy(region);
  }
  for (const Face &f : marks[file])
    if (region.contains(int(f.X), int(f.Y))) p.Faces.push_back({f.X - region.x(), f.Y - region.y(), f.Half});
  return p;
}

// Photos joined into one row, each scaled so that its first face has half height 64.
Photo Compose(const std::string &photos, const std::string &dir,
              std::map<std::string, std::vector<Face>> &marks) {
  const auto names = Split(photos, '+');
  if (names.size() == 1) return Load(photos, dir, marks);
  std::vector<QImage> parts;
  std::vector<double> scales;
  std::vector<std::vector<Face>> faces;
  int width = 0, height = 0;
  for (const auto &n : names) {
    Photo one = Load(n, dir, marks);
    QImage &img = one.Image;
    if (one.Faces.empty()) throw std::runtime_error("cannot use " + n);
    const double s = 64.0 / one.Faces[0].Half;
    img = img.scaled(int(img.width() * s + 0.5), int(img.height() * s + 0.5), Qt::IgnoreAspectRatio,
                     Qt::SmoothTransformation)
              .convertToFormat(QImage::Format_RGB888);
    scales.push_back(s);
    width += img.width();
    height = std::max(height, img.height());
    parts.push_back(img);
    faces.push_back(one.Faces);
  }
  Photo p{QImage(width, height, QImage::Format_RGB888), {}};
  p.Image.fill(QColor(90, 90, 90));
  QPainter painter(&p.Image);
  int at = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    painter.drawImage(at, 0, parts[i]);
    for (const Face &f : faces[i])
      p.Faces.push_back({at + f.X * scales[i], f.Y * scales[i], f.Half * scales[i]});
    at += parts[i].width();
  }
  return p;
}

Key At(const Sequence &s, int frame) {
  const auto &k = s.Keys;
  size_t i = 0;
  while (i + 1 < k.size() && k[i + 1].Frame <= frame)
    ++i;
  if (i + 1 >= k.size()) return k.back();
  const double t = (frame - k[i].Frame) / (k[i + 1].Frame - k[i].Frame);
  auto mix = [t](double a, double b) { return a + (b - a) * t; };
  return {double(frame), mix(k[i].Ox, k[i + 1].Ox), mix(k[i].Oy, k[i + 1].Oy),
          mix(k[i].Radius, k[i + 1].Radius), mix(k[i].Gain, k[i + 1].Gain)};
}

int Make(const std::string &photoDir, const std::string &facesCsv, const std::string &outDir) {
  auto marks = ReadFaces(facesCsv);
  fs::create_directories(fs::path(outDir) / "marks");
  std::ofstream list(fs::path(outDir) / "sequences.txt");
  for (const Sequence &s : Sequences()) {
    Photo photo = Compose(s.Photo, photoDir, marks);
    {
      QImage check = photo.Image.copy();
      QPainter p(&check);
      p.setPen(QPen(Qt::green, 2));
      for (const Face &f : photo.Faces) {
        p.drawLine(QPointF(f.X - 8, f.Y), QPointF(f.X + 8, f.Y));
        p.drawLine(QPointF(f.X, f.Y - 8), QPointF(f.X, f.Y + 8));
        p.drawEllipse(QPointF(f.X, f.Y), f.Half / 1.3, f.Half);
      }
      check.save(
          QString::fromStdString((fs::path(outDir) / "marks" / (std::string(s.Name) + ".png")).string()));
    }
    const double ax = s.Anchor >= 0 ? photo.Faces.at(s.Anchor).X : photo.Image.width() / 2.0;
    const double ay = s.Anchor >= 0 ? photo.Faces.at(s.Anchor).Y : photo.Image.height() / 2.0;
    const double ah = s.Anchor >= 0 ? photo.Faces.at(s.Anchor).Half : s.AnchorHalf;
    const fs::path dir = fs::path(outDir) / s.Name;
    fs::create_directories(dir);
    std::ofstream truth(dir / "truth.csv");
    truth << "frame,faces\n";
    const QImage &src = photo.Image;
    for (int n = 0; n < s.Frames; ++n) {
      const Key k = At(s, n);
      const double oy = k.Oy + s.Bob * std::sin(n * 2 * M_PI / 6);
      const double scale = ah / k.Radius; // photo pixels per output pixel
      const double left = ax - k.Ox * scale, top = ay - oy * scale;
      QImage out(OutW, OutH, QImage::Format_RGB888);
      for (int v = 0; v < OutH; ++v) {
        uchar *line = out.scanLine(v);
        for (int u = 0; u < OutW; ++u) {
          // Bilinear, edges repeated.
          double px = std::clamp(left + (u + 0.5) * scale - 0.5, 0.0, src.width() - 1.0);
          double py = std::clamp(top + (v + 0.5) * scale - 0.5, 0.0, src.height() - 1.0);
          const int x0 = int(px), y0 = int(py);
          const int x1 = std::min(x0 + 1, src.width() - 1), y1 = std::min(y0 + 1, src.height() - 1);
          const double fx = px - x0, fy = py - y0;
          const uchar *r0 = src.constScanLine(y0), *r1 = src.constScanLine(y1);
          for (int c = 0; c < 3; ++c) {
            const double a = r0[3 * x0 + c] * (1 - fx) + r0[3 * x1 + c] * fx;
            const double b = r1[3 * x0 + c] * (1 - fx) + r1[3 * x1 + c] * fx;
            line[3 * u + c] = uchar(std::clamp((a * (1 - fy) + b * fy) * k.Gain + 0.5, 0.0, 255.0));
          }
        }
      }
      char name[32];
      std::snprintf(name, sizeof name, "%04d.png", n);
      out.save(QString::fromStdString((dir / name).string()));
      truth << n << ",";
      bool first = true;
      for (const Face &f : photo.Faces) {
        const double x = (f.X - left) / scale, y = (f.Y - top) / scale;
        if (x < 0 || x >= OutW || y < 0 || y >= OutH) continue;
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s%.1f %.1f %.1f", first ? "" : ";", x, y, f.Half / scale);
        truth << buf;
        first = false;
      }
      truth << "\n";
    }
    list << s.Name << " " << s.Set << " " << s.Frames << " " << s.Kind << "\n";
  }
  return 0;
}

// A clip's truth from hand marks on some of its frames (MARKS: frame,x,y,half_height),
// linear between marks, for frames first..last renumbered from 0.
int Clip(const std::string &marksCsv, long first, long last, const std::string &outCsv) {
  std::vector<std::pair<long, Face>> marks;
  std::ifstream in(marksCsv);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line.rfind("frame,", 0) == 0) continue;
    const auto f = Split(line, ',');
    if (f.size() < 4) continue;
    marks.push_back({std::stol(f[0]), {std::stod(f[1]), std::stod(f[2]), std::stod(f[3])}});
  }
  if (marks.size() < 2) throw std::runtime_error("too few marks in " + marksCsv);
  std::ofstream out(outCsv);
  out << "frame,faces\n";
  for (long n = first; n <= last; ++n) {
    size_t i = 0;
    while (i + 2 < marks.size() && marks[i + 1].first <= n)
      ++i;
    const auto &[a, fa] = marks[i];
    const auto &[b, fb] = marks[i + 1];
    const double t = std::clamp(double(n - a) / double(b - a), 0.0, 1.0);
    auto mix = [t](double u, double v) { return u + (v - u) * t; };
    char buf[96];
    std::snprintf(buf, sizeof buf, "%ld,%.1f %.1f %.1f\n", n - first, mix(fa.X, fb.X), mix(fa.Y, fb.Y),
                  mix(fa.Half, fb.Half));
    out << buf;
  }
  return 0;
}

// frames hits face_frames median reported radius_ok: hits count frames with a face in view
// whose reported centre is within 15 px of one; reported counts frames with a report while
// no face is in view; radius_ok counts hits whose radius lies within 20 % of that face's
// half height. A result's radius is its radius column, or, with sideScale > 0 (the peers),
// its side column times sideScale, and then the box centre moves sideDrop sides down.
int Score(const std::string &truthCsv, const std::string &resultCsv, double sideScale, double sideDrop) {
  struct Marked {
    double X, Y, Half;
  };
  std::map<long, std::vector<Marked>> truth;
  std::ifstream t(truthCsv);
  std::string line;
  std::getline(t, line);
  long frames = 0;
  while (std::getline(t, line)) {
    const size_t comma = line.find(',');
    const long n = std::stol(line.substr(0, comma));
    auto &faces = truth[n];
    for (const auto &p : Split(line.substr(comma + 1), ';')) {
      double x, y, h = 0;
      if (std::sscanf(p.c_str(), "%lf %lf %lf", &x, &y, &h) >= 2) faces.push_back({x, y, h});
    }
    ++frames;
  }
  std::ifstream r(resultCsv);
  std::getline(r, line);
  long hits = 0, faceFrames = 0, reported = 0, radiusOk = 0;
  std::vector<double> errors;
  struct Report {
    double X, Y, Radius;
  };
  std::map<long, Report> found;
  const size_t radiusColumn = sideScale > 0 ? 5 : 4;
  while (std::getline(r, line)) {
    const auto f = Split(line, ',');
    if (f.size() < 4 || f[1] != "1") continue;
    const double radius =
        f.size() > radiusColumn && !f[radiusColumn].empty() ? std::stod(f[radiusColumn]) : 0;
    // Only the first row of a frame: with several faces, the first is the most face-like.
    const double y = std::stod(f[3]) + (sideScale > 0 ? sideDrop * radius : 0);
    found.emplace(std::stol(f[0]), Report{std::stod(f[2]), y, sideScale > 0 ? radius * sideScale : radius});
  }
  for (const auto &[n, faces] : truth) {
    const auto it = found.find(n);
    if (faces.empty()) {
      if (it != found.end()) ++reported;
      continue;
    }
    ++faceFrames;
    if (it == found.end()) continue;
    double best = 1e9;
    const Marked *nearest = nullptr;
    for (const Marked &m : faces) {
      const double d = std::hypot(it->second.X - m.X, it->second.Y - m.Y);
      if (d < best) best = d, nearest = &m;
    }
    errors.push_back(best);
    if (best <= 15) {
      ++hits;
      if (nearest->Half > 0 && std::abs(it->second.Radius - nearest->Half) <= 0.2 * nearest->Half) ++radiusOk;
    }
  }
  double median = -1;
  if (!errors.empty()) {
    std::sort(errors.begin(), errors.end());
    median = errors[errors.size() / 2];
  }
  std::printf("%ld %ld %ld %.1f %ld %ld\n", frames, hits, faceFrames, median, reported, radiusOk);
  return 0;
}

// With several faces per frame (--faces): marked face_frames found false_reports, where a
// marked face counts as found when a report of its frame lies within 15 px of it (each
// report finds one face at most) and a false report is one that finds none.
int Faces(const std::string &truthCsv, const std::string &resultCsv) {
  std::map<long, std::vector<std::pair<double, double>>> truth;
  std::ifstream t(truthCsv);
  std::string line;
  std::getline(t, line);
  while (std::getline(t, line)) {
    const size_t comma = line.find(',');
    auto &faces = truth[std::stol(line.substr(0, comma))];
    for (const auto &p : Split(line.substr(comma + 1), ';')) {
      double x, y;
      if (std::sscanf(p.c_str(), "%lf %lf", &x, &y) == 2) faces.push_back({x, y});
    }
  }
  std::map<long, std::vector<std::pair<double, double>>> reports;
  std::ifstream r(resultCsv);
  std::getline(r, line);
  while (std::getline(r, line)) {
    const auto f = Split(line, ',');
    if (f.size() < 4 || f[1] != "1") continue;
    reports[std::stol(f[0])].push_back({std::stod(f[2]), std::stod(f[3])});
  }
  long marked = 0, found = 0, falseReports = 0;
  for (const auto &[n, faces] : truth) {
    marked += long(faces.size());
    std::vector<bool> taken(faces.size(), false);
    for (const auto &[x, y] : reports[n]) {
      int best = -1;
      double bestD = 15;
      for (size_t i = 0; i < faces.size(); ++i) {
        const double d = std::hypot(x - faces[i].first, y - faces[i].second);
        if (!taken[i] && d <= bestD) best = int(i), bestD = d;
      }
      if (best < 0)
        ++falseReports;
      else
        taken[best] = true, ++found;
    }
  }
  std::printf("%ld %ld %ld\n", marked, found, falseReports);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  try {
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "make" && argc == 5) return Make(argv[2], argv[3], argv[4]);
    if (cmd == "score" && (argc == 4 || argc == 6))
      return Score(argv[2], argv[3], argc == 6 ? std::stod(argv[4]) : 0, argc == 6 ? std::stod(argv[5]) : 0);
    if (cmd == "faces" && argc == 4) return Faces(argv[2], argv[3]);
    if (cmd == "clip" && argc == 6) return Clip(argv[2], std::stol(argv[3]), std::stol(argv[4]), argv[5]);
    std::fprintf(stderr, "usage: evaltool make PHOTO_DIR FACES_CSV OUT_DIR | score TRUTH_CSV RESULT_CSV "
                         "[K D] | clip MARKS_CSV FIRST LAST OUT_TRUTH_CSV | faces TRUTH_CSV RESULT_CSV\n");
    return 2;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "evaltool: %s\n", e.what());
    return 1;
  }
}
