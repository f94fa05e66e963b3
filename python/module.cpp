// SPDX-License-Identifier: MIT
// The Python module's native part: a thin layer over the public C++ API. The package's
// __init__.py adds what is easier said in Python (track(), warnings).
#include <facetrack/facetrack.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

const char *ModeName(facetrack::Mode m) {
  return m == facetrack::Mode::track ? "track" : m == facetrack::Mode::search ? "search" : "auto";
}
facetrack::Mode ParseMode(const std::string &s) {
  if (s == "track") return facetrack::Mode::track;
  if (s == "search") return facetrack::Mode::search;
  if (s == "auto") return facetrack::Mode::automatic;
  throw py::value_error("mode: must be 'auto', 'track' or 'search', got '" + s + "'");
}
const char *FitName(facetrack::Fit f) {
  return f == facetrack::Fit::squeeze ? "squeeze" : f == facetrack::Fit::pad ? "pad" : "crop";
}
facetrack::Fit ParseFit(const std::string &s) {
  if (s == "crop") return facetrack::Fit::crop;
  if (s == "squeeze") return facetrack::Fit::squeeze;
  if (s == "pad") return facetrack::Fit::pad;
  throw py::value_error("fit: must be 'crop', 'squeeze' or 'pad', got '" + s + "'");
}

// The keyword arguments of Tracker() and track(), in order, with the library's defaults.
py::dict OptionsDict(const facetrack::Options &o) {
  return py::dict("mode"_a = ModeName(o.mode), "min_confidence"_a = o.min_confidence,
                  "lost_after"_a = o.lost_after, "radius"_a = py::make_tuple(o.radius.from, o.radius.to),
                  "fit"_a = FitName(o.fit), "motion_threshold"_a = o.motion_threshold,
                  "gradient_threshold"_a = o.gradient_threshold,
                  "norm_r"_a = py::make_tuple(o.norm_r.from, o.norm_r.to),
                  "norm_g"_a = py::make_tuple(o.norm_g.from, o.norm_g.to), "verify"_a = o.verify,
                  "faces"_a = o.faces == 0 ? py::object(py::str("all")) : py::object(py::int_(o.faces)));
}

// faces=N or faces="all".
int FacesOf(const py::object &v) {
  if (py::isinstance<py::str>(v) && v.cast<std::string>() == "all") return 0;
  if (py::isinstance<py::int_>(v) && !py::isinstance<py::bool_>(v)) {
    const long long n = v.cast<long long>();
    if (n >= 1 && n <= 1000) return int(n);
  }
  throw py::value_error("faces: must be a whole number from 1 to 1000 or 'all', got " +
                        std::string(py::repr(v)));
}

template <class T> facetrack::Range<T> RangeOf(const char *name, const py::object &v) {
  try {
    const auto pair = v.cast<std::pair<T, T>>();
    return {pair.first, pair.second};
  } catch (const py::cast_error &) {
    throw py::value_error(std::string(name) + ": must be a pair (from, to) of numbers");
  }
}

facetrack::Options MakeOptions(const std::string &mode, double minConfidence, int lostAfter,
                               const py::object &radius, const std::string &fit, int motionThreshold,
                               int gradientThreshold, const py::object &normR, const py::object &normG,
                               bool verify, const py::object &faces) {
  facetrack::Options o;
  o.mode = ParseMode(mode);
  o.min_confidence = minConfidence;
  o.lost_after = lostAfter;
  o.radius = RangeOf<int>("radius", radius);
  o.fit = ParseFit(fit);
  o.motion_threshold = motionThreshold;
  o.gradient_threshold = gradientThreshold;
  o.norm_r = RangeOf<double>("norm_r", normR);
  o.norm_g = RangeOf<double>("norm_g", normG);
  o.verify = verify;
  o.faces = FacesOf(faces);
  o.validate();
  return o;
}

// What process() returns; the C++ result with Python's view of it.
struct PyResult {
  facetrack::Result R;
  py::object Coord(int v) const { return R.found ? py::object(py::int_(v)) : py::object(py::none()); }
  py::list Faces() const {
    py::list faces;
    for (const facetrack::Face &f : R.faces)
      faces.append(py::dict("id"_a = f.id, "x"_a = f.x, "y"_a = f.y, "radius"_a = f.radius,
                            "confidence"_a = f.confidence));
    return faces;
  }
  py::dict AsDict() const {
    return py::dict("frame"_a = R.frame, "time"_a = R.time, "found"_a = R.found, "x"_a = Coord(R.face.x),
                    "y"_a = Coord(R.face.y), "radius"_a = Coord(R.face.radius), "score"_a = R.score,
                    "confidence"_a = R.confidence, "state"_a = facetrack::state_name(R.state),
                    "faces"_a = Faces());
  }
};

facetrack::PixelFormat FormatOf(const std::string &order, int channels) {
  if (channels == 3) {
    if (order == "bgr") return facetrack::PixelFormat::bgr;
    if (order == "rgb") return facetrack::PixelFormat::rgb;
  } else {
    if (order == "bgra") return facetrack::PixelFormat::bgra;
    if (order == "rgba") return facetrack::PixelFormat::rgba;
    // A 4-channel frame named by its colour order alone: the fourth byte is ignored.
    if (order == "bgr") return facetrack::PixelFormat::bgrx;
    if (order == "rgb") return facetrack::PixelFormat::rgbx;
  }
  throw py::value_error(
      "order: must be 'bgr' or 'rgb' for 3 channels, 'bgra', 'rgba', 'bgr' or 'rgb' for 4, got '" + order +
      "'");
}

class PyTracker {
public:
  explicit PyTracker(const facetrack::Options &o) : T(o) {}

  PyResult Process(const py::object &frame, std::optional<double> time, const std::string &order) {
    if (!py::isinstance<py::array>(frame))
      throw py::type_error("frame: expected a numpy.ndarray of uint8 with shape (H, W, 3) or (H, W, 4)");
    py::array a = py::reinterpret_borrow<py::array>(frame);
    if (!a.dtype().is(py::dtype::of<uint8_t>()))
      throw py::type_error("frame: expected dtype uint8, got " + std::string(py::str(a.dtype())));
    if (a.ndim() != 3 || (a.shape(2) != 3 && a.shape(2) != 4))
      throw py::value_error("frame: expected shape (H, W, 3) or (H, W, 4), got " +
                            std::string(py::str(frame.attr("shape"))));
    const int h = int(a.shape(0)), w = int(a.shape(1)), c = int(a.shape(2));
    const facetrack::PixelFormat format = FormatOf(order, c);
    const uint8_t *data = static_cast<const uint8_t *>(a.data());
    std::ptrdiff_t rowStride = a.strides(0);
    if (a.strides(2) != 1 || a.strides(1) != c) {
      // Pixels not packed along a row (a channel or column slice): one packed copy.
      Packed.resize(size_t(w) * h * c);
      const std::ptrdiff_t s0 = a.strides(0), s1 = a.strides(1), s2 = a.strides(2);
      uint8_t *out = Packed.data();
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          for (int k = 0; k < c; ++k)
            *out++ = data[y * s0 + x * s1 + k * s2];
      data = Packed.data();
      rowStride = std::ptrdiff_t(w) * c;
    }
    const facetrack::FrameView view = facetrack::FrameView::packed(data, w, h, format, rowStride);
    PyResult r;
    {
      py::gil_scoped_release unlocked;
      r.R = T.process(view, time);
    }
    return r;
  }

  py::dict Masks() const {
    auto plane = [](const facetrack::MaskView &m) {
      py::array_t<uint8_t> out({m.height, m.width});
      auto px = out.mutable_unchecked<2>();
      for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x)
          px(y, x) = m.at(x, y) ? 255 : 0;
      out.attr("flags").attr("writeable") = false;
      return out;
    };
    auto image = [](const facetrack::ImageView &v) {
      py::array_t<uint8_t> out({v.height, v.width, 3});
      for (int y = 0; y < v.height; ++y)
        std::memcpy(out.mutable_data(y, 0, 0), v.data + v.stride * y, size_t(v.width) * 3);
      out.attr("flags").attr("writeable") = false;
      return out;
    };
    return py::dict("motion"_a = plane(T.motion_mask()), "region"_a = plane(T.region_mask()),
                    "edge"_a = plane(T.edge_mask()), "contour"_a = image(T.contour()),
                    "overlay"_a = image(T.overlay()));
  }

  facetrack::Tracker T;

private:
  std::vector<uint8_t> Packed;
};

py::array FrameArray(const facetrack::SourceFrame &f) {
  py::array_t<uint8_t> out({f.height, f.width, 3});
  for (int y = 0; y < f.height; ++y)
    std::memcpy(out.mutable_data(y, 0, 0), f.pixels.get() + f.stride * y, size_t(f.width) * 3);
  return out;
}

} // namespace

PYBIND11_MODULE(_facetrack, m) {
  m.doc() = "facetrack's native part; use the facetrack package.";
  m.attr("__version__") = facetrack::version();
  py::register_exception<facetrack::SourceError>(m, "SourceError", PyExc_OSError);

  const facetrack::Options d;
  m.def(
      "default_options", [d] { return OptionsDict(d); },
      "The keyword arguments of Tracker() and their defaults.");

  py::class_<PyResult>(m, "Result", "What the tracker reports for one frame.")
      .def_property_readonly(
          "frame", [](const PyResult &r) { return r.R.frame; }, "Frame number, 0 first.")
      .def_property_readonly(
          "time", [](const PyResult &r) { return r.R.time; }, "Stream time in seconds.")
      .def_property_readonly(
          "found", [](const PyResult &r) { return r.R.found; }, "A face is reported.")
      .def_property_readonly(
          "x", [](const PyResult &r) { return r.Coord(r.R.face.x); },
          "Face centre column in the frame's pixels, or None.")
      .def_property_readonly(
          "y", [](const PyResult &r) { return r.Coord(r.R.face.y); },
          "Face centre row in the frame's pixels, or None.")
      .def_property_readonly(
          "radius", [](const PyResult &r) { return r.Coord(r.R.face.radius); },
          "Face radius (half its height) in the frame's pixels, or None.")
      .def_property_readonly(
          "score", [](const PyResult &r) { return r.R.score; }, "Ring score of the face (0 without).")
      .def_property_readonly(
          "confidence", [](const PyResult &r) { return r.R.confidence; },
          "How face-like the best ellipse weighed was, 0..1.")
      .def_property_readonly(
          "state", [](const PyResult &r) { return facetrack::state_name(r.R.state); },
          "'searching', 'tracking' or 'lost'.")
      .def_property_readonly(
          "faces", &PyResult::Faces,
          "Every reported face as a dict (id, x, y, radius, confidence), the reported one first; "
          "up to the tracker's faces option.")
      .def("as_dict", &PyResult::AsDict, "The result as a dict of its fields.")
      .def("__repr__",
           [](const PyResult &r) {
             return "Result(" + std::string(py::str(r.AsDict()).cast<std::string>()) + ")";
           })
      .def(py::pickle(
          [](const PyResult &r) {
            const facetrack::Result &x = r.R;
            py::list faces;
            for (const facetrack::Face &f : x.faces)
              faces.append(
                  py::make_tuple(f.x, f.y, f.radius, f.x352, f.y352, f.radius352, f.id, f.confidence));
            return py::make_tuple(x.frame, x.time, x.ran, x.found, x.face.x, x.face.y, x.face.radius,
                                  x.face.x352, x.face.y352, x.face.radius352, x.score, x.confidence,
                                  int(x.state), faces);
          },
          [](const py::tuple &t) {
            PyResult r;
            facetrack::Result &x = r.R;
            x.frame = t[0].cast<long long>(), x.time = t[1].cast<double>(), x.ran = t[2].cast<bool>();
            x.found = t[3].cast<bool>();
            x.face.x = t[4].cast<int>(), x.face.y = t[5].cast<int>(), x.face.radius = t[6].cast<int>();
            x.face.x352 = t[7].cast<int>(), x.face.y352 = t[8].cast<int>(),
            x.face.radius352 = t[9].cast<int>();
            for (const py::handle h : t[13].cast<py::list>()) {
              const py::tuple f = h.cast<py::tuple>();
              facetrack::Face face;
              face.x = f[0].cast<int>(), face.y = f[1].cast<int>(), face.radius = f[2].cast<int>();
              face.x352 = f[3].cast<int>(), face.y352 = f[4].cast<int>(), face.radius352 = f[5].cast<int>();
              face.id = f[6].cast<int>(), face.confidence = f[7].cast<double>();
              x.faces.push_back(face);
            }
            x.score = t[10].cast<double>(), x.confidence = t[11].cast<double>();
            x.state = facetrack::State(t[12].cast<int>());
            return r;
          }));

  auto setter = [](auto apply) {
    return [apply](PyTracker &t, const py::object &v) {
      facetrack::Options o = t.T.options();
      apply(o, v);
      t.T.set_options(o);
    };
  };
  py::class_<PyTracker>(m, "Tracker", "Finds and follows a face in frames given one at a time.")
      .def(py::init([](const std::string &mode, double minConfidence, int lostAfter, const py::object &radius,
                       const std::string &fit, int motion, int gradient, const py::object &normR,
                       const py::object &normG, bool verify, const py::object &faces) {
             return std::make_unique<PyTracker>(MakeOptions(mode, minConfidence, lostAfter, radius, fit, motion,
                                                            gradient, normR, normG, verify, faces));
           }),
           py::kw_only(), py::arg("mode") = ModeName(d.mode), py::arg("min_confidence") = d.min_confidence,
           py::arg("lost_after") = d.lost_after, py::arg("radius") = py::make_tuple(d.radius.from, d.radius.to),
           py::arg("fit") = FitName(d.fit), py::arg("motion_threshold") = d.motion_threshold,
           py::arg("gradient_threshold") = d.gradient_threshold,
           py::arg("norm_r") = py::make_tuple(d.norm_r.from, d.norm_r.to),
           py::arg("norm_g") = py::make_tuple(d.norm_g.from, d.norm_g.to), py::arg("verify") = d.verify,
           py::arg("faces") = d.faces == 0 ? py::object(py::str("all")) : py::object(py::int_(d.faces)))
      .def("process", &PyTracker::Process, py::arg("frame"), py::kw_only(), py::arg("time") = py::none(),
           py::arg("order") = "bgr")
      .def("masks", &PyTracker::Masks)
      .def("_search_first_frame",
           [](PyTracker &t, bool on) {
             facetrack::Options o = t.T.options();
             o.search_first_frame = on;
             t.T.set_options(o);
           })
      // A tracker pickles as its options: the copy starts a new stream.
      .def(py::pickle([](const PyTracker &t) { return OptionsDict(t.T.options()); },
                      [](const py::dict &o) {
                        return std::make_unique<PyTracker>(MakeOptions(
                            o["mode"].cast<std::string>(), o["min_confidence"].cast<double>(),
                            o["lost_after"].cast<int>(), o["radius"], o["fit"].cast<std::string>(),
                            o["motion_threshold"].cast<int>(), o["gradient_threshold"].cast<int>(), o["norm_r"],
                            o["norm_g"], o["verify"].cast<bool>(), o["faces"]));
                      }))
      .def("reset", [](PyTracker &t) { t.T.reset(); })
      .def("options", [](const PyTracker &t) { return OptionsDict(t.T.options()); })
      .def_property(
          "mode", [](const PyTracker &t) { return ModeName(t.T.options().mode); },
          setter([](facetrack::Options &o, const py::object &v) { o.mode = ParseMode(v.cast<std::string>()); }))
      .def_property(
          "min_confidence", [](const PyTracker &t) { return t.T.options().min_confidence; },
          setter([](facetrack::Options &o, const py::object &v) { o.min_confidence = v.cast<double>(); }))
      .def_property(
          "lost_after", [](const PyTracker &t) { return t.T.options().lost_after; },
          setter([](facetrack::Options &o, const py::object &v) { o.lost_after = v.cast<int>(); }))
      .def_property(
          "radius", [](const PyTracker &t) { return py::make_tuple(t.T.options().radius.from, t.T.options().radius.to); },
          setter([](facetrack::Options &o, const py::object &v) { o.radius = RangeOf<int>("radius", v); }))
      .def_property(
          "fit", [](const PyTracker &t) { return FitName(t.T.options().fit); },
          setter([](facetrack::Options &o, const py::object &v) { o.fit = ParseFit(v.cast<std::string>()); }))
      .def_property(
          "motion_threshold", [](const PyTracker &t) { return t.T.options().motion_threshold; },
          setter([](facetrack::Options &o, const py::object &v) { o.motion_threshold = v.cast<int>(); }))
      .def_property(
          "gradient_threshold", [](const PyTracker &t) { return t.T.options().gradient_threshold; },
          setter([](facetrack::Options &o, const py::object &v) { o.gradient_threshold = v.cast<int>(); }))
      .def_property(
          "norm_r", [](const PyTracker &t) { return py::make_tuple(t.T.options().norm_r.from, t.T.options().norm_r.to); },
          setter([](facetrack::Options &o, const py::object &v) { o.norm_r = RangeOf<double>("norm_r", v); }))
      .def_property(
          "norm_g", [](const PyTracker &t) { return py::make_tuple(t.T.options().norm_g.from, t.T.options().norm_g.to); },
          setter([](facetrack::Options &o, const py::object &v) { o.norm_g = RangeOf<double>("norm_g", v); }))
      .def_property(
          "faces",
          [](const PyTracker &t) {
            return t.T.options().faces == 0 ? py::object(py::str("all")) : py::object(py::int_(t.T.options().faces));
          },
          setter([](facetrack::Options &o, const py::object &v) { o.faces = FacesOf(v); }))
      .def_property(
          "verify", [](const PyTracker &t) { return t.T.options().verify; },
          setter([](facetrack::Options &o, const py::object &v) { o.verify = v.cast<bool>(); }));

  // A source's frames as numpy arrays; track() in __init__.py runs them through a Tracker.
  py::class_<facetrack::Source>(m, "_Source")
      .def(py::init([](const std::string &text, const std::string &fit, int stallTimeout) {
             facetrack::SourceOptions o;
             o.fit = ParseFit(fit);
             o.stall_timeout_s = stallTimeout;
             return std::make_unique<facetrack::Source>(text, o);
           }),
           py::arg("source"), py::arg("fit"), py::arg("stall_timeout"))
      .def("read",
           [](facetrack::Source &s) -> py::object {
             facetrack::SourceFrame f;
             bool ok;
             {
               py::gil_scoped_release unlocked;
               ok = s.read(f);
             }
             if (!ok) return py::none();
             return py::make_tuple(FrameArray(f), f.time);
           })
      .def_property_readonly("error", &facetrack::Source::error)
      .def_property_readonly("lost", &facetrack::Source::lost)
      .def_property_readonly("still", &facetrack::Source::still)
      .def_property_readonly("frame_rate", &facetrack::Source::frame_rate);
}
