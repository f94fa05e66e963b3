// SPDX-License-Identifier: MIT
// The Python module's native part: a thin layer over the public C++ API. The package's
// __init__.py adds what is easier said in Python (track(), warnings).
#include <facetrack/facetrack.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

const char *ModeName(facetrack::Mode m) {
  return m == facetrack::Mode::track ? "track" : m == facetrack::Mode::search ? "search" : "auto";
}
const char *FitName(facetrack::Fit f) {
  return f == facetrack::Fit::squeeze ? "squeeze" : f == facetrack::Fit::pad ? "pad" : "crop";
}

// Values from Python: a value of the wrong type raises TypeError, a bad value of the right
// type ValueError, both naming the option, whichever call (constructor, attribute) took it.
[[noreturn]] void WrongType(const std::string &name, const std::string &want, const py::handle &v) {
  throw py::type_error(name + ": expected " + want + ", got " + std::string(py::repr(v)) + " (" +
                       Py_TYPE(v.ptr())->tp_name + ")");
}
[[noreturn]] void BadValue(const std::string &name, const std::string &why, const py::handle &v) {
  throw py::value_error(name + ": " + why + ", got " + std::string(py::repr(v)));
}

bool IsBool(const py::handle &v) {
  const std::string type = Py_TYPE(v.ptr())->tp_name;
  return PyBool_Check(v.ptr()) || type == "numpy.bool_" || type == "numpy.bool";
}

// Anything with __index__ (numpy's integers too), never a bool.
long long WholeOf(const std::string &name, const py::handle &v) {
  if (IsBool(v) || !PyIndex_Check(v.ptr())) WrongType(name, "a whole number", v);
  const py::object i = py::reinterpret_steal<py::object>(PyNumber_Index(v.ptr()));
  if (!i) throw py::error_already_set();
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
  if (overflow) BadValue(name, "out of range", v);
  return n;
}
int IntOf(const std::string &name, const py::handle &v) {
  const long long n = WholeOf(name, v);
  if (n < INT_MIN || n > INT_MAX) BadValue(name, "out of range", v);
  return int(n);
}
double RealOf(const std::string &name, const py::handle &v) {
  const PyNumberMethods *number = Py_TYPE(v.ptr())->tp_as_number;
  if (IsBool(v) || !(PyFloat_Check(v.ptr()) || PyIndex_Check(v.ptr()) || (number && number->nb_float)))
    WrongType(name, "a number", v);
  const double d = PyFloat_AsDouble(v.ptr());
  if (d == -1.0 && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
    PyErr_Clear();
    BadValue(name, "out of range", v);
  }
  return d;
}
bool BoolOf(const std::string &name, const py::handle &v) {
  py::detail::make_caster<bool> b;
  if (!b.load(v, false)) WrongType(name, "True or False", v);
  return py::detail::cast_op<bool>(b);
}
std::string TextOf(const std::string &name, const std::string &want, const py::handle &v) {
  if (!PyUnicode_Check(v.ptr())) WrongType(name, want, v);
  std::string text = v.cast<std::string>();
  // As Python's own calls do: a path or pipeline cut at the NUL would name something else.
  if (text.find('\0') != std::string::npos) BadValue(name, "embedded null character", v);
  return text;
}

facetrack::Mode ModeOf(const py::handle &v) {
  const char *want = "'auto', 'track' or 'search'";
  const std::string s = TextOf("mode", want, v);
  if (s == "track") return facetrack::Mode::track;
  if (s == "search") return facetrack::Mode::search;
  if (s == "auto") return facetrack::Mode::automatic;
  BadValue("mode", std::string("must be ") + want, v);
}
facetrack::Fit FitOf(const py::handle &v) {
  const char *want = "'crop', 'squeeze' or 'pad'";
  const std::string s = TextOf("fit", want, v);
  if (s == "crop") return facetrack::Fit::crop;
  if (s == "squeeze") return facetrack::Fit::squeeze;
  if (s == "pad") return facetrack::Fit::pad;
  BadValue("fit", std::string("must be ") + want, v);
}

// faces=N or faces="all".
int FacesOf(const py::handle &v) {
  const char *want = "a whole number from 1 to 2147483647 or 'all'";
  if (PyUnicode_Check(v.ptr())) {
    if (v.cast<std::string>() == "all") return 0;
    BadValue("faces", std::string("must be ") + want, v);
  }
  if (IsBool(v) || !PyIndex_Check(v.ptr())) WrongType("faces", want, v);
  const long long n = WholeOf("faces", v);
  if (n < 1 || n > std::numeric_limits<int>::max()) BadValue("faces", std::string("must be ") + want, v);
  return int(n);
}
py::object FacesValue(int faces) {
  return faces == 0 ? py::object(py::str("all")) : py::object(py::int_(faces));
}

template <class T> facetrack::Range<T> RangeOf(const std::string &name, const py::handle &v) {
  if (!PySequence_Check(v.ptr()) || PyUnicode_Check(v.ptr()) || PyBytes_Check(v.ptr()))
    WrongType(name, "a pair (from, to) of numbers", v);
  const py::sequence pair = py::reinterpret_borrow<py::sequence>(v);
  if (pair.size() != 2) BadValue(name, "must be a pair (from, to) of numbers", v);
  if constexpr (std::is_same_v<T, int>)
    return {IntOf(name, pair[0]), IntOf(name, pair[1])};
  else
    return {RealOf(name, pair[0]), RealOf(name, pair[1])};
}
template <class T> py::tuple RangeValue(const facetrack::Range<T> &r) { return py::make_tuple(r.from, r.to); }

// The keyword arguments of Tracker() and track(), in order, with the library's defaults.
py::dict OptionsDict(const facetrack::Options &o) {
  return py::dict("mode"_a = ModeName(o.mode), "min_confidence"_a = o.min_confidence,
                  "lost_after"_a = o.lost_after, "radius"_a = RangeValue(o.radius), "fit"_a = FitName(o.fit),
                  "motion_threshold"_a = o.motion_threshold, "gradient_threshold"_a = o.gradient_threshold,
                  "norm_r"_a = RangeValue(o.norm_r), "norm_g"_a = RangeValue(o.norm_g), "verify"_a = o.verify,
                  "faces"_a = FacesValue(o.faces));
}

// Options from keyword arguments; those not given keep the library's defaults, and a radius
// not given (or None) is the mode's own, as batch mode's is.
facetrack::Options OptionsOf(const py::dict &given) {
  facetrack::Options o;
  const py::dict names = OptionsDict(o);
  bool radius = false;
  for (const auto &[key, value] : given) {
    if (!names.contains(key)) {
      std::string known;
      for (const auto &name : names)
        known += (known.empty() ? "" : ", ") + std::string(py::str(name.first));
      throw py::type_error("Tracker() got an unexpected keyword argument " + std::string(py::repr(key)) +
                           "; its options are " + known);
    }
    const std::string name = py::str(key);
    if (name == "mode")
      o.mode = ModeOf(value);
    else if (name == "min_confidence")
      o.min_confidence = RealOf(name, value);
    else if (name == "lost_after")
      o.lost_after = IntOf(name, value);
    else if (name == "radius" && !value.is_none())
      o.radius = RangeOf<int>(name, value), radius = true;
    else if (name == "fit")
      o.fit = FitOf(value);
    else if (name == "motion_threshold")
      o.motion_threshold = IntOf(name, value);
    else if (name == "gradient_threshold")
      o.gradient_threshold = IntOf(name, value);
    else if (name == "norm_r")
      o.norm_r = RangeOf<double>(name, value);
    else if (name == "norm_g")
      o.norm_g = RangeOf<double>(name, value);
    else if (name == "verify")
      o.verify = BoolOf(name, value);
    else if (name == "faces")
      o.faces = FacesOf(value);
  }
  if (!radius) o.radius = facetrack::default_radius(o.mode, o.verify);
  o.validate();
  return o;
}

// An object made by __new__() alone has no C++ value yet: pybind11 would hand its methods
// uninitialised memory. Such a call raises instead.
template <class T> T &Made(T &v, const char *name) {
  if (!py::detail::get_object_handle(&v, py::detail::get_type_info(typeid(std::remove_const_t<T>))))
    throw py::type_error(std::string("this facetrack.") + name + " was made by __new__() without __init__()");
  return v;
}

// What process() returns; the C++ result with Python's view of it.
struct PyResult {
  facetrack::Result R;
  const facetrack::Result &Get() const { return Made(*this, "Result").R; }
  py::object Coord(int v) const { return Get().found ? py::object(py::int_(v)) : py::object(py::none()); }
  py::list Faces() const {
    py::list faces;
    for (const facetrack::Face &f : Get().faces)
      faces.append(py::dict("id"_a = f.id, "x"_a = f.x, "y"_a = f.y, "radius"_a = f.radius,
                            "confidence"_a = f.confidence));
    return faces;
  }
  py::dict AsDict() const {
    const facetrack::Result &R = Get();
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

// Result pickles as this tuple (every field, the faces as tuples).
py::tuple ResultState(const facetrack::Result &x) {
  py::list faces;
  for (const facetrack::Face &f : x.faces)
    faces.append(py::make_tuple(f.x, f.y, f.radius, f.x352, f.y352, f.radius352, f.id, f.confidence));
  return py::make_tuple(x.frame, x.time, x.ran, x.found, x.face.x, x.face.y, x.face.radius, x.face.x352,
                        x.face.y352, x.face.radius352, x.score, x.confidence, int(x.state), faces);
}
PyResult ResultOf(const py::tuple &t) {
  PyResult r;
  facetrack::Result &x = r.R;
  x.frame = t[0].cast<long long>(), x.time = t[1].cast<double>(), x.ran = t[2].cast<bool>();
  x.found = t[3].cast<bool>();
  x.face.x = t[4].cast<int>(), x.face.y = t[5].cast<int>(), x.face.radius = t[6].cast<int>();
  x.face.x352 = t[7].cast<int>(), x.face.y352 = t[8].cast<int>(), x.face.radius352 = t[9].cast<int>();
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
}

// The GIL released for a stretch of C++ work. Taking it back may end the thread when the
// interpreter is exiting (a daemon thread); that unwinding must be let through, which
// pybind11's gil_scoped_release, ending in a noexcept destructor, turns into an abort.
class WithoutGil {
public:
  WithoutGil() : State(PyEval_SaveThread()) {}
  ~WithoutGil() noexcept(false) { PyEval_RestoreThread(State); }
  WithoutGil(const WithoutGil &) = delete;
  WithoutGil &operator=(const WithoutGil &) = delete;

  // Takes the GIL back for a moment to run the signal handlers (on the main thread): false
  // when one raised, such as KeyboardInterrupt for Ctrl-C, its exception then set.
  bool SignalsQuiet() {
    PyEval_RestoreThread(State);
    const bool quiet = PyErr_CheckSignals() == 0;
    State = PyEval_SaveThread();
    return quiet;
  }

private:
  PyThreadState *State;
};

// The library's own limit on a frame's sides (api/Tracker.cpp), checked here on numpy's
// sizes before they are narrowed to int or anything is copied.
constexpr py::ssize_t MaxSide = 16384;

class PyTracker {
public:
  explicit PyTracker(const facetrack::Options &o) : T(o) {}

  // Threads may share a tracker. Nobody waits for its mutex while holding the GIL (a frame
  // releases the GIL first; a short call only tries the mutex with it, and waits without
  // it), and nothing done under the mutex touches Python: no deadlock, whatever the calls
  // and their order.
  template <class F> auto Locked(F &&f) {
    Made(*this, "Tracker");
    WithoutGil unlocked;
    const std::lock_guard<std::mutex> lock(M);
    return f();
  }
  // Options, masks, reset: with the mutex free they keep the GIL (a daemon thread that
  // released it could not take it back at interpreter exit).
  template <class F> auto Quick(F &&f) {
    Made(*this, "Tracker");
    std::unique_lock<std::mutex> lock(M, std::try_to_lock);
    if (!lock.owns_lock()) {
      WithoutGil unlocked;
      lock.lock();
    }
    return f();
  }

  facetrack::Options Options() {
    return Quick([&] { return T.options(); });
  }
  void SetOptions(const std::function<void(facetrack::Options &)> &change) {
    Quick([&] {
      facetrack::Options o = T.options();
      change(o);
      T.set_options(o);
    });
  }
  void Reset() {
    Quick([&] { T.reset(); });
  }

  PyResult Process(const py::object &frame, const py::object &time, const py::object &order) {
    if (!py::isinstance<py::array>(frame))
      throw py::type_error("frame: expected a numpy.ndarray of uint8 with shape (H, W, 3) or (H, W, 4)");
    const py::array a = py::reinterpret_borrow<py::array>(frame);
    if (!a.dtype().is(py::dtype::of<uint8_t>()))
      throw py::type_error("frame: expected dtype uint8, got " + std::string(py::str(a.dtype())));
    if (a.ndim() != 3 || (a.shape(2) != 3 && a.shape(2) != 4))
      throw py::value_error("frame: expected shape (H, W, 3) or (H, W, 4), got " +
                            std::string(py::str(frame.attr("shape"))));
    const py::ssize_t h = a.shape(0), w = a.shape(1), c = a.shape(2);
    if (w < 1 || h < 1 || w > MaxSide || h > MaxSide)
      throw py::value_error("frame: width and height must lie between 1 and " + std::to_string(MaxSide) +
                            ", got " + std::to_string(w) + " x " + std::to_string(h));
    const facetrack::PixelFormat format =
        FormatOf(TextOf("order", "'bgr', 'rgb', 'bgra' or 'rgba'", order), int(c));
    std::optional<double> at;
    if (!time.is_none()) at = RealOf("time", time);
    // The array stays alive (the caller holds it) while its pixels are read without the GIL.
    const uint8_t *data = static_cast<const uint8_t *>(a.data());
    const std::ptrdiff_t s0 = a.strides(0), s1 = a.strides(1), s2 = a.strides(2), row = std::ptrdiff_t(w * c);
    const bool packed = s2 == 1 && s1 == c && (s0 >= row || -s0 >= row);
    PyResult r;
    Locked([&] {
      const uint8_t *pixels = data;
      std::ptrdiff_t stride = s0;
      if (!packed) {
        // Pixels not packed along a row (a channel or column slice, a broadcast): one packed copy.
        Packed.resize(size_t(row) * size_t(h));
        uint8_t *out = Packed.data();
        for (py::ssize_t y = 0; y < h; ++y)
          for (py::ssize_t x = 0; x < w; ++x)
            for (py::ssize_t k = 0; k < c; ++k)
              *out++ = data[y * s0 + x * s1 + k * s2];
        pixels = Packed.data(), stride = row;
      }
      r.R = T.process(facetrack::FrameView::packed(pixels, int(w), int(h), format, stride), at);
    });
    return r;
  }

  py::dict Masks() {
    // Copied out under the mutex, made numpy arrays after, with the GIL.
    struct Picture {
      int Width, Height, Channels;
      std::vector<uint8_t> Pixels;
    };
    std::vector<Picture> got;
    Quick([&] {
      auto plane = [&](const facetrack::MaskView &m) {
        Picture p{m.width, m.height, 1, std::vector<uint8_t>(size_t(m.width) * m.height)};
        for (int y = 0; y < m.height; ++y)
          for (int x = 0; x < m.width; ++x)
            p.Pixels[size_t(y) * m.width + x] = m.at(x, y) ? 255 : 0;
        got.push_back(std::move(p));
      };
      // Before the first frame there is no picture yet: a black one of the masks' size.
      const facetrack::MaskView size = T.motion_mask();
      auto image = [&](const facetrack::ImageView &v) {
        if (!v.data || v.width < 1 || v.height < 1) {
          got.push_back(
              {size.width, size.height, 3, std::vector<uint8_t>(size_t(size.width) * size.height * 3)});
          return;
        }
        Picture p{v.width, v.height, 3, std::vector<uint8_t>(size_t(v.width) * v.height * 3)};
        for (int y = 0; y < v.height; ++y)
          std::memcpy(p.Pixels.data() + size_t(y) * v.width * 3, v.data + v.stride * y, size_t(v.width) * 3);
        got.push_back(std::move(p));
      };
      plane(T.motion_mask()), plane(T.region_mask()), plane(T.edge_mask());
      image(T.contour()), image(T.overlay());
    });
    auto array = [](const Picture &p) {
      py::array_t<uint8_t> out = p.Channels == 1 ? py::array_t<uint8_t>({p.Height, p.Width})
                                                 : py::array_t<uint8_t>({p.Height, p.Width, p.Channels});
      if (!p.Pixels.empty()) std::memcpy(out.mutable_data(), p.Pixels.data(), p.Pixels.size());
      out.attr("flags").attr("writeable") = false;
      return out;
    };
    return py::dict("motion"_a = array(got[0]), "region"_a = array(got[1]), "edge"_a = array(got[2]),
                    "contour"_a = array(got[3]), "overlay"_a = array(got[4]));
  }

private:
  std::mutex M;
  facetrack::Tracker T;
  // Kept between calls so that a stream of sliced frames reuses the allocation. The tracker reads
  // it only during process(), so the next call may overwrite it.
  std::vector<uint8_t> Packed;
};

// Copies the pixels into an array Python owns, because the SourceFrame frees its own when read
// returns. The copy drops row padding and stays writable, unlike the arrays from masks().
py::array FrameArray(const facetrack::SourceFrame &f) {
  py::array_t<uint8_t> out({f.height, f.width, 3});
  for (int y = 0; y < f.height; ++y)
    std::memcpy(out.mutable_data(y, 0, 0), f.pixels.get() + f.stride * y, size_t(f.width) * 3);
  return out;
}

} // namespace

PYBIND11_MODULE(_facetrack, m) {
  m.doc() = "facetrack's native part; use the facetrack package.";
  // numpy's API is found once, here, under the import lock: found on first use, it imports
  // numpy inside a static's initialiser, which may give up the GIL to a second thread that
  // then waits on the static with the GIL held.
  py::detail::npy_api::get();
  m.attr("__version__") = facetrack::version();
  py::register_exception<facetrack::SourceError>(m, "SourceError", PyExc_OSError);

  const facetrack::Options d;
  m.def(
      "default_options", [d] { return OptionsDict(d); },
      "The options Tracker() holds when given none (radius: auto mode's own).");
  py::class_<PyResult>(m, "Result", "What the tracker reports for one frame.")
      .def_property_readonly(
          "frame", [](const PyResult &r) { return r.Get().frame; }, "Frame number, 0 first.")
      .def_property_readonly(
          "time", [](const PyResult &r) { return r.Get().time; }, "Stream time in seconds.")
      .def_property_readonly(
          "found", [](const PyResult &r) { return r.Get().found; }, "A face is reported.")
      .def_property_readonly(
          "x", [](const PyResult &r) { return r.Coord(r.Get().face.x); },
          "Face centre column in the frame's pixels, or None.")
      .def_property_readonly(
          "y", [](const PyResult &r) { return r.Coord(r.Get().face.y); },
          "Face centre row in the frame's pixels, or None.")
      .def_property_readonly(
          "radius", [](const PyResult &r) { return r.Coord(r.Get().face.radius); },
          "Face radius (half its height) in the frame's pixels, or None.")
      .def_property_readonly(
          "score", [](const PyResult &r) { return r.Get().score; }, "Ring score of the face (0 without).")
      .def_property_readonly(
          "confidence", [](const PyResult &r) { return r.Get().confidence; },
          "How face-like the best ellipse weighed was, 0..1.")
      .def_property_readonly(
          "state", [](const PyResult &r) { return facetrack::state_name(r.Get().state); },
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
      .def(py::pickle([](const PyResult &r) { return ResultState(r.Get()); }, &ResultOf));

  // Attribute options: parsed with the GIL, set under the tracker's mutex.
  auto option = [](auto parse, auto assign) {
    return [parse, assign](PyTracker &t, const py::object &v) {
      const auto value = parse(v);
      t.SetOptions([&](facetrack::Options &o) { assign(o, value); });
    };
  };
  py::class_<PyTracker>(m, "Tracker", "Finds and follows a face in frames given one at a time.")
      .def(py::init([](const py::object &mode, const py::object &minConfidence, const py::object &lostAfter,
                       const py::object &radius, const py::object &fit, const py::object &motion,
                       const py::object &gradient, const py::object &normR, const py::object &normG,
                       const py::object &verify, const py::object &faces, const py::kwargs &unknown) {
             py::dict given("mode"_a = mode, "min_confidence"_a = minConfidence, "lost_after"_a = lostAfter,
                            "radius"_a = radius, "fit"_a = fit, "motion_threshold"_a = motion,
                            "gradient_threshold"_a = gradient, "norm_r"_a = normR, "norm_g"_a = normG,
                            "verify"_a = verify, "faces"_a = faces);
             for (const auto &[key, value] : unknown)
               given[key] = value;
             return std::make_unique<PyTracker>(OptionsOf(given));
           }),
           py::kw_only(), py::arg("mode") = ModeName(d.mode), py::arg("min_confidence") = d.min_confidence,
           py::arg("lost_after") = d.lost_after, py::arg("radius") = py::none(),
           py::arg("fit") = FitName(d.fit), py::arg("motion_threshold") = d.motion_threshold,
           py::arg("gradient_threshold") = d.gradient_threshold, py::arg("norm_r") = RangeValue(d.norm_r),
           py::arg("norm_g") = RangeValue(d.norm_g), py::arg("verify") = d.verify,
           py::arg("faces") = FacesValue(d.faces))
      // Called by Tracker.process in __init__.py, which takes its arguments the Python way.
      .def("_process", &PyTracker::Process, py::arg("frame"), py::arg("time"), py::arg("order"))
      .def("masks", &PyTracker::Masks)
      .def("_search_first_frame",
           [](PyTracker &t, bool on) {
             t.SetOptions([on](facetrack::Options &o) { o.search_first_frame = on; });
           })
      // A tracker pickles as its options: the copy starts a new stream.
      .def(py::pickle([](PyTracker &t) { return OptionsDict(t.Options()); },
                      [](const py::dict &o) { return std::make_unique<PyTracker>(OptionsOf(o)); }))
      .def("reset", &PyTracker::Reset)
      .def("options", [](PyTracker &t) { return OptionsDict(t.Options()); })
      .def_property(
          "mode", [](PyTracker &t) { return ModeName(t.Options().mode); },
          option(ModeOf, [](facetrack::Options &o, facetrack::Mode v) { o.mode = v; }))
      .def_property(
          "min_confidence", [](PyTracker &t) { return t.Options().min_confidence; },
          option([](const py::object &v) { return RealOf("min_confidence", v); },
                 [](facetrack::Options &o, double v) { o.min_confidence = v; }))
      .def_property(
          "lost_after", [](PyTracker &t) { return t.Options().lost_after; },
          option([](const py::object &v) { return IntOf("lost_after", v); },
                 [](facetrack::Options &o, int v) { o.lost_after = v; }))
      .def_property(
          "radius", [](PyTracker &t) { return RangeValue(t.Options().radius); },
          option([](const py::object &v) { return RangeOf<int>("radius", v); },
                 [](facetrack::Options &o, facetrack::Range<int> v) { o.radius = v; }))
      .def_property(
          "fit", [](PyTracker &t) { return FitName(t.Options().fit); },
          option(FitOf, [](facetrack::Options &o, facetrack::Fit v) { o.fit = v; }))
      .def_property(
          "motion_threshold", [](PyTracker &t) { return t.Options().motion_threshold; },
          option([](const py::object &v) { return IntOf("motion_threshold", v); },
                 [](facetrack::Options &o, int v) { o.motion_threshold = v; }))
      .def_property(
          "gradient_threshold", [](PyTracker &t) { return t.Options().gradient_threshold; },
          option([](const py::object &v) { return IntOf("gradient_threshold", v); },
                 [](facetrack::Options &o, int v) { o.gradient_threshold = v; }))
      .def_property(
          "norm_r", [](PyTracker &t) { return RangeValue(t.Options().norm_r); },
          option([](const py::object &v) { return RangeOf<double>("norm_r", v); },
                 [](facetrack::Options &o, facetrack::Range<double> v) { o.norm_r = v; }))
      .def_property(
          "norm_g", [](PyTracker &t) { return RangeValue(t.Options().norm_g); },
          option([](const py::object &v) { return RangeOf<double>("norm_g", v); },
                 [](facetrack::Options &o, facetrack::Range<double> v) { o.norm_g = v; }))
      .def_property(
          "faces", [](PyTracker &t) { return FacesValue(t.Options().faces); },
          option(FacesOf, [](facetrack::Options &o, int v) { o.faces = v; }))
      .def_property(
          "verify", [](PyTracker &t) { return t.Options().verify; },
          option([](const py::object &v) { return BoolOf("verify", v); },
                 [](facetrack::Options &o, bool v) { o.verify = v; }));

  // A source's frames as numpy arrays; track() in __init__.py runs them through a Tracker.
  py::class_<facetrack::Source>(m, "_Source")
      .def(py::init([](const py::object &text, const py::object &fit, const py::object &stallTimeout) {
             facetrack::SourceOptions o;
             o.fit = FitOf(fit);
             o.stall_timeout_s = IntOf("stall_timeout", stallTimeout);
             if (o.stall_timeout_s < 1 || o.stall_timeout_s > 86400)
               BadValue("stall_timeout", "must lie between 1 and 86400 (seconds)", stallTimeout);
             const std::string source = TextOf("source", "a string", text);
             // Opening may wait (a FIFO for its writer): other threads run, and Ctrl-C stops it.
             std::unique_ptr<facetrack::Source> made;
             bool interrupted = false;
             try {
               WithoutGil unlocked;
               made = std::make_unique<facetrack::Source>(source, o, [&] {
                 interrupted = !unlocked.SignalsQuiet();
                 return !interrupted;
               });
             } catch (const facetrack::SourceError &) {
               if (!interrupted) throw;
             }
             if (interrupted) throw py::error_already_set();
             return made;
           }),
           py::arg("source"), py::arg("fit"), py::arg("stall_timeout"))
      .def("read",
           [](facetrack::Source &s) -> py::object {
             Made(s, "_Source");
             facetrack::SourceFrame f;
             bool ok, interrupted = false;
             {
               WithoutGil unlocked;
               // A frame that comes at once pays nothing; a wait listens for Ctrl-C.
               const auto start = std::chrono::steady_clock::now();
               ok = s.read(f, [&] {
                 if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(100)) return true;
                 interrupted = !unlocked.SignalsQuiet();
                 return !interrupted;
               });
             }
             if (interrupted) throw py::error_already_set();
             if (!ok) return py::none();
             return py::make_tuple(FrameArray(f), f.time);
           })
      .def_property_readonly("error", [](facetrack::Source &s) { return Made(s, "_Source").error(); })
      .def_property_readonly("lost", [](facetrack::Source &s) { return Made(s, "_Source").lost(); })
      .def_property_readonly("still", [](facetrack::Source &s) { return Made(s, "_Source").still(); })
      .def_property_readonly("frame_rate",
                             [](facetrack::Source &s) { return Made(s, "_Source").frame_rate(); });
}
