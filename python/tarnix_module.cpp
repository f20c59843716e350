// tarnix._tarnix, the compiled part of the Python module tarnix (python/tarnix/__init__.py is its face):
// tarnix::Correct on NumPy arrays, the instrument, the scans of a diffractometer file and the correction
// of one file as the command line makes it.
//
// Errors: the binding's own checks of the arguments, made before any work, raise ValueError (TypeError for
// an argument of the wrong kind). What the library refuses while it corrects or reads raises tarnix.Error,
// with the message the command line prints. tarnix.Error derives from RuntimeError, as tarnix::Error
// derives from std::runtime_error: besides input that cannot be corrected it covers files that cannot be
// read and memory that cannot be had, which are not ValueErrors.
//
// Every call that corrects or reads lets go of the GIL while it works, so Python threads correct in
// parallel; tarnix::Correct shares the machine's cores among the corrections of the process.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "datafiles/diffractometer_files.h"
#include "datafiles/file_handle.h"
#include "datafiles/instrument_file.h"
#include "datafiles/lines_file.h"
#include "datafiles/spectrum_file.h"
#include "datafiles/standard_file.h"
#include "datafiles/load_instrument.h"
#include "datafiles/number_text.h"
#include "datafiles/pattern_file_job.h"
#include "datafiles/scan_instrument.h"
#include "datafiles/scan_result_file.h"
#include "deconvolution/instrument_parameters.h"
#include "instrument/anode_presets.h"
#include "numeric/parallel.h"
#include "tarnix/tarnix.h"

namespace py = pybind11;

namespace tarnix {
namespace {

// ---------------------------------------------------------------------------------------------------------
// The instrument

// An instrument and where it came from.
struct PyInstrument {
  Instrument values;
  // Property setters append ", changed in Python" to it once; tarnix.calibrate replaces it with a
  // sentence naming the scan, the standard and the wavelength used.
  std::string source = "the built-in defaults";  // what a result file's header records
  // Set from the loaded file by FilesInstrument and from_file; Options passes it on as the
  // instrument's name in messages.
  std::string file = "tarnix.Instrument";        // what messages name as the instrument's file
  // from_file appends the built-in-value warnings it issues here too, so .warnings holds what
  // reading and checking the file reported.
  std::vector<std::string> warnings;             // what reading its file doubted
  // Where each value came from, in line order, as a result file's header says it: "built-in", the
  // instrument file, "--anode Cu", what of a scan's file stated it, or "set in Python".
  std::vector<std::string> sources = std::vector<std::string>(11, "built-in");
  // Set for the instrument the command line takes for its files (FilesInstrument): what each scan's file
  // states then takes the place of the built-in values, as there.
  std::optional<LoadedInstrument> loaded;
  // For an instrument tarnix.calibrate fitted: the fitted values with their errors and correlations.
  std::optional<Calibration> calibration;
};

// One line of an instrument file. Its Python name is the property's name and the key of sources,
// as_dict and FIELDS. The member pointer lets one loop read and write any of the eleven values.
struct Field {
  const char* name;
  double Instrument::*member;
  const char* doc;
};

// The eleven values, in the order of the lines of an instrument file.
const Field kFields[11] = {
    {"kalpha1_width", &Instrument::kalpha1_width,
     "Line 1: Lorentzian half-width of K-alpha-1 over its wavelength."},
    {"kalpha2_fraction", &Instrument::kalpha2_fraction,
     "Line 2: I(K-alpha-2) / (I(K-alpha-1) + I(K-alpha-2)), in [0, 1)."},
    {"kalpha2_shift", &Instrument::kalpha2_shift, "Line 3: lambda(K-alpha-2) / lambda(K-alpha-1) - 1."},
    {"kalpha2_extra_width", &Instrument::kalpha2_extra_width,
     "Line 4: how much broader K-alpha-2 is, relative."},
    {"axial_divergence", &Instrument::axial_divergence, "Line 5: axial divergence, degrees."},
    {"equatorial_angle", &Instrument::equatorial_angle, "Line 6: the divergence slit's opening, degrees."},
    {"gonio_radius", &Instrument::gonio_radius, "Line 7: goniometer radius (the unit of the lengths)."},
    {"source_width", &Instrument::source_width, "Line 8: width of the source, in the radius' unit."},
    {"receiving_slit_width", &Instrument::receiving_slit_width,
     "Line 9: width of the receiving slit, in the radius' unit."},
    {"sample_width", &Instrument::sample_width, "Line 10: width of the sample, in the radius' unit."},
    {"penetration_depth", &Instrument::penetration_depth, "Line 11: 1/mu, in the radius' unit."},
};

std::string Repr(double value) { return py::repr(py::float_(value)).cast<std::string>(); }

// ---------------------------------------------------------------------------------------------------------
// Warnings and arrays

// tarnix.Error and tarnix.TarnixWarning (the category of the library's warnings). The module holds them;
// these references live as long as the process, so that nothing is released after the interpreter ends.
PyObject* g_error = nullptr;
// The common base of the four category classes. Warn issues instances of the subclasses only, so a
// filter on this class catches every warning of the library.
PyObject* g_warning = nullptr;
// The subclasses of tarnix.TarnixWarning, one per WarningCategory in its order.
PyObject* g_category_warning[4] = {nullptr, nullptr, nullptr, nullptr};

// A module's attribute, looked up once for the life of the process.
const py::object& Attribute(const char* module, const char* name) {
  // The object is allocated and never freed, so no destructor drops a Python reference at process
  // exit after the interpreter has ended. Callers that keep the result in a function-local static
  // import the module only once.
  return *new py::object(py::module_::import(module).attr(name));
}

// A message as Python text: bytes that are not UTF-8 (a file name, a line of a file) become U+FFFD, so
// that reading a message never raises.
py::str Text(const std::string& text) {
  // The "replace" handler turns each invalid UTF-8 sequence into U+FFFD, so a null result comes
  // only from a failure such as a lack of memory. That failure leaves a Python error set, which
  // error_already_set carries up.
  PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (decoded == nullptr) throw py::error_already_set();
  // reinterpret_steal takes over the new reference that PyUnicode_DecodeUTF8 returned, so the str
  // is released exactly once, when the py::str goes.
  return py::reinterpret_steal<py::str>(decoded);
}

py::list Texts(const std::vector<std::string>& texts) {
  py::list list;
  for (const std::string& text : texts) list.append(Text(text));
  return list;
}

// A path as Python's os functions give it back (os.fsdecode): a name that is not UTF-8 keeps its bytes
// as surrogate escapes, so that it opens the same file.
py::str PathStr(const std::string& path) {
  // os.fsdecode decodes with the filesystem encoding and the surrogateescape handler. PathText's
  // os.fsencode undoes it, so a path handed to Python and back keeps its bytes.
  static const py::object& fsdecode = Attribute("os", "fsdecode");
  return fsdecode(py::bytes(path));
}

py::list PathStrs(const std::vector<std::string>& paths) {
  py::list list;
  for (const std::string& path : paths) list.append(PathStr(path));
  return list;
}

// A number argument; TypeError naming it for anything that is not a real number.
double Number(const py::handle& value, const std::string& name) {
  // Python floats and ints pass at once. Other types pass only when registered as numbers.Real,
  // such as fractions.Fraction, so a str such as "1.5" raises TypeError instead of being parsed.
  if (!PyFloat_Check(value.ptr()) && !PyLong_Check(value.ptr()) &&
      !py::isinstance(value, Attribute("numbers", "Real"))) {
    throw py::type_error(name + " must be a number, not " + py::repr(value).cast<std::string>() + ".");
  }
  // Calls Python's float() on the object, which goes through __float__ for a Real that is not a
  // float; Fraction(1, 4) gives 0.25.
  return py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>();
}

// A text argument, or None; TypeError naming it for anything else.
std::string OptionalText(const py::handle& value, const char* name) {
  // None and an empty str both give the empty string, so the callers cannot tell the two apart.
  if (value.is_none()) return "";
  if (!py::isinstance<py::str>(value)) {
    throw py::type_error(std::string(name) + " must be a str or None, not " +
                         py::repr(value).cast<std::string>() + ".");
  }
  return value.cast<std::string>();
}

std::string InstrumentRepr(const PyInstrument& instrument) {
  std::string text = "tarnix.Instrument(";
  for (const Field& field : kFields) {
    // Compares member pointers with the first field's, so that only the first value goes without a
    // leading ", ".
    if (field.member != kFields[0].member) text += ", ";
    text += std::string(field.name) + "=" + Repr(instrument.values.*field.member);
  }
  // The source follows as a Python comment, so the text before it evaluates back to an Instrument
  // with these eleven values. Named values and the spectrum are not part of the repr.
  return text + ")  # " + instrument.source;
}

// Issues each warning at the caller's line (stacklevel 2: at the line that called the Python function
// that called the binding), as an instance of its category's class that carries its code. A filter that
// turns warnings into errors raises here.
void Warn(const std::vector<Warning>& warnings, int stacklevel = 1) {
  // Looked up once. warnings.warn is called through Python, so the module's filters and registries
  // apply as to any Python warning.
  static const py::object& warn = Attribute("warnings", "warn");
  for (const Warning& warning : warnings) {
    // The category's class is called with the message to make a warning instance. It is indexed by
    // the category's integer value, the index the module's init fills for each of the four
    // categories.
    const py::object made =
        py::reinterpret_borrow<py::object>(g_category_warning[static_cast<int>(warning.category)])(Text(warning.text));
    // .code lets a caller tell warnings apart without reading their text; a Report keeps the same
    // codes in warning_codes, in the same order.
    made.attr("code") = warning.code;
    // With an instance as the message, warnings.warn takes the category from the instance and
    // ignores the None. If a filter turns the warning into an error, the raise leaves the loop,
    // and the warnings after it are not issued.
    warn(made, py::none(), stacklevel);
  }
}

// Sentences of one kind, each with the same code and category.
std::vector<Warning> Kinds(const std::vector<std::string>& texts, const char* code, WarningCategory category) {
  // Each text gets the same code and category, in the given order, so a list of texts and its
  // warnings stay index for index.
  std::vector<Warning> warnings;
  for (const std::string& text : texts) warnings.push_back({code, category, text});
  return warnings;
}

// A NumPy array that owns `values`, without copying them.
py::array_t<double> ToArray(std::vector<double>&& values) {
  // The vector moves to the heap so its buffer no longer belongs to the caller's variable. The
  // capsule deletes it when NumPy drops the array's last reference.
  auto* owned = new std::vector<double>(std::move(values));
  const py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<double>*>(p); });
  // With the capsule as its base, the array points at the vector's data instead of copying it. An
  // empty vector gives an array of length 0.
  return py::array_t<double>(static_cast<py::ssize_t>(owned->size()), owned->data(), owner);
}

py::object ToArrayOrNone(std::vector<double>&& values) {
  // An empty vector is how the C++ side marks a missing array, such as a scan without a third
  // column or a correction without a resolution, so Python sees None rather than an empty array.
  if (values.empty()) return py::none();
  return ToArray(std::move(values));
}

// The numbers of a one-dimensional array-like `values` (anything numpy.asarray takes).
std::vector<double> ToVector(const py::handle& values, const char* name) {
  // None is refused here by name; numpy.asarray with a float64 dtype would convert it instead of
  // raising.
  if (values.is_none()) throw py::type_error(std::string(name) + " must be an array of numbers, not None.");
  static const py::object& as_array = Attribute("numpy", "asarray");
  // dtype float64 converts ints, lists and other array-likes. Values that cannot become float64
  // raise NumPy's own error.
  const py::array array = as_array(values, py::arg("dtype") = "float64");
  // A scalar (0-d) and a table both fail. For a 3 by 2 table the message reads "not one of shape
  // (3, 2)", and for a scalar "not one of shape ()".
  if (array.ndim() != 1) {
    std::string shape;
    for (py::ssize_t d = 0; d < array.ndim(); ++d) shape += (d ? ", " : "") + std::to_string(array.shape(d));
    throw py::value_error(std::string(name) + " must be a one-dimensional array, not one of shape (" + shape +
                          ").");
  }
  // forcecast with c_style yields a contiguous float64 array (a view or a copy), so a strided
  // slice such as a[::2] yields its own elements. The numbers are then copied into the vector, so
  // later changes to the Python array do not reach the library.
  const auto contiguous = array.cast<py::array_t<double, py::array::c_style | py::array::forcecast>>();
  return std::vector<double>(contiguous.data(), contiguous.data() + contiguous.size());
}

// The instrument argument of a call, which a Python user may leave out or confuse with a preset's name.
const PyInstrument& InstrumentArgument(const py::object& instrument) {
  // The same help text serves both errors: an instrument left out, and something else given, such
  // as the string "Cu".
  const char* how =
      "tarnix.Instrument.from_file(path), tarnix.Instrument.preset(\"Cu\") or tarnix.Instrument()";
  if (instrument.is_none()) throw py::type_error(std::string("Give the instrument: instrument=") + how + ".");
  if (!py::isinstance<PyInstrument>(instrument)) {
    throw py::type_error(std::string("instrument must be a tarnix.Instrument (") + how + "), not " +
                         py::repr(instrument).cast<std::string>() + ".");
  }
  // The reference points into the C++ object that the Python Instrument holds. It stays valid as
  // long as the caller keeps the argument alive.
  return instrument.cast<const PyInstrument&>();
}

// What is wrong with the arrays of `pattern`, naming the first bad point; empty when nothing is. The
// checks are those the library makes, said in the terms of the arrays: equal lengths, finite numbers,
// angles strictly between 0 and 180 degrees that increase strictly (or decrease strictly, a scan from
// high angles to low), standard errors above 0.
std::string PatternProblem(const Pattern& pattern) {
  // The lengths are compared first, so the point loop below may index intensity, and sigma when
  // given, at every i below n.
  const std::size_t n = pattern.angle.size();
  const auto count = [](std::size_t k) { return std::to_string(k) + (k == 1 ? " value" : " values"); };
  if (pattern.intensity.size() != n) {
    return "two_theta holds " + count(n) + " but intensity holds " +
           std::to_string(pattern.intensity.size()) + "; give one intensity per angle.";
  }
  if (!pattern.sigma.empty() && pattern.sigma.size() != n) {
    return "sigma holds " + count(pattern.sigma.size()) + " but two_theta holds " + std::to_string(n) +
           "; give one standard error per point, or none.";
  }
  // The direction comes from the two ends. A pattern whose last angle is below its first must
  // decrease at every step; any other must increase. For 10, 20, 15 the ends give "increasing" (10
  // < 15), so index 2 fails: 15 does not lie above 20.
  const bool descending = n >= 2 && pattern.angle.front() > pattern.angle.back();
  // The texts are made only for the point that fails: made for every point, they cost more than the
  // copying of the arrays.
  const auto at = [](const char* array, std::size_t i) {
    return std::string(array) + "[" + std::to_string(i) + "]";
  };
  const auto where = [&](const char* array, std::size_t i, double value) {
    return at(array, i) + " (at " + ShortestText(pattern.angle[i]) + " degrees 2-theta) is " +
           ShortestText(value);
  };
  // The checks run point by point, in the order angle, intensity, sigma, and the first failure is
  // returned. Only one point is named, and a later bad point is found only once the earlier one is
  // corrected.
  for (std::size_t i = 0; i < n; ++i) {
    const double angle = pattern.angle[i];
    if (!std::isfinite(angle))
      return at("two_theta", i) + " is " + ShortestText(angle) + "; every angle must be a finite number.";
    // A NaN or infinite angle has already returned above, so this test meets only finite values
    // and refuses 0, 180 and anything outside them.
    if (!(angle > 0.0 && angle < 180.0)) {
      return at("two_theta", i) + " is " + ShortestText(angle) +
             "; the angles must lie strictly between 0 and 180 degrees 2-theta.";
    }
    // i > 0 skips the first point. Two equal neighbours fail in either direction, so a repeated
    // angle is refused.
    if (i > 0 && !(descending ? angle < pattern.angle[i - 1] : angle > pattern.angle[i - 1])) {
      return at("two_theta", i) + " (" + ShortestText(angle) + ") does not lie " +
             (descending ? "below " : "above ") + at("two_theta", i - 1) + " (" +
             ShortestText(pattern.angle[i - 1]) +
             "); the angles must increase strictly along the pattern, or decrease strictly.";
    }
    if (!std::isfinite(pattern.intensity[i]))
      return where("intensity", i, pattern.intensity[i]) + "; every intensity must be a finite number.";
    // An empty sigma means the errors are left to the library, so the two sigma checks are skipped
    // at every point.
    if (pattern.sigma.empty()) continue;
    if (!std::isfinite(pattern.sigma[i]))
      return where("sigma", i, pattern.sigma[i]) + "; every standard error must be a finite number.";
    // Zero and negative errors are refused here; NaN and infinities have failed the test above.
    if (!(pattern.sigma[i] > 0.0)) {
      return where("sigma", i, pattern.sigma[i]) +
             "; a standard error must be positive (give sigma=None to take the square root of the counts).";
    }
  }
  return "";
}

// ---------------------------------------------------------------------------------------------------------
// Options

// The set of aberrations named in `stages` (None: all of them).
unsigned Aberrations(const py::object& stages) {
  // None selects every aberration. An empty list selects none and passes, with the set still 0.
  if (stages.is_none()) return kAllAberrations;
  // bytes is iterable but yields ints, so it is refused with the same TypeError as a non-iterable.
  if (!py::isinstance<py::iterable>(stages) || py::isinstance<py::bytes>(stages)) {
    throw py::type_error("stages must be a list of stage names, or None for all of them.");
  }
  // A single str is wrapped in a one-element list, so stages="name" names one stage rather than
  // its characters. Any other iterable is read once into a list.
  const py::list names =
      py::isinstance<py::str>(stages) ? py::list(py::make_tuple(stages)) : py::list(stages);
  unsigned set = 0;
  // Names are ORed into the set, so a name given twice changes nothing.
  for (const py::handle& item : names) {
    if (!py::isinstance<py::str>(item)) {
      throw py::type_error("stages must be a list of stage names, not hold " +
                           py::repr(item).cast<std::string>() + ".");
    }
    const std::string name = item.cast<std::string>();
    std::string known;
    bool found = false;
    const std::vector<AberrationName>& all = AberrationNames();
    // While it matches a name, each pass also builds the list of known names for the error
    // message, joined as "a, b and c"; with two names it reads "a and b".
    for (std::size_t k = 0; k < all.size(); ++k) {
      if (name == all[k].name) {
        set |= all[k].aberration;
        found = true;
      }
      known += std::string(k == 0 ? "" : k + 1 == all.size() ? " and " : ", ") + all[k].name;
    }
    if (!found) throw py::value_error("There is no stage '" + name + "': the stages are " + known + ".");
  }
  return set;
}

// The optional range of 2-theta: None leaves no range in the options.
std::optional<AngleRange> Range(const py::object& range) {
  if (range.is_none()) return std::nullopt;
  const char* what = "range must be a pair (low, high) of angles 2-theta in degrees, or None.";
  // A str has a length and indexes, so it is excluded explicitly. Any other sequence of exactly
  // two items goes on to Number, which raises TypeError naming range[0] or range[1].
  if (!py::isinstance<py::sequence>(range) || py::isinstance<py::str>(range) || py::len(range) != 2) {
    throw py::type_error(what);
  }
  const py::sequence pair(range);
  AngleRange r{Number(pair[0], "range[0]"), Number(pair[1], "range[1]")};
  // As the command line's --range: two finite angles, the lower first and below the higher.
  if (!std::isfinite(r.low) || !std::isfinite(r.high) || !(r.low < r.high)) {
    throw py::value_error("range is (" + ShortestText(r.low) + ", " + ShortestText(r.high) +
                          "); give two finite angles, the lower first.");
  }
  return r;
}

// The options of a correction as the command line would set them, with the arguments checked; the
// instrument file is what messages name (tarnix.Instrument for none).
CorrectionOptions Options(const std::string& instrument_file, const std::string& method, double noise_scale,
                          const py::object& stages, const py::object& range, double counting_time) {
  // The checks run in the order method, noise scale, stages, range, counting time, and the first
  // bad argument raises. A call with several mistakes therefore names only the earliest.
  CorrectionOptions options;
  try {
    // MethodNamed reports an unknown name as a tarnix::Error. It is raised again as ValueError
    // because a wrong name fails the binding's own check of the arguments.
    options.method = MethodNamed(method);
  } catch (const Error& e) {
    throw py::value_error(e.what());
  }
  // Written so that NaN fails: !(NaN > 0) is true. Infinity fails the isfinite test.
  if (!(noise_scale > 0.0) || !std::isfinite(noise_scale)) {
    throw py::value_error("The noise scale must be a positive number, not " + ShortestText(noise_scale) +
                          ".");
  }
  options.noise_scale = noise_scale;
  // The Python front end. PyCorrectFile overwrites this with the command line's, so that its
  // result files are the command line's byte for byte.
  options.front_end = FrontEnd::kPython;
  options.aberrations = Aberrations(stages);
  options.range = Range(range);
  // Zero is allowed and means the intensities are counts. Negative, NaN and infinite times are
  // refused.
  if (!(counting_time >= 0.0) || !std::isfinite(counting_time)) {
    throw py::value_error(
        "counting_time is " + ShortestText(counting_time) +
        "; give the seconds per point of intensities in counts per second, or 0 for counts.");
  }
  options.counting_time = counting_time;
  // _check_options passes an empty name, since it only validates and no message names an
  // instrument.
  options.instrument_name = instrument_file;
  return options;
}

// A path's bytes, as the command line takes them: a str (a name that is not UTF-8 as os.listdir gives it,
// with surrogate escapes), bytes or an os.PathLike of either. TypeError for anything else.
std::string PathText(const py::handle& path) {
  // os.fsencode accepts str, bytes and os.PathLike and raises TypeError for anything else. Its
  // bytes are used unchanged, so a str with surrogate escapes from os.listdir reaches the same
  // file.
  static const py::object& fsencode = Attribute("os", "fsencode");
  return fsencode(path).cast<py::bytes>().cast<std::string>();
}

// ---------------------------------------------------------------------------------------------------------
// Pickling

// The version of the states the module's types pickle to, their first element: a state of another version
// (from another release of the module) is refused rather than read wrong.
constexpr int kStateVersion = 3;

// The elements of a pickled state after its version, checked to be of this version and of `size`.
py::tuple StateOf(const py::tuple& state, const char* type, std::size_t size) {
  // The version must be an int, not a bool, equal to 3. An empty state fails here before any index
  // is taken. The comparison is made in Python, so even a huge int compares without overflow.
  if (state.size() == 0 || !py::isinstance<py::int_>(state[0]) || py::isinstance<py::bool_>(state[0]) ||
      !py::int_(kStateVersion).equal(state[0])) {
    throw py::value_error(std::string("This pickled tarnix.") + type +
                          " comes from another version of tarnix; load it with the version that wrote it.");
  }
  // A Report state holds the version and six fields, seven elements in all. A state of eight
  // elements gives "it holds 7 fields, not 6".
  if (state.size() != size + 1) {
    throw py::value_error(std::string("A pickled tarnix.") + type + " is damaged: it holds " +
                          std::to_string(state.size() - 1) + " fields, not " + std::to_string(size) + ".");
  }
  // The slice drops the version, so callers index their fields from 0.
  return py::tuple(state[py::slice(1, static_cast<py::ssize_t>(size) + 1, 1)]);
}

// A pickled array of doubles, or None where `optional`.
py::object StateArray(const py::handle& value, const char* name, bool optional = false) {
  // ToVector copies the numbers into a new array owned by the unpickled object. A value that is
  // not a one-dimensional array of numbers raises there, and Unpickled reports it as damage.
  if (optional && value.is_none()) return py::none();
  return ToArray(ToVector(value, name));
}

// The state of a pickle is data from outside: every element is checked to be of its type (and range)
// before it is used, and a state that is not is refused whole with ValueError, "A pickled tarnix.X is
// damaged: <what>.", rather than read past an array's end later.
[[noreturn]] void Damaged(const char* type, const std::string& what) {
  // Every damage message starts with "A pickled tarnix.", the prefix Unpickled looks for to pass
  // its own messages on unchanged.
  throw py::value_error(std::string("A pickled tarnix.") + type + " is damaged: " + what + ".");
}

// Reads a state with `read`; a cast or a check of the arguments that fails on the way is the state's damage.
template <typename Read>
auto Unpickled(const char* type, Read&& read) {
  // The type returned is deduced from read, so each unpickler returns its own object through here.
  try {
    return read();
  } catch (const py::cast_error& e) {
    Damaged(type, e.what());
  } catch (const py::builtin_exception& e) {
    // value_error and type_error are builtin_exceptions. A Damaged message, already in its final
    // form, passes on unchanged, so it is not wrapped twice. Any other check, such as ToVector's
    // or ModelNamed's, becomes the damage's description.
    if (std::string(e.what()).rfind("A pickled tarnix.", 0) == 0) throw;
    Damaged(type, e.what());
  } catch (py::error_already_set& e) {
    // Only the errors a malformed state can cause are turned into damage. MemoryError,
    // KeyboardInterrupt and others propagate as they are.
    if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError) && !e.matches(PyExc_KeyError) &&
        !e.matches(PyExc_IndexError))
      throw;
    Damaged(type, py::str(e.value()).cast<std::string>());
  }
}

// An element of a state that must be of Python's type T (a bool is no int there, an int no float).
template <typename T>
void Require(const py::handle& value, const char* type, const char* what) {
  // pybind11's isinstance<T> is Python's isinstance, under which a bool is an int. The two special
  // cases make an int field refuse True and a float field accept 2 but not True.
  bool fits = py::isinstance<T>(value);
  if constexpr (std::is_same_v<T, py::int_>) fits = fits && !py::isinstance<py::bool_>(value);
  if constexpr (std::is_same_v<T, py::float_>) fits = fits || (PyLong_Check(value.ptr()) && !py::isinstance<py::bool_>(value));
  if (!fits) Damaged(type, std::string(what) + " is " + py::repr(value).cast<std::string>());
}

double StateNumber(const py::handle& value, const char* type, const char* what, bool finite) {
  Require<py::float_>(value, type, what);
  // An int passes Require<py::float_>, and the cast converts it: 2 becomes 2.0.
  const double number = value.cast<double>();
  // finite is false for numbers a user may set to anything in Python: instrument values, spectrum
  // components and the plain analysis's numbers.
  if (finite && !std::isfinite(number)) Damaged(type, std::string(what) + " is " + ShortestText(number));
  return number;
}

long long StateInteger(const py::handle& value, const char* type, const char* what, long long low, long long high) {
  Require<py::int_>(value, type, what);
  // An int beyond long long fails the cast, which Unpickled reports as damage. The bounds are
  // inclusive, so a stage number from 1 to 5 passes.
  const long long number = value.cast<long long>();
  if (number < low || number > high) Damaged(type, std::string(what) + " is " + std::to_string(number));
  return number;
}

bool StateBool(const py::handle& value, const char* type, const char* what) {
  Require<py::bool_>(value, type, what);
  return value.cast<bool>();
}

std::string StateText(const py::handle& value, const char* type, const char* what) {
  Require<py::str>(value, type, what);
  return value.cast<std::string>();
}

std::vector<std::string> StateTexts(const py::handle& value, const char* type, const char* what) {
  // Only a list is taken, not a tuple, matching how the pickles write their texts; each element
  // must be a str.
  Require<py::list>(value, type, what);
  std::vector<std::string> texts;
  for (const py::handle& text : value) texts.push_back(StateText(text, type, what));
  return texts;
}

// A tuple (or, where a state holds one, a list) of `size` elements.
py::sequence StateSequence(const py::handle& value, const char* type, const char* what, std::size_t size) {
  // Either a tuple or a list passes, but its size must match exactly, such as three resolutions
  // for a StageReport.
  if (!py::isinstance<py::tuple>(value) && !py::isinstance<py::list>(value))
    Damaged(type, std::string(what) + " is " + py::repr(value).cast<std::string>());
  const py::sequence sequence = py::reinterpret_borrow<py::sequence>(value);
  if (sequence.size() != size)
    Damaged(type, std::string(what) + " holds " + std::to_string(sequence.size()) + " elements, not " +
                      std::to_string(size));
  return sequence;
}

// ---------------------------------------------------------------------------------------------------------
// Results

struct PyReport {
  // The library's Report in a class of its own, so a Correction's report attribute is a
  // tarnix.Report with its own pickle.
  Report report;
};

// A corrected pattern, its arrays NumPy's.
struct PyCorrection {
  // Held as Python objects, so every access returns the same arrays and pickling stores them. They
  // are ordinary NumPy arrays that Python code can change in place, which is why Arrays checks
  // them again at each use.
  py::object two_theta, intensity, sigma, resolution;
  // A tarnix.Report object, holding a PyReport; callers cast it back to read the report.
  py::object report;
  // The method's name as MethodName gives it. The pickle accepts only the filtered and the classic
  // names.
  std::string method;
};

// What is wrong with the arrays of a result, naming the first bad point; empty when nothing is. A result
// holds one value of each array per angle, its angles finite in (0, 180) and strictly in order, its
// intensities finite, its errors finite and not negative, a stated resolution finite and not negative.
std::string CorrectionProblem(const tarnix::Correction& c) {
  // Unlike PatternProblem, sigma is required here with one value per angle; only resolution may be
  // empty.
  const std::size_t n = c.angle.size();
  const auto count = [n](const char* array, std::size_t k) {
    return std::string(array) + " holds " + std::to_string(k) + " values for " + std::to_string(n) + " angles";
  };
  if (c.intensity.size() != n) return count("intensity", c.intensity.size());
  if (c.sigma.size() != n) return count("sigma", c.sigma.size());
  if (!c.resolution.empty() && c.resolution.size() != n) return count("resolution", c.resolution.size());
  // The direction is taken from the two ends, as in PatternProblem.
  const bool descending = n >= 2 && c.angle.front() > c.angle.back();
  const auto at = [](const char* array, std::size_t i, double value) {
    return std::string(array) + "[" + std::to_string(i) + "] is " + ShortestText(value);
  };
  for (std::size_t i = 0; i < n; ++i) {
    // The negated test also catches NaN and infinite angles, so they need no separate finiteness
    // test.
    if (!(c.angle[i] > 0 && c.angle[i] < 180)) return at("two_theta", i, c.angle[i]);
    if (i > 0 && !(descending ? c.angle[i] < c.angle[i - 1] : c.angle[i] > c.angle[i - 1]))
      return at("two_theta", i, c.angle[i]) + ", out of order";
    if (!std::isfinite(c.intensity[i])) return at("intensity", i, c.intensity[i]);
    // Zero errors are allowed in a result, unlike the input sigma that PatternProblem checks.
    if (!(c.sigma[i] >= 0 && std::isfinite(c.sigma[i]))) return at("sigma", i, c.sigma[i]);
    if (!c.resolution.empty() && !(c.resolution[i] >= 0 && std::isfinite(c.resolution[i])))
      return at("resolution", i, c.resolution[i]);
  }
  return "";
}

// The arrays of a result, as the library's Correction holds them, and what is wrong with them (empty:
// nothing).
std::pair<tarnix::Correction, std::string> CheckedArrays(const PyCorrection& c) {
  // The arrays are converted in the order two_theta, intensity, sigma, resolution. A TypeError or
  // ValueError from ToVector raises before the consistency check runs.
  tarnix::Correction arrays;
  arrays.angle = ToVector(c.two_theta, "two_theta");
  arrays.intensity = ToVector(c.intensity, "intensity");
  arrays.sigma = ToVector(c.sigma, "sigma");
  if (!c.resolution.is_none()) arrays.resolution = ToVector(c.resolution, "resolution");
  std::string problem = CorrectionProblem(arrays);
  return {std::move(arrays), std::move(problem)};
}

// The arrays of a result for the calls that read them point by point (writing, the lines, the stated
// response). ValueError when they are not one value per angle.
tarnix::Correction Arrays(const PyCorrection& c) {
  // Each call converts and checks all the arrays again, so resolution_at and response copy the
  // whole pattern every time they are called.
  auto [arrays, problem] = CheckedArrays(c);
  // For an intensity of 99 values against 100 angles, this raises "The correction's intensity
  // holds 99 values for 100 angles."
  if (!problem.empty()) throw py::value_error("The correction's " + problem + ".");
  return std::move(arrays);
}

// One scan read from a file: its arrays as NumPy objects, with sigma None when the file gave no
// errors, together with the header and the name that PyCorrect and PyCalibrate need.
struct PyScan {
  py::object two_theta, intensity, sigma;
  ScanHeader header;  // what the scan's file states about its measurement
  std::string name;   // the scan as messages name it: its file's path, "PATH (scan k)" of a file of several
};

struct PyFileOutcome {
  // The file's path as bytes. Every read turns it back into Python text with os.fsdecode.
  std::string path;
  FileOutcome outcome;
  // The method the options named; __str__, as_dict and the method property report it.
  Method method = Method::kFiltered;
};

// Exactly nine keys, the count and names that OutcomeFromDict requires back.
py::dict OutcomeDict(const PyFileOutcome& o) {
  py::dict d;
  d["path"] = PathStr(o.path);
  d["corrected"] = o.outcome.corrected;
  d["outputs"] = PathStrs(o.outcome.outputs);
  d["warnings"] = Texts(o.outcome.warnings);
  // error is None exactly when the file was corrected.
  d["error"] = o.outcome.corrected ? py::object(py::none()) : py::object(Text(o.outcome.error));
  d["scans"] = o.outcome.scans;
  d["points"] = o.outcome.points;
  d["seconds"] = o.outcome.seconds;
  d["method"] = MethodName(o.method);
  return d;
}

// Each key is looked up with d[...], so a missing key raises KeyError, which Unpickled reports as
// damage.
PyFileOutcome OutcomeFromDict(const py::handle& state) {
  return Unpickled("FileOutcome", [&] {
    const char* type = "FileOutcome";
    Require<py::dict>(state, type, "its state");
    const py::dict d = py::reinterpret_borrow<py::dict>(state);
    // Together with the nine lookups, this means exactly the nine known keys are present; an extra
    // key or a renamed one is refused.
    if (d.size() != 9) Damaged(type, "it holds " + std::to_string(d.size()) + " fields, not 9");
    PyFileOutcome o;
    // PathText turns the str that os.fsdecode wrote back into the path's bytes. A value that is no
    // path raises TypeError, reported as damage.
    o.path = PathText(d["path"]);
    o.outcome.corrected = StateBool(d["corrected"], type, "corrected");
    Require<py::list>(d["outputs"], type, "outputs");
    for (const py::handle& output : d["outputs"]) o.outcome.outputs.push_back(PathText(output));
    o.outcome.warnings = StateTexts(d["warnings"], type, "warnings");
    // error is None for a corrected file and otherwise must be a str.
    o.outcome.error = d["error"].is_none() ? "" : StateText(d["error"], type, "error");
    o.outcome.scans = static_cast<std::size_t>(StateInteger(d["scans"], type, "scans", 0, LLONG_MAX));
    o.outcome.points = static_cast<std::size_t>(StateInteger(d["points"], type, "points", 0, LLONG_MAX));
    o.outcome.seconds = StateNumber(d["seconds"], type, "seconds", true);
    const std::string method = StateText(d["method"], type, "method");
    // Only the two names MethodName gives get through to MethodNamed, so its tarnix::Error cannot
    // escape the unpickler.
    if (method != MethodName(Method::kClassic) && method != MethodName(Method::kFiltered))
      Damaged(type, "its method is '" + method + "'");
    o.method = MethodNamed(method);
    return o;
  });
}

// ---------------------------------------------------------------------------------------------------------
// Ctrl-C

// Ctrl-C during a call that works without the GIL. Python's handler of SIGINT only marks the signal until
// the interpreter runs; so the correction (and the wait for the reader) asks between its steps, at most
// every 10 ms, whether one came: it takes the GIL for a moment and runs the handlers (PyErr_CheckSignals,
// which Python runs only in the main thread, as it delivers signals only there). The KeyboardInterrupt
// they raise is kept and raised when the call has the GIL again. Held with the GIL.
class Interrupts {
 public:
  // Must be built with the GIL held, since it asks Python for the thread's ident and may import
  // threading on first use.
  Interrupts() : main_thread_(PyThread_get_thread_ident() == MainThreadIdent()) {}
  // Drops an exception that was fetched but never raised, for instance when the work finished in
  // spite of the signal. Each caller's object goes out of scope with the GIL held, as Py_XDECREF
  // requires.
  ~Interrupts() {
    Py_XDECREF(type_);
    Py_XDECREF(value_);
    Py_XDECREF(traceback_);
  }
  Interrupts(const Interrupts&) = delete;
  Interrupts& operator=(const Interrupts&) = delete;

  // The question for CorrectionOptions::interrupted; none outside the main thread.
  std::function<bool()> Question() {
    // Off the main thread PyErr_CheckSignals runs no handler, so there is nothing to ask, and an
    // empty function is returned.
    if (!main_thread_) return nullptr;
    // The lambda keeps this, so the Interrupts object must outlive every copy of the question.
    // Each caller declares it before the work and uses the question only within the call.
    return [this] {
      const auto now = std::chrono::steady_clock::now();
      // last_ starts at the clock's epoch, so the first question checks at once. Later questions
      // within 10 ms return false without touching the GIL.
      if (now - last_ < std::chrono::milliseconds(10)) return false;
      last_ = now;
      // Python's signal handlers run Python code, so the GIL is taken for the check and released
      // again when the lambda returns.
      const py::gil_scoped_acquire gil;
      // A nonzero result means a handler raised; Python's default SIGINT handler raises
      // KeyboardInterrupt.
      if (PyErr_CheckSignals() == 0) return false;
      // PyErr_Fetch moves the pending exception into the members and clears it, so the GIL is
      // released with no error set. Returning true tells the work to stop.
      PyErr_Fetch(&type_, &value_, &traceback_);
      return true;
    };
  }

  // After a call that failed: raises what a signal handler raised during it, or raises now for a signal
  // that came after its last question (Ctrl-C reaches the reader program too, which then dies of it).
  void RaiseIfInterrupted() {
    // The fetched exception is made current again. The members are cleared because PyErr_Restore
    // took over their references, and the destructor must not drop them a second time.
    if (type_ != nullptr) {
      PyErr_Restore(type_, value_, traceback_);
      type_ = value_ = traceback_ = nullptr;
      throw py::error_already_set();
    }
    // Called with the GIL held, as PyErr_CheckSignals requires; a handler's exception is already
    // the current Python error when it raises.
    if (main_thread_ && PyErr_CheckSignals() != 0) throw py::error_already_set();
  }

 private:
  static unsigned long MainThreadIdent() {
    // Looked up once. threading.main_thread().ident is the same kind of thread id that
    // PyThread_get_thread_ident returns.
    static const unsigned long ident =
        py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    return ident;
  }

  const bool main_thread_;
  // The time of the last check that reached Python; it starts at zero, the clock's epoch.
  std::chrono::steady_clock::time_point last_{};
  // Owned references to the fetched exception's parts, null while none is held.
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
};

// Runs `work` without the GIL, with `interrupts` asked by the work's own questions; a tarnix::Error it
// throws is raised again with the GIL, as KeyboardInterrupt when Ctrl-C ended it.
template <typename Work>
void WithoutGil(Interrupts& interrupts, Work&& work) {
  // Only a tarnix::Error is caught and kept. Any other exception leaves through the release scope,
  // whose destructor takes the GIL back first.
  std::exception_ptr failure;
  {
    // The GIL is released for work() alone. The work must not touch Python objects except through
    // the question, which takes the GIL itself.
    const py::gil_scoped_release free;
    try {
      work();
    } catch (const Error&) {
      failure = std::current_exception();
    }
  }
  // The Error is rethrown after the GIL is back, so the translator can make a tarnix.Error. A
  // Ctrl-C seen meanwhile takes precedence, and KeyboardInterrupt replaces the error that the stop
  // produced.
  if (failure) {
    interrupts.RaiseIfInterrupted();
    std::rethrow_exception(failure);
  }
}

// ---------------------------------------------------------------------------------------------------------
// Instruments as the command line takes them

// An instrument whose values LoadInstrument gave, with where each came from.
PyInstrument LoadedPyInstrument(const Instrument& values, const LoadedInstrument& loaded) {
  // A fresh PyInstrument: the named parameters and the spectrum come with values, and calibration
  // is empty.
  PyInstrument instrument;
  instrument.values = values;
  instrument.source = loaded.source;
  instrument.file = loaded.file;
  instrument.warnings = loaded.warnings;
  // Each line's source text is made from what the loader recorded for that line, with an empty
  // third argument.
  for (int line = 0; line < 11; ++line)
    instrument.sources[line] = SourceText(loaded.line_source[line], loaded, "");
  return instrument;
}

// The instrument the command line takes for its files without -i and --anode: instr.txt of the working
// directory if there is one (a line without a number refused), else the built-in values, which what each
// scan's file states then replaces. Its warnings are kept, not issued. tarnix.Error as the command line
// refuses an instrument file.
PyInstrument FilesInstrument() {
  InstrumentChoice choice;
  // strict refuses a line without a number. Warnings of built-in values are held back here; the
  // callers add them once they know which values stayed built in.
  choice.strict = true;
  choice.warn_of_built_in_values = false;
  Interrupts interrupts;
  choice.interrupted = interrupts.Question();
  Instrument values;
  LoadedInstrument loaded;
  // values and loaded are filled without the GIL; the PyInstrument is built only after the GIL is
  // back.
  WithoutGil(interrupts, [&] { loaded = LoadInstrument(choice, values); });
  PyInstrument instrument = LoadedPyInstrument(values, loaded);
  // loaded marks the command line's files instrument. PyCorrect and PyCorrectFile test it to let
  // each scan's stated values replace the built-in ones.
  instrument.loaded = std::move(loaded);
  return instrument;
}

// The warnings the command line prints for a file corrected with `instrument` (FilesInstrument) before the
// file's own: those of the instrument file, then, once each, those of built-in values still in use.
std::vector<Warning> FilesInstrumentWarnings(const PyInstrument& instrument,
                                             const std::vector<Warning>& run_warnings) {
  // The instrument file's own warnings come first, under the code instrument_values.
  std::vector<Warning> warnings = Kinds(instrument.warnings, "instrument_values", WarningCategory::kInstrument);
  for (const Warning& warning : run_warnings) {
    const auto same = [&warning](const Warning& w) { return w.text == warning.text; };
    // A warning whose text is already in the list is dropped, also among run_warnings themselves,
    // so two identical built-in-value warnings of one run give a single one.
    if (std::none_of(warnings.begin(), warnings.end(), same)) warnings.push_back(warning);
  }
  return warnings;
}

// What a scan's file states about its instrument: the built-in values with the file's in their place,
// and where each came from; None when the file states nothing the instrument has.
py::object StatedInstrument(const PyScan& scan) {
  // A default Instrument and an empty LoadedInstrument are used, so the result depends only on the
  // header, not on any instr.txt in the working directory.
  const ScanInstrument stated = InstrumentForScan(Instrument(), LoadedInstrument(), scan.header, scan.name);
  PyInstrument instrument;
  instrument.values = stated.instrument;
  bool any = false;
  for (int line = 0; line < 11; ++line) {
    // Only lines the header stated get a source text; the others keep "built-in".
    if (stated.source[line] != ValueSource::kScanHeader) continue;
    instrument.sources[line] = stated.stated[line];
    any = true;
  }
  // None when none of the eleven lines came from the header.
  if (!any) return py::none();
  instrument.source = "the built-in defaults, with what " + scan.name + " states";
  return py::cast(std::move(instrument));
}

// The instrument's spectrum set from Python: a preset's name or a spectrum file's path (a relative path
// from the working directory), or None for the K-alpha doublet of lines 1 to 4.
void SetSpectrum(PyInstrument& instrument, const py::object& value) {
  if (value.is_none()) {
    instrument.values.spectrum.clear();
    instrument.values.spectrum_name.clear();
    return;
  }
  const std::string text = PathText(value);
  // ResolveSpectrum fills a copy, and the copy replaces the values only after it returns, so a
  // failure (tarnix.Error or Ctrl-C) leaves the instrument as it was.
  Instrument values = instrument.values;
  Interrupts interrupts;
  const std::function<bool()> interrupted = interrupts.Question();
  // "." is the base of a relative path, that is, the process's working directory.
  WithoutGil(interrupts, [&] { ResolveSpectrum(text, ".", values, interrupted); });
  instrument.values = std::move(values);
}

// The spectrum as it pickles and compares: its name and its components.
py::tuple SpectrumState(const PyInstrument& instrument) {
  // Components become lists of four numbers, so two spectra compare equal in Python when their
  // names and every number, in order, are equal.
  std::vector<std::vector<double>> components;
  for (const EmissionComponent& c : instrument.values.spectrum)
    components.push_back({c.wavelength, c.weight, c.lorentz_fwhm, c.gauss_fwhm});
  return py::make_tuple(instrument.values.spectrum_name, components);
}

// ---------------------------------------------------------------------------------------------------------
// The calls

PyCorrection PyCorrect(const py::object& two_theta, const py::object& intensity, const py::object& sigma,
                       const py::object& instrument_argument, const std::string& method, double noise_scale,
                       const py::object& stages, const py::object& range, double counting_time) {
  // A tarnix.Scan as the first argument brings its own arrays and header. Anything else is taken
  // as the angles, with intensity and sigma given beside them.
  const PyScan* scan = py::isinstance<PyScan>(two_theta) ? &two_theta.cast<const PyScan&>() : nullptr;
  Pattern pattern;
  if (scan != nullptr) {
    // With a scan, its own arrays are used, so intensity and sigma given as well are refused
    // instead of one of them being silently ignored.
    if (!intensity.is_none() || !sigma.is_none())
      throw py::type_error("Give a tarnix.Scan alone: its intensities and errors are its own.");
    // The scan's arrays are copied into the pattern; a scan whose sigma is None leaves sigma
    // empty, so the errors are derived.
    pattern.angle = ToVector(scan->two_theta, "two_theta");
    pattern.intensity = ToVector(scan->intensity, "intensity");
    if (!scan->sigma.is_none()) pattern.sigma = ToVector(scan->sigma, "sigma");
  } else {
    pattern.angle = ToVector(two_theta, "two_theta");
    // ToVector(None) raises a TypeError naming intensity when the angles are given without
    // intensities.
    pattern.intensity = ToVector(intensity, "intensity");
    if (!sigma.is_none()) pattern.sigma = ToVector(sigma, "sigma");
  }
  // A scan without an instrument: the one the command line takes for its file, what the file states in
  // place of built-in values.
  std::vector<Warning> instrument_warnings;
  PyInstrument files;
  // Only a scan given without an instrument gets the command line's instrument. Plain arrays
  // without one raise TypeError in InstrumentArgument below.
  if (scan != nullptr && instrument_argument.is_none()) {
    files = FilesInstrument();
    // What the scan's header states replaces built-in values of the files instrument, as the
    // command line does for each scan.
    const ScanInstrument stated = InstrumentForScan(files.values, *files.loaded, scan->header, scan->name);
    files.values = stated.instrument;
    // The order: the instrument file's warnings, then built-in values still used by the chosen
    // stages (each once), then what the scan's file states against other sources, all as
    // InstrumentWarning. They are put in front of the correction's own warnings below.
    instrument_warnings = FilesInstrumentWarnings(
        files, BuiltInValueWarnings(stated.source, *files.loaded, Aberrations(stages), FrontEnd::kPython));
    for (Warning& warning : Kinds(stated.run_warnings, "scan_states_otherwise", WarningCategory::kInstrument))
      instrument_warnings.push_back(std::move(warning));
    for (Warning& warning : Kinds(stated.warnings, "scan_states_otherwise", WarningCategory::kInstrument))
      instrument_warnings.push_back(std::move(warning));
  }
  // files.loaded is set only when FilesInstrument ran, so it selects between the command line's
  // instrument and the argument without a second flag.
  const PyInstrument& instrument = files.loaded ? files : InstrumentArgument(instrument_argument);
  CorrectionOptions options = Options(instrument.file, method, noise_scale, stages, range, counting_time);
  // The name messages use: the scan's name, with its scan number when it has one, or "the pattern"
  // for plain arrays.
  options.source_name = scan != nullptr ? scan->name : "the pattern";
  // The errors of a scan whose file states intensities in counts per second and its counting time are
  // those of its counts, as the command line takes them.
  if (scan != nullptr)
    options.counting_time = CountingModelFor({pattern, scan->header}, options).counting_time;
  const Instrument values = instrument.values;  // another thread may change the Python object meanwhile
  Interrupts interrupts;
  options.interrupted = interrupts.Question();
  std::string problem;
  Correction correction;
  // The pattern is checked without the GIL as well, since the check reads only the C++ copies. Its
  // message becomes a ValueError once the GIL is back.
  WithoutGil(interrupts, [&] {
    problem = PatternProblem(pattern);
    if (problem.empty()) correction = Correct(pattern, values, options);
  });
  // Raised after WithoutGil, because making a Python exception needs the GIL.
  if (!problem.empty()) throw py::value_error(problem);
  Report& report = correction.report;
  std::vector<std::string> texts;
  for (const Warning& warning : instrument_warnings) texts.push_back(warning.text);
  // Both lists get the same prefix, so warnings[i] stays the text of warning_kinds[i], the rule
  // the Report pickle enforces.
  report.warnings.insert(report.warnings.begin(), texts.begin(), texts.end());
  report.warning_kinds.insert(report.warning_kinds.begin(), instrument_warnings.begin(),
                              instrument_warnings.end());
  // Issued after the correction. A filter that turns warnings into errors raises here, and the
  // corrected arrays are lost with the exception.
  Warn(report.warning_kinds);
  PyCorrection result;
  // Moved, not copied: each array owns its vector through its capsule.
  result.two_theta = ToArray(std::move(correction.angle));
  result.intensity = ToArray(std::move(correction.intensity));
  result.sigma = ToArray(std::move(correction.sigma));
  // The classic method leaves the resolution empty, so Correction.resolution is None.
  result.resolution = ToArrayOrNone(std::move(correction.resolution));
  result.report = py::cast(PyReport{std::move(correction.report)});
  result.method = MethodName(options.method);
  return result;
}

std::vector<PyScan> PyRead(const py::object& path, const py::object& format) {
  // Path and format are converted while the GIL is held; a wrong type raises TypeError before any
  // reading.
  const std::string file = PathText(path);
  const std::string format_name = OptionalText(format, "format");
  ScanFile scans;
  Interrupts interrupts;
  const std::function<bool()> interrupted = interrupts.Question();
  WithoutGil(interrupts, [&] {
    // The host may have closed a standard descriptor since the import: the file must not take its place.
    OpenStandardDescriptors();
    scans = ReadScanFile(file, format_name, interrupted);
  });
  std::vector<PyScan> result;
  // The count decides the names. A single scan is named by its path alone; scan k of several is
  // "PATH (scan k)", counting from 1.
  const std::size_t count = scans.scans.size();
  for (std::size_t k = 0; k < count; ++k) {
    Scan& scan = scans.scans[k];
    // Named as the command line's batch names it in its messages.
    result.push_back(PyScan{ToArray(std::move(scan.pattern.angle)),
                            ToArray(std::move(scan.pattern.intensity)),
                            ToArrayOrNone(std::move(scan.pattern.sigma)), scan.header,
                            count > 1 ? file + " (scan " + std::to_string(k + 1) + ")" : file});
  }
  return result;
}

// tarnix.calibrate: the scan (a path of one scan, or a tarnix.Scan), the start instrument as correct()
// takes one for a scan, and the standard as the command line names it.
PyInstrument PyCalibrate(const py::object& scan_argument, const py::object& standard_argument,
                         const py::object& instrument_argument, const py::object& wavelength_argument,
                         const py::object& free_argument, bool fix_standard) {
  PyScan scan;
  if (py::isinstance<PyScan>(scan_argument)) {
    // A copy of the Scan: its Python arrays are shared references, while its header and name are
    // copied.
    scan = scan_argument.cast<PyScan>();
  } else {
    // Read through PyRead, so the path rules and errors are those of tarnix.read. A file of
    // several scans is refused, naming how many it holds.
    std::vector<PyScan> scans = PyRead(scan_argument, py::none());
    if (scans.size() != 1)
      throw py::value_error("The standard's file holds " + std::to_string(scans.size()) + " scans; give one.");
    scan = std::move(scans.front());
  }
  Pattern pattern;
  pattern.angle = ToVector(scan.two_theta, "two_theta");
  pattern.intensity = ToVector(scan.intensity, "intensity");
  if (!scan.sigma.is_none()) pattern.sigma = ToVector(scan.sigma, "sigma");
  PyInstrument start;
  std::vector<Warning> warnings;
  // Without an instrument the start is built as PyCorrect builds one for a scan, except that no
  // built-in-value warnings are added, and a scan that nothing describes is refused.
  if (instrument_argument.is_none()) {
    start = FilesInstrument();
    const ScanInstrument stated = InstrumentForScan(start.values, *start.loaded, scan.header, scan.name);
    // A tarnix::Error thrown with the GIL held; the translator makes it a tarnix.Error.
    if (NothingDescribesInstrument(*start.loaded, stated)) throw Error(NoInstrumentText(scan.name, true));
    start.values = stated.instrument;
    // With no run warnings given, only the instrument file's own warnings are kept.
    warnings = FilesInstrumentWarnings(start, {});
    for (Warning& warning : Kinds(stated.run_warnings, "scan_states_otherwise", WarningCategory::kInstrument))
      warnings.push_back(std::move(warning));
    for (Warning& warning : Kinds(stated.warnings, "scan_states_otherwise", WarningCategory::kInstrument))
      warnings.push_back(std::move(warning));
  } else {
    start = InstrumentArgument(instrument_argument);
  }
  CalibrationOptions options;
  // Without wavelength=, 0 goes to ChooseWavelength, which then takes the header's K-alpha-1 or
  // the instrument's. Number raises TypeError for a non-number.
  const double given = wavelength_argument.is_none() ? 0.0 : Number(wavelength_argument, "wavelength");
  // As the command line's --wavelength: a wavelength given is a number above 0, never a default's stand-in.
  if (!wavelength_argument.is_none() && !(given > 0 && std::isfinite(given)))
    throw py::value_error("wavelength must be a wavelength in Angstrom, not " + ShortestText(given) + ".");
  // The chosen source is "given" for the argument; the source text below tests for that word.
  const ChosenWavelength wavelength = ChooseWavelength(given, scan.header.kalpha1, start.values);
  options.wavelength = wavelength.value;
  options.fix_standard = fix_standard;
  // %.8g prints up to eight significant digits: 1.5405929 prints as 1.5405929, and 1.54 as 1.54.
  if (wavelength.from_preset) {
    char value[32];
    std::snprintf(value, sizeof value, "%.8g", wavelength.value);
    warnings.push_back({"calibration_wavelength", WarningCategory::kInstrument,
                        std::string("the K-alpha-1 wavelength ") + value + " A is " + wavelength.source +
                            "'s, not the scan's file's or one given with wavelength=: the zero error and the "
                            "displacement absorb any difference from your tube's"});
  }
  // Reached when neither the argument, the header nor the tube's lines gave a positive wavelength;
  // NaN fails the test too.
  if (!(options.wavelength > 0))
    throw py::value_error("The wavelength is not known (neither the scan's file nor the tube's lines name it): "
                          "give wavelength=, in Angstrom.");
  // Without free=, the options keep their default list of freed values.
  if (!free_argument.is_none()) options.free = free_argument.cast<std::vector<std::string>>();
  // LoadStandard gets bytes, so the name of a built-in standard and the path of a standard file go
  // the same way. A failure there is a tarnix.Error raised before the fit.
  const Standard standard = LoadStandard(PathText(standard_argument));
  const Instrument values = start.values;
  Calibration calibration;
  Interrupts interrupts;
  options.interrupted = interrupts.Question();
  WithoutGil(interrupts, [&] { calibration = Calibrate(pattern, values, standard, options); });
  // Issued after the fit. A filter that turns warnings into errors raises here, and the fitted
  // instrument is lost.
  Warn(warnings);
  Warn(Kinds(calibration.warnings, "calibration", WarningCategory::kResult));
  PyInstrument fitted = start;
  // loaded is dropped, so correct_file takes the fitted values as they are instead of letting each
  // scan's header replace them, as it does for the files instrument.
  fitted.loaded.reset();
  fitted.values = calibration.instrument;
  char used[64];
  // A given wavelength of 1.5406 makes the source end " at 1.5406 A (given)". A wavelength from
  // elsewhere ends "(from ...)", naming its source.
  std::snprintf(used, sizeof used, " at %.8g A", wavelength.value);
  fitted.source = "calibrated from " + scan.name + " with the standard " + standard.name + used + " (" +
                  (wavelength.source == "given" ? std::string("given") : "from " + wavelength.source) + ")";
  // Each line whose value was fitted gets the source "calibrated". The value named axial belongs
  // to the axial_divergence line, others match a line by field name, and a fitted value with no
  // line, such as zero_error, changes no source.
  for (const CalibratedValue& v : calibration.values) {
    for (std::size_t line = 0; line < 11; ++line) {
      if (kFields[line].member == &Instrument::axial_divergence && v.name == "axial") fitted.sources[line] = "calibrated";
      if (v.name == kFields[line].name) fitted.sources[line] = "calibrated";
    }
  }
  // The fit's values, errors and correlations, read by the calibration property; the pickle does
  // not hold them.
  fitted.calibration = std::move(calibration);
  return fitted;
}

PyFileOutcome PyCorrectFile(const py::object& path, const py::object& instrument_argument,
                            const py::object& output_dir, const std::string& method, double noise_scale,
                            const py::object& stages, const py::object& range, const py::object& format,
                            double counting_time) {
  PyInstrument files;
  // Without an instrument, the command line's files instrument is read once here and used for
  // every scan of the file.
  if (instrument_argument.is_none()) files = FilesInstrument();
  const PyInstrument& instrument = files.loaded ? files : InstrumentArgument(instrument_argument);
  PatternFileJob job;
  job.instrument = instrument.values;
  job.instrument_source = instrument.source;
  // An Instrument with loaded set, such as the files instrument or one from _files_instrument,
  // lets the job replace built-in values with each scan's stated ones. Any other is used as it is.
  job.loaded = instrument.loaded;
  // A files instrument's warnings are merged after the run instead, de-duplicated against the
  // built-in-value warnings.
  if (!instrument.loaded) job.instrument_warnings = instrument.warnings;
  job.options = Options(instrument.file, method, noise_scale, stages, range, counting_time);
  // The result file is the command line's, header and its warnings included, byte for byte.
  job.options.front_end = FrontEnd::kCommandLine;
  job.format = OptionalText(format, "format");
  // An empty output_dir makes the job write beside the input file.
  job.output_dir = output_dir.is_none() ? "" : PathText(output_dir);
  PyFileOutcome result;
  result.path = PathText(path);
  result.method = job.options.method;
  Interrupts interrupts;
  job.options.interrupted = interrupts.Question();
  {
    const py::gil_scoped_release free;
    // The directory is made without the GIL; create_directories succeeds when the directory
    // already exists. A failure returns an outcome that names the reason, as a failed file does,
    // rather than raising.
    if (!job.output_dir.empty()) {
      std::error_code error;
      std::filesystem::create_directories(job.output_dir, error);
      if (error) {
        result.outcome.error =
            "Could not make the output directory " + job.output_dir + ": " + error.message();
        return result;
      }
    }
    // As a worker of the command line's batch: one of the process's cores held for the whole file, reading
    // and writing included, so that threads correcting files never keep more cores busy than there are.
    const CoreSlot core;
    OpenStandardDescriptors();
    // The outcome, corrected or failed, is kept in result; the GIL comes back when the scope ends.
    result.outcome = CorrectPatternFile(result.path, job);
  }
  if (instrument.loaded) {
    std::vector<std::string> warnings;
    // The run's built-in-value warnings get their code and go through the same de-duplication as
    // PyCorrect's.
    const std::vector<Warning> run_warnings =
        Kinds(result.outcome.run_warnings, "built_in_values", WarningCategory::kInstrument);
    for (const Warning& warning : FilesInstrumentWarnings(instrument, run_warnings)) warnings.push_back(warning.text);
    // The file's own warnings follow the instrument's, the order in which the command line prints
    // them.
    warnings.insert(warnings.end(), result.outcome.warnings.begin(), result.outcome.warnings.end());
    result.outcome.warnings = std::move(warnings);
  }
  // A failed file raises KeyboardInterrupt if Ctrl-C came during the call. A corrected file's
  // outcome is returned even then.
  if (!result.outcome.error.empty()) interrupts.RaiseIfInterrupted();
  return result;
}

PyInstrument PyInstrumentFromFile(const py::object& path, const py::object& anode) {
  InstrumentChoice choice;
  choice.file = PathText(path);
  // An empty path is refused as a ValueError before anything is read.
  if (choice.file.empty()) throw py::value_error("Give the path of an instrument file.");
  choice.anode = OptionalText(anode, "anode");
  // The built-in values a short file leaves are said in Python's words, with their code.
  choice.warn_of_built_in_values = false;
  Interrupts interrupts;
  choice.interrupted = interrupts.Question();
  Instrument values;
  LoadedInstrument loaded;
  WithoutGil(interrupts, [&] { loaded = LoadInstrument(choice, values); });
  std::vector<Warning> warnings = Kinds(loaded.warnings, "instrument_values", WarningCategory::kInstrument);
  // Read as -i reads it: a file whose lines 5 to 11 are all empty leaves the geometry built in.
  loaded.strict = !AxialGeometryGiven(values);
  // The built-in-value warnings for all aberrations go both into the instrument's .warnings and
  // into the list issued below, so the instrument keeps what was issued.
  for (Warning& warning : BuiltInValueWarnings(loaded.line_source, loaded, kAllAberrations, FrontEnd::kPython)) {
    loaded.warnings.push_back(warning.text);
    warnings.push_back(std::move(warning));
  }
  PyInstrument instrument = LoadedPyInstrument(values, loaded);
  // Issued before returning. A filter that turns warnings into errors leaves the caller without
  // the instrument.
  Warn(warnings);
  return instrument;
}

PyInstrument PyInstrumentPreset(const std::string& anode) {
  PyInstrument instrument;
  try {
    // Instrument::Preset refuses an unknown name with a tarnix::Error, which is raised again as
    // ValueError with the list of presets added.
    instrument.values = Instrument::Preset(anode);
  } catch (const Error& e) {
    std::string names;
    for (const std::string& name : Instrument::PresetNames()) names += (names.empty() ? "" : ", ") + name;
    throw py::value_error(std::string(e.what()) + ": the presets are " + names + ".");
  }
  // Named as the command line names a preset's instrument when no file is given.
  const std::string name = FindAnodePreset(anode)->name;
  instrument.source = "the built-in defaults, lines 1-4 from the " + name + " anode preset";
  for (int line = 0; line < 4; ++line) instrument.sources[line] = "the " + name + " anode preset";
  return instrument;
}

// The layout of a result named as --output-format names it.
ResultFormat ResultFormatNamed(const std::string& name) {
  // Only the exact lower-case names are known, so "XYE" raises ValueError.
  if (name == "xye") return ResultFormat::kXye;
  if (name == "csv") return ResultFormat::kCsv;
  if (name == "gsas") return ResultFormat::kGsas;
  throw py::value_error("format is '" + name + "'; the formats are 'xye', 'csv' and 'gsas'.");
}

// The lines of a header given as a str (split at its line ends) or as an iterable of str; a leading '#'
// (and one blank after it) is taken off, since the writer puts "# " in front of every line.
std::vector<std::string> HeaderLines(const py::handle& header) {
  std::vector<std::string> lines;
  if (py::isinstance<py::str>(header)) {
    const std::string text = header.cast<std::string>();
    // Splits at every '\n'. "a\nb\n" gives "a", "b" and a last empty piece, which the check after
    // the loop removes; "" gives one empty line.
    for (std::size_t begin = 0; begin <= text.size();) {
      // find returns npos after the last line end, and the clamp to the size makes the last piece
      // run to the end of the text.
      const std::size_t end = std::min(text.find('\n', begin), text.size());
      lines.push_back(text.substr(begin, end - begin));
      begin = end + 1;
    }
    if (!text.empty() && text.back() == '\n') lines.pop_back();
  } else if (py::isinstance<py::iterable>(header) && !py::isinstance<py::bytes>(header)) {
    for (const py::handle& line : header) {
      if (!py::isinstance<py::str>(line)) {
        throw py::type_error("header must be a str or a list of str, not hold " +
                             py::repr(line).cast<std::string>() + ".");
      }
      lines.push_back(line.cast<std::string>());
    }
  } else {
    throw py::type_error("header must be a str, a list of str or None, not " +
                         py::repr(header).cast<std::string>() + ".");
  }
  for (std::string& line : lines) {
    // "# x" and "#x" both become "x", and "#" becomes "". Only one '#' is removed, so "## x" keeps
    // "# x".
    if (!line.empty() && line[0] == '#') line.erase(0, line.size() > 1 && line[1] == ' ' ? 2 : 1);
  }
  return lines;
}

// tarnix.write: a Correction written as the command line writes a result, atomically, under `header`
// (None: one that says the file was written from Python).
void PyWrite(const py::object& path, const py::object& correction, const std::string& format,
             const py::object& header) {
  // Checked by type before anything else, so a dict or a Report gives a TypeError that shows what
  // was passed.
  if (!py::isinstance<PyCorrection>(correction)) {
    throw py::type_error("correction must be a tarnix.Correction (what tarnix.correct returns), not " +
                         py::repr(correction).cast<std::string>() + ".");
  }
  const PyCorrection& c = correction.cast<const PyCorrection&>();
  const ResultFormat layout = ResultFormatNamed(format);
  const std::string file = PathText(path);
  if (file.empty()) throw py::value_error("Give the path of the file to write.");
  // Arrays checks the arrays again, since Python code may have changed them after the correction,
  // so the writer reads one value per angle.
  const tarnix::Correction written = Arrays(c);
  const Report& report = c.report.cast<const PyReport&>().report;
  std::vector<std::string> lines;
  // None gives the default header: the result title, a line naming tarnix.write, the report's
  // stages, the method and the column names. The columns depend on the layout and on whether a
  // resolution is present.
  if (header.is_none()) {
    lines = {ResultTitle(), "written from Python by tarnix.write", ResultStages(report),
             "method: " + c.method, ResultColumns(layout, !written.resolution.empty())};
  } else {
    lines = HeaderLines(header);
  }
  // Everything written is held in C++ copies by now, so the file is written without the GIL.
  const py::gil_scoped_release free;
  WriteScanResult(file, lines, written, layout);
}

// ---------------------------------------------------------------------------------------------------------
// The lines of a corrected pattern

// A line's numbers in the order of the columns of a lines file (LineColumns()); the columns group,
// reduced_chi_square, flags and note follow them.
double Line::*const kLineNumbers[] = {&Line::position,
                                      &Line::position_error,
                                      &Line::height,
                                      &Line::height_error,
                                      &Line::area,
                                      &Line::area_error,
                                      &Line::fwhm,
                                      &Line::fwhm_error,
                                      &Line::integral_breadth,
                                      &Line::integral_breadth_error,
                                      &Line::lorentzian_fwhm,
                                      &Line::lorentzian_fwhm_error,
                                      &Line::gaussian_fwhm,
                                      &Line::gaussian_fwhm_error,
                                      &Line::resolution,
                                      &Line::sample_gaussian_fwhm,
                                      &Line::sample_gaussian_fwhm_error};
// The indices of the columns after the numbers. With seventeen numbers, group is column 17, then
// reduced_chi_square 18, flags 19, note 20 and hkl 21. LineColumns() must name its columns in this
// order.
constexpr std::size_t kGroupColumn = std::size(kLineNumbers);
constexpr std::size_t kChiSquareColumn = kGroupColumn + 1;
constexpr std::size_t kFlagsColumn = kGroupColumn + 2;
constexpr std::size_t kNoteColumn = kGroupColumn + 3;
constexpr std::size_t kHklColumn = kGroupColumn + 4;

// The lines as the columns of their lines file, by name and in its order: NumPy arrays of the numbers
// (of integers for the group), lists of str for the flags' names and the notes.
py::dict LineColumnsOf(const std::vector<Line>& lines) {
  const std::vector<std::string>& names = LineColumns();
  py::dict columns;
  // One float64 array per number column, in the order of kLineNumbers; a table without lines gives
  // arrays of length 0.
  for (std::size_t k = 0; k < kGroupColumn; ++k) {
    std::vector<double> values;
    for (const Line& line : lines) values.push_back(line.*kLineNumbers[k]);
    columns[names[k].c_str()] = ToArray(std::move(values));
  }
  // The group column is an int64 array of the table's length, filled element by element in the
  // loop below.
  py::array_t<std::int64_t> group(static_cast<py::ssize_t>(lines.size()));
  std::vector<double> chi_square;
  py::list flags, notes, hkl;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    group.mutable_at(static_cast<py::ssize_t>(i)) = lines[i].group;
    chi_square.push_back(lines[i].reduced_chi_square);
    // The flags are written as their names joined by '+', the text FlagsNamed reads back. Every
    // text goes through Text, so invalid UTF-8 becomes U+FFFD.
    flags.append(Text(FlagNames(lines[i].flags)));
    notes.append(Text(lines[i].note));
    hkl.append(Text(lines[i].hkl));
  }
  columns[names[kGroupColumn].c_str()] = group;
  columns[names[kChiSquareColumn].c_str()] = ToArray(std::move(chi_square));
  columns[names[kFlagsColumn].c_str()] = flags;
  columns[names[kNoteColumn].c_str()] = notes;
  columns[names[kHklColumn].c_str()] = hkl;
  return columns;
}

// A text cell of a table: None and NaN (pandas reads an empty cell as NaN) are empty.
std::string Cell(const py::handle& cell, const std::string& column, std::size_t row) {
  // pandas stores an empty text cell as the float NaN, so a NaN float counts as empty rather than
  // as a wrong type.
  if (cell.is_none() || (PyFloat_Check(cell.ptr()) && std::isnan(PyFloat_AsDouble(cell.ptr())))) return "";
  if (!py::isinstance<py::str>(cell)) {
    throw py::type_error(column + "[" + std::to_string(row) + "] must be a str, not " +
                         py::repr(cell).cast<std::string>() + ".");
  }
  return cell.cast<std::string>();
}

// The flag bits of a cell of the flags column: names joined by '+', as FlagNames writes them.
unsigned FlagsNamed(const std::string& text, std::size_t row) {
  unsigned flags = 0;
  // An empty cell has no flags. Otherwise each piece between '+' signs must be a flag's name; an
  // empty piece, as after a trailing '+', matches none and raises.
  for (std::size_t begin = 0; !text.empty();) {
    const std::size_t end = text.find('+', begin);
    // For the last piece end is npos, and substr with npos as the length takes the rest of the
    // text.
    const std::string name = text.substr(begin, end == std::string::npos ? end : end - begin);
    // Each bit's name as FlagNames gives it for that bit alone; past the last flag it gives none.
    unsigned found = 0;
    std::string known;
    // Bits are tried from 1 upward until FlagNames gives no name for one. The same loop collects
    // the known names for the message.
    for (unsigned bit = 1; !FlagNames(bit).empty(); bit <<= 1) {
      if (name == FlagNames(bit)) found = bit;
      known += (known.empty() ? "" : ", ") + FlagNames(bit);
    }
    if (found == 0) {
      throw py::value_error("flags[" + std::to_string(row) + "] is '" + text + "': '" + name +
                            "' is no flag (the flags are " + known + ", joined by '+').");
    }
    flags |= found;
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return flags;
}

// The lines of a table given by its columns: the DataFrame of tarnix.lines, or a dict of its columns.
std::vector<Line> LinesOfColumns(const py::handle& table) {
  const std::vector<std::string>& names = LineColumns();
  const auto column = [&](std::size_t k) {
    // PyObject_GetItem indexes by column name, which works for a DataFrame, a dict or any other
    // mapping.
    PyObject* got = PyObject_GetItem(table.ptr(), py::str(names[k]).ptr());
    if (got == nullptr) {
      // A KeyError means a missing column (ValueError). A TypeError means the table cannot be
      // indexed by name (TypeError). Any other Python error propagates unchanged.
      const bool missing = PyErr_ExceptionMatches(PyExc_KeyError);
      if (!missing && !PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
      PyErr_Clear();
      if (missing) {
        throw py::value_error("lines has no column '" + names[k] +
                              "': give the DataFrame of tarnix.lines, with all its columns.");
      }
      throw py::type_error("lines must be the DataFrame of tarnix.lines (or a dict of its columns), not " +
                           py::repr(table).cast<std::string>() + ".");
    }
    // PyObject_GetItem returned a new reference, which the object takes over.
    return py::reinterpret_steal<py::object>(got);
  };
  std::vector<Line> lines;
  // The first column read sets the number of rows, and each later column must match it. 12
  // positions and 11 heights raise, naming both columns.
  const auto rows = [&](std::size_t k, std::size_t count) {
    if (k == 0) {
      lines.resize(count);
    } else if (count != lines.size()) {
      throw py::value_error("lines['" + names[k] + "'] holds " + std::to_string(count) +
                            " values but lines['" + names[0] + "'] holds " + std::to_string(lines.size()) +
                            ".");
    }
  };
  // The columns up to reduced_chi_square are numbers, read through ToVector, so a pandas Series or
  // a list works.
  for (std::size_t k = 0; k <= kChiSquareColumn; ++k) {
    const std::vector<double> values = ToVector(column(k), names[k].c_str());
    rows(k, values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (k == kGroupColumn) {
        // The group is read as a float and truncated toward zero to an int.
        lines[i].group = static_cast<int>(values[i]);
      } else {
        (k == kChiSquareColumn ? lines[i].reduced_chi_square : lines[i].*kLineNumbers[k]) = values[i];
      }
    }
  }
  for (const std::size_t k : {kFlagsColumn, kNoteColumn}) {
    // py::list of a column makes a list of its cells; for a Series that is its values.
    const py::list cells(column(k));
    rows(k, cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
      // Cell turns None or NaN into an empty text and raises TypeError for any other non-text.
      const std::string text = Cell(cells[i], names[k], i);
      if (k == kFlagsColumn) {
        lines[i].flags = FlagsNamed(text, i);
      } else {
        lines[i].note = text;
      }
    }
  }
  return lines;
}

// The refined cell of a line table as a dict: the six values, their errors (0 where the system fixes one),
// the system, centring, free values' names, lines, whether it settled and its summary line.
py::dict CellDict(const RefinedCell& cell) {
  py::dict d;
  // The twelve numbers, in the order a, b, c, alpha, beta, gamma, then their errors.
  const std::pair<const char*, double> values[] = {
      {"a", cell.a},           {"b", cell.b},           {"c", cell.c},
      {"alpha", cell.alpha},   {"beta", cell.beta},     {"gamma", cell.gamma},
      {"a_error", cell.a_error}, {"b_error", cell.b_error}, {"c_error", cell.c_error},
      {"alpha_error", cell.alpha_error}, {"beta_error", cell.beta_error}, {"gamma_error", cell.gamma_error}};
  for (const auto& [name, value] : values) d[name] = value;
  d["system"] = cell.system;
  // The centring as a one-character str.
  d["centring"] = std::string(1, cell.centring);
  d["free"] = cell.free;
  d["lines"] = cell.lines;
  d["converged"] = cell.converged;
  d["summary"] = Text(cell.Summary());
  return d;
}

// The columns of the lines of `correction`, the table's warnings (issued at the caller's caller), its
// refined cell (None without one) and its account. `progress`, when not None, is called with (done,
// total) group fits after each; what it raises stops the fit and is raised here, as Ctrl-C is.
py::tuple PyFitLines(const py::object& correction, const py::object& positions,
                     const py::object& min_significance, const py::object& max_reduced_chi_square,
                     const py::object& cell, const py::object& centring, const py::object& wavelength,
                     const py::object& progress) {
  if (!py::isinstance<PyCorrection>(correction)) {
    throw py::type_error("correction must be a tarnix.Correction (what tarnix.correct returns), not " +
                         py::repr(correction).cast<std::string>() + ".");
  }
  // Checked at once, so a wrong progress fails before the fit starts instead of during it.
  if (!progress.is_none() && !PyCallable_Check(progress.ptr())) {
    throw py::type_error("progress must be callable as progress(done, total), or None.");
  }
  const PyCorrection& c = correction.cast<const PyCorrection&>();
  // The correction's arrays are checked and copied, so the fit runs on C++ data only.
  const tarnix::Correction corrected = Arrays(c);
  LineOptions options;
  if (!positions.is_none()) options.positions = ToVector(positions, "positions");
  // As the command line's --lines-at: a position outside the angles of any pattern is a mistake, not a
  // line to look for.
  for (std::size_t k = 0; k < options.positions.size(); ++k) {
    const double at = options.positions[k];
    if (!(at > 0 && at < 180)) {
      throw py::value_error("positions[" + std::to_string(k) + "] is " + ShortestText(at) +
                            "; give angles between 0 and 180 degrees 2-theta.");
    }
  }
  // Number raises TypeError naming the threshold that is not a number.
  options.min_significance = Number(min_significance, "min_significance");
  options.max_reduced_chi_square = Number(max_reduced_chi_square, "max_reduced_chi_square");
  Interrupts interrupts;
  options.interrupted = interrupts.Question();
  std::exception_ptr raised;  // what progress raised
  if (!progress.is_none()) {
    // Called by the fit, possibly without the GIL, so it takes the GIL to call progress. An
    // exception from progress is kept and turned into a tarnix::Error that stops the fit; any
    // later call stops at once without calling progress again.
    options.progress = [&progress, &raised](std::size_t done, std::size_t total) {
      if (raised) throw Error("The line fit was interrupted.");
      const py::gil_scoped_acquire gil;
      try {
        progress(done, total);
      } catch (py::error_already_set&) {
        // current_exception keeps the Python error with its traceback. It is rethrown after the
        // fit, ahead of the Error it caused.
        raised = std::current_exception();
        throw Error("The line fit was interrupted.");
      }
    };
  }
  if (!cell.is_none()) {
    // A single number is a cubic cell's edge.
    options.cell = PyFloat_Check(cell.ptr()) || PyLong_Check(cell.ptr()) ? std::vector<double>{Number(cell, "cell")}
                                                                          : ToVector(cell, "cell");
    // The cast raises for a centring that is no str; exactly one character is required, the
    // lattice's letter.
    const std::string kind = centring.cast<std::string>();
    if (kind.size() != 1) throw py::value_error("centring must be one of P, A, B, C, I, F, R, not '" + kind + "'.");
    options.centring = kind[0];
    // Checked after the centring, so a bad centring is reported first.
    if (!positions.is_none()) throw py::value_error("Give cell= or positions, not both: the cell places the lines.");
    // CheckCell reports a cell it cannot take as a tarnix::Error, raised again here as ValueError
    // because it fails a check of the arguments.
    try {
      CheckCell(options.cell, options.centring);
    } catch (const Error& error) {
      throw py::value_error(error.what());
    }
    if (wavelength.is_none()) {
      throw py::value_error("The cell's reflections need the K-alpha-1 wavelength that places them: give "
                            "wavelength=, in Angstrom.");
    }
    options.wavelength = Number(wavelength, "wavelength");
    // Zero, negative and NaN wavelengths fail the test.
    if (!(options.wavelength > 0)) throw py::value_error("wavelength must be above 0 Angstrom.");
  } else if (!centring.cast<std::string>().empty() && centring.cast<std::string>() != "P") {
    throw py::value_error("centring applies to the lattice of cell=.");
  }
  LineTable table;
  std::exception_ptr failure;
  // An empty list of positions fits no lines (the library would look for them).
  if (positions.is_none() || !options.positions.empty()) {
    // Only the fit runs without the GIL; progress takes it back for each of its calls.
    const py::gil_scoped_release free;
    try {
      table = FitLines(corrected, options);
    } catch (const Error&) {
      failure = std::current_exception();
    }
  }
  // What progress raised takes precedence, and the tarnix::Error it caused is dropped.
  if (raised) std::rethrow_exception(raised);
  if (failure) {
    // Next a Ctrl-C seen by the questions, and only then the fit's own error.
    interrupts.RaiseIfInterrupted();
    std::rethrow_exception(failure);
  }
  // Stacklevel 2 places the warnings at the line that called the Python function which called this
  // one.
  Warn(Kinds(table.warnings, "lines", WarningCategory::kResult), 2);
  return py::make_tuple(LineColumnsOf(table.lines), Texts(table.warnings),
                        table.cell ? py::object(CellDict(*table.cell)) : py::object(py::none()), Text(table.account));
}

// The names of the size-and-strain models, as the command line's --size-strain and Python's model=.
const char* ModelName(SizeStrainModel model) {
  // Any model other than the double-Voigt is named "voigt".
  return model == SizeStrainModel::kDoubleVoigt ? "double-voigt" : "voigt";
}

SizeStrainModel ModelNamed(const py::object& model) {
  // Only an exact str matches. A non-str or an unknown name raises ValueError showing its repr.
  if (py::isinstance<py::str>(model)) {
    const std::string name = model.cast<std::string>();
    for (SizeStrainModel m : {SizeStrainModel::kVoigt, SizeStrainModel::kDoubleVoigt}) {
      if (name == ModelName(m)) return m;
    }
  }
  throw py::value_error("model must be \"voigt\" or \"double-voigt\", not " + py::repr(model).cast<std::string>() +
                        ".");
}

SizeStrain PySizeStrain(const py::object& lines, const py::object& wavelength, const py::object& scherrer,
                        const py::object& model) {
  SizeStrainOptions options;
  // The numbers are checked before the table is read, so a bad number is named before a bad
  // column.
  options.wavelength = Number(wavelength, "wavelength");
  options.scherrer = Number(scherrer, "scherrer");
  options.model = ModelNamed(model);
  options.front_end = FrontEnd::kPython;
  // LinesOfColumns copies the table into C++ lines, so the analysis can run without the GIL.
  const std::vector<Line> table = LinesOfColumns(lines);
  SizeStrain result;
  {
    const py::gil_scoped_release free;
    result = SizeAndStrain(table, options);
  }
  // Stacklevel 2 places the warnings at the line that called the Python function which called this
  // one.
  Warn(Kinds(result.warnings, "size_strain", WarningCategory::kResult), 2);
  return result;
}

// A member of a SizeStrain as Python's value.
template <auto member>
py::object Get(const SizeStrain& r) {
  // decltype of a member reached through a const reference is a const lvalue reference, the type
  // compared here. Lists of texts go through Texts, so invalid UTF-8 becomes U+FFFD; everything
  // else goes through py::cast.
  if constexpr (std::is_same_v<decltype(r.*member), const std::vector<std::string>&>)
    return Texts(r.*member);
  else
    return py::cast(r.*member);
}

// The attributes of a SizeStrain, in the order of as_dict.
struct SizeStrainField {
  const char* name;
  // A plain function pointer: Get's instantiations and the captureless lambdas below convert to
  // it.
  py::object (*get)(const SizeStrain&);
  const char* doc;
};

// One entry per property. The module's init makes a read-only property of each, and as_dict walks
// the same table, so both keep this order.
const SizeStrainField kSizeStrainFields[] = {
    {"model", [](const SizeStrain& r) { return py::object(py::str(ModelName(r.model))); },
     "The model: \"voigt\" (Voigt Williamson-Hall) or \"double-voigt\"."},
    {"size", Get<&SizeStrain::size>,
     "Crystallite size, nm (0 when not determined): from the Lorentzian integral breadths (voigt), or the "
     "volume-weighted size of the size's Voigt (double-voigt)."},
    {"size_error", Get<&SizeStrain::size_error>, "Its standard error, nm."},
    {"size_determined", Get<&SizeStrain::size_determined>,
     "The size's breadth differs from 0 by more than two errors."},
    {"size_bound", Get<&SizeStrain::size_bound>,
     "When the size is not determined: it is larger than this (the estimate plus two errors), nm."},
    {"area_size", Get<&SizeStrain::area_size>,
     "The double-Voigt's area-weighted size, K / (2 beta_SL), nm (0 when not determined, and for voigt)."},
    {"area_size_error", Get<&SizeStrain::area_size_error>, "Its standard error, nm."},
    {"area_size_determined", Get<&SizeStrain::area_size_determined>,
     "The size's Lorentzian breadth differs from 0 by more than two errors (double-voigt)."},
    {"area_size_bound", Get<&SizeStrain::area_size_bound>,
     "When the area-weighted size is not determined: it is larger than this, nm."},
    {"strain", Get<&SizeStrain::strain>,
     "Microstrain (beta = 4 e tan(theta)); 0 when not determined: from the Gaussian integral breadths "
     "(voigt), or the Voigt breadth of the strain's two parts (double-voigt)."},
    {"strain_error", Get<&SizeStrain::strain_error>, "Its standard error."},
    {"strain_determined", Get<&SizeStrain::strain_determined>,
     "The strain's breadths differ from 0 by more than two errors."},
    {"strain_bound", Get<&SizeStrain::strain_bound>,
     "When the strain is not determined: it is smaller than this (the estimate plus two errors)."},
    {"strain_gaussian", Get<&SizeStrain::strain_gaussian>,
     "The strain's Gaussian part, e_G = beta_DG / 2 (the strain itself for voigt); 0 when not determined."},
    {"strain_gaussian_error", Get<&SizeStrain::strain_gaussian_error>, "Its standard error."},
    {"strain_gaussian_determined", Get<&SizeStrain::strain_gaussian_determined>,
     "The Gaussian part differs from 0 by more than two errors."},
    {"strain_gaussian_bound", Get<&SizeStrain::strain_gaussian_bound>,
     "When the Gaussian part is not determined: it is smaller than this."},
    {"strain_lorentzian", Get<&SizeStrain::strain_lorentzian>,
     "The strain's Lorentzian part, e_L = beta_DL / 2 (double-voigt; 0 for voigt and when not determined)."},
    {"strain_lorentzian_error", Get<&SizeStrain::strain_lorentzian_error>, "Its standard error."},
    {"strain_lorentzian_determined", Get<&SizeStrain::strain_lorentzian_determined>,
     "The Lorentzian part differs from 0 by more than two errors."},
    {"strain_lorentzian_bound", Get<&SizeStrain::strain_lorentzian_bound>,
     "When the Lorentzian part is not determined: it is smaller than this (double-voigt)."},
    {"plain_size", Get<&SizeStrain::plain_size>,
     "The plain Williamson-Hall on total integral breadths, for comparison only: size, nm (0: none)."},
    {"plain_size_error", Get<&SizeStrain::plain_size_error>, "Its error, nm."},
    {"plain_strain", Get<&SizeStrain::plain_strain>,
     "The plain Williamson-Hall's strain, for comparison only."},
    {"plain_strain_error", Get<&SizeStrain::plain_strain_error>, "Its error."},
    {"breadth_per_size", Get<&SizeStrain::breadth_per_size>,
     "K lambda in nm: the Lorentzian breadth times the size."},
    {"lines_used", Get<&SizeStrain::lines_used>, "The lines both fits rest on."},
    {"lines_total", Get<&SizeStrain::lines_total>, "The lines given."},
    {"left_out", Get<&SizeStrain::left_out>,
     "A sentence per line left out (a flagged line), naming it and why."},
    {"warnings", Get<&SizeStrain::warnings>,
     "What makes the numbers doubtful (also issued as TarnixWarning)."},
    {"summary", [](const SizeStrain& r) { return py::object(Text(r.Summary())); },
     "One line, as the command line prints it: 'size = 48.5 ± 2.3 nm, strain = 1.10e-3 ± 0.05e-3 (...)'."},
};

py::tuple StageState(const StageReport& s) {
  // The version, then seven fields: the number, ran, the two grid sizes, four widths, the noise
  // level and three resolutions, the layout StageFromState reads.
  return py::make_tuple(
      kStateVersion, s.number, s.ran, s.grid_length, s.padding,
      py::make_tuple(s.specific_widths[0], s.specific_widths[1], s.specific_widths[2], s.specific_widths[3]),
      s.noise_level, py::make_tuple(s.resolution[0], s.resolution[1], s.resolution[2]));
}

StageReport StageFromState(const py::tuple& state) {
  // StateOf runs before Unpickled, so a wrong version raises its own message.
  const py::tuple s = StateOf(state, "StageReport", 7);
  return Unpickled("StageReport", [&] {
    const char* type = "StageReport";
    StageReport stage;
    // Stage numbers run from 1 to 5.
    stage.number = static_cast<int>(StateInteger(s[0], type, "its number", 1, 5));
    stage.ran = StateBool(s[1], type, "ran");
    // The grid sizes must fit std::uint32_t, the type the casts convert them to.
    stage.grid_length = static_cast<std::uint32_t>(StateInteger(s[2], type, "grid_length", 0, UINT32_MAX));
    stage.padding = static_cast<std::uint32_t>(StateInteger(s[3], type, "padding", 0, UINT32_MAX));
    const py::sequence widths = StateSequence(s[4], type, "specific_widths", 4);
    for (std::size_t k = 0; k < 4; ++k) stage.specific_widths[k] = StateNumber(widths[k], type, "a specific width", true);
    stage.noise_level = StateNumber(s[5], type, "noise_level", true);
    const py::sequence resolution = StateSequence(s[6], type, "resolution", 3);
    for (std::size_t k = 0; k < 3; ++k) stage.resolution[k] = StateNumber(resolution[k], type, "a resolution", true);
    return stage;
  });
}

py::dict StageDict(const StageReport& s) {
  py::dict d;
  d["number"] = s.number;
  d["ran"] = s.ran;
  d["grid_length"] = s.grid_length;
  d["padding"] = s.padding;
  d["specific_widths"] =
      py::make_tuple(s.specific_widths[0], s.specific_widths[1], s.specific_widths[2], s.specific_widths[3]);
  d["noise_level"] = s.noise_level;
  d["resolution"] = py::make_tuple(s.resolution[0], s.resolution[1], s.resolution[2]);
  return d;
}

// The code of each warning of `report`, in the order of its warnings.
py::list WarningCodes(const Report& report) {
  py::list codes;
  // The codes, index for index with report.warnings.
  for (const Warning& warning : report.warning_kinds) codes.append(warning.code);
  return codes;
}

py::object Misfit(const Report& report) {
  // None while misfit_checked is false.
  return report.misfit_checked ? py::object(py::float_(report.misfit)) : py::object(py::none());
}

// The stages appear as dicts rather than StageReport objects, so the whole dict is plain Python.
py::dict ReportDict(const PyReport& r) {
  py::dict d;
  d["lines"] = Texts(r.report.lines);
  d["warnings"] = Texts(r.report.warnings);
  d["warning_codes"] = WarningCodes(r.report);
  d["misfit"] = Misfit(r.report);
  py::list stages;
  for (const StageReport& stage : r.report.stages) stages.append(StageDict(stage));
  d["stages"] = stages;
  return d;
}

}  // namespace
}  // namespace tarnix

PYBIND11_MODULE(_tarnix, m) {
  using namespace tarnix;
  m.doc() = "The compiled part of tarnix; import tarnix instead.";
  // A host started with a standard descriptor closed would hand it to the first file the module opens,
  // and the reader program's pipes would be laid over it.
  OpenStandardDescriptors();

  // Allocated and never freed, so the exception type stays alive until the process ends; g_error
  // keeps its PyObject for the translator.
  auto* error = new py::exception<Error>(m, "Error", PyExc_RuntimeError);
  g_error = error->ptr();
  // __module__ makes it print as tarnix.Error in tracebacks, its public name.
  error->attr("__module__") = "tarnix";
  error->doc() =
      "A failure that Tarnix reports: input it cannot correct meaningfully, a file it cannot read, memory\n"
      "it cannot have. The message is the one the command line prints. Derives from RuntimeError (the C++\n"
      "library's tarnix::Error is a std::runtime_error); the binding's own checks of the arguments raise\n"
      "ValueError instead.";
  // Only tarnix::Error is handled; any other exception escapes the catch and leaves the
  // translator, so pybind11's other translators see it. The message goes through Text, so a file
  // name that is not UTF-8 cannot make the raise itself fail.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const Error& e) {
      PyErr_SetObject(g_error, Text(e.what()).ptr());
    }
  });
  // A subclass of UserWarning, which Python's default filters show. The dotted name sets its
  // __module__ to tarnix.
  g_warning = PyErr_NewExceptionWithDoc("tarnix.TarnixWarning",
                                        "Doubtful input or a doubtful result: the correction went on.",
                                        PyExc_UserWarning, nullptr);
  if (g_warning == nullptr) throw py::error_already_set();
  m.attr("TarnixWarning") = py::handle(g_warning);
  // One subclass per category, so that a filter can silence or raise one kind:
  // warnings.filterwarnings("ignore", category=tarnix.StepWarning). Each instance's .code names the warning.
  const struct {
    WarningCategory category;
    const char* name;
    const char* doc;
  } kCategoryClasses[] = {
      {WarningCategory::kInput, "InputWarning",
       "Doubtful input: intensities that are not counts, points left out. The correction went on."},
      {WarningCategory::kInstrument, "InstrumentWarning",
       "A doubtful instrument: built-in values in use, values no real instrument has."},
      {WarningCategory::kResult, "ResultWarning",
       "A doubtful result: amplified noise, the signature of an instrument that does not fit, a doubtful "
       "fit of the lines or of a calibration."},
      {WarningCategory::kStep, "StepWarning",
       "The pattern's step against the instrument's profile: too coarse, or setting the resolution."},
  };
  for (const auto& c : kCategoryClasses) {
    // Each class derives from TarnixWarning, so a filter on TarnixWarning covers all four
    // categories.
    PyObject* made = PyErr_NewExceptionWithDoc((std::string("tarnix.") + c.name).c_str(), c.doc, g_warning, nullptr);
    if (made == nullptr) throw py::error_already_set();
    // Indexed by the category's integer value, the index Warn uses to pick the class.
    g_category_warning[static_cast<int>(c.category)] = made;
    m.attr(c.name) = py::handle(made);
  }

  // Instrument
  py::class_<PyInstrument> instrument(m, "Instrument", R"doc(
The instrument: the eleven values of an instrument file (instr.txt), in its order of lines.

Instrument() holds the built-in values; Instrument(axial_divergence=2.0, ...) sets some of them.
Lengths (gonio_radius to penetration_depth) share one unit of your choice: only their ratios to the
radius count. A value of exactly 0 switches its aberration off.)doc");
  instrument.def(py::init([](const py::kwargs& values) {
                   PyInstrument made;
                   // The keywords are taken in the order given. One of the eleven names sets that
                   // value and marks its source "set in Python"; spectrum goes through
                   // SetSpectrum; a named parameter sets its value without a source; any other
                   // name raises TypeError.
                   for (const auto& [key, value] : values) {
                     const std::string name = key.cast<std::string>();
                     bool known = false;
                     for (std::size_t line = 0; line < 11; ++line) {
                       if (name == kFields[line].name) {
                         // Number raises TypeError naming the keyword. There is no range check
                         // here: a correction refuses values no instrument has.
                         made.values.*kFields[line].member = Number(value, name);
                         made.sources[line] = "set in Python";
                         known = true;
                       }
                     }
                     // spectrum is neither a line nor a named parameter, so it skips the
                     // unknown-name check.
                     if (name == "spectrum") {
                       SetSpectrum(made, py::reinterpret_borrow<py::object>(value));
                       continue;
                     }
                     for (const NamedParameter& named : NamedParameters()) {
                       if (name != named.name) continue;
                       made.values.*named.field = Number(value, name);
                       known = true;
                     }
                     if (!known) throw py::type_error("Instrument has no field '" + name + "'.");
                   }
                   return made;
                 }),
                 "Instrument(**values): the built-in instrument with the named fields set.");
  // One property per line; its getter and setter share the member pointer, and the setter also has
  // the line's index for sources.
  for (std::size_t line = 0; line < 11; ++line) {
    const Field& field = kFields[line];
    const auto member = field.member;
    instrument.def_property(
        field.name, [member](const PyInstrument& self) { return self.values.*member; },
        [member, line](PyInstrument& self, double value) {
          // A value equal to the current one changes nothing, so sources and source stay as they
          // were read. NaN never equals itself, so setting NaN is always recorded.
          if (self.values.*member == value) return;
          self.values.*member = value;
          self.sources[line] = "set in Python";
          const std::string changed = ", changed in Python";
          // ", changed in Python" is appended once: "the built-in defaults" becomes "the built-in
          // defaults, changed in Python", and a second change leaves that text as it is.
          if (self.source.size() < changed.size() ||
              self.source.compare(self.source.size() - changed.size(), changed.size(), changed) != 0)
            self.source += changed;
        },
        field.doc);
  }
  for (const NamedParameter& named : NamedParameters()) {
    const auto member = named.field;
    // A named parameter has no line, so its setter changes no source.
    instrument.def_property(
        named.name, [member](const PyInstrument& self) { return self.values.*member; },
        [member](PyInstrument& self, double value) { self.values.*member = value; },
        (std::string("Given by name after line 11 (0: not given): ") + named.description + ".").c_str());
  }
  instrument.def_property(
      "spectrum",
      [](const PyInstrument& self) -> py::object {
        // None while the instrument uses the doublet; otherwise spectrum_name as it is held.
        if (self.values.spectrum.empty()) return py::none();
        return Text(self.values.spectrum_name);
      },
      [](PyInstrument& self, const py::object& value) { SetSpectrum(self, value); },
      "The tube's emission spectrum in place of lines 1 to 4, as the instrument file's spectrum = line\n"
      "names it: a preset (Cu-4, Co-7, ...) or a spectrum file's path; None: the K-alpha doublet of lines\n"
      "1 to 4.");
  instrument.def_property_readonly(
      "spectrum_components",
      [](const PyInstrument& self) {
        py::list components;
        // The same four numbers per component as SpectrumState, here as tuples.
        for (const EmissionComponent& c : self.values.spectrum)
          components.append(py::make_tuple(c.wavelength, c.weight, c.lorentz_fwhm, c.gauss_fwhm));
        return components;
      },
      "The spectrum's components as (wavelength, weight, Lorentzian FWHM, Gaussian FWHM) tuples; empty\n"
      "without a spectrum.");
  instrument
      .def_property_readonly(
          "calibration",
          [](const PyInstrument& self) -> py::object {
            if (!self.calibration) return py::none();
            const Calibration& c = *self.calibration;
            py::dict values;
            py::dict errors;
            // Values and errors are keyed by each fitted value's name; correlation is passed on as
            // the library holds it.
            for (const CalibratedValue& v : c.values) {
              values[v.name.c_str()] = v.value;
              errors[v.name.c_str()] = v.error;
            }
            py::dict d;
            d["values"] = values;
            d["errors"] = errors;
            d["correlation"] = c.correlation;
            d["reduced_chi2"] = c.reduced_chi2;
            d["line_positions"] = c.line_positions;
            d["warnings"] = Texts(c.warnings);
            return d;
          },
          "For an instrument tarnix.calibrate fitted: a dict of the fitted 'values' and their standard\n"
          "'errors' (by name), their 'correlation' matrix, the fit's 'reduced_chi2', the standard's\n"
          "'line_positions' fitted and its 'warnings'; else None.")
      .def_static("preset", &PyInstrumentPreset, py::arg("anode"),
                  "The built-in instrument with lines 1 to 4 (the tube's K-alpha lines) of an anode preset:\n"
                  "Cr, Fe, Co, Cu or Mo, in any case. ValueError for another name.")
      .def_static("preset_names", &Instrument::PresetNames, "The names preset() takes.")
      .def_static("from_file", &PyInstrumentFromFile, py::arg("path"), py::arg("anode") = py::none(),
                  "The instrument of a file in the instr.txt format, read as tarnix -i PATH reads it (with\n"
                  "anode: lines 1 to 4 from that preset, as --anode). Doubtful lines and implausible values\n"
                  "are issued as TarnixWarning and kept in .warnings; tarnix.Error when the file cannot be\n"
                  "read or holds values no instrument has.")
      .def_property_readonly(
          "source", [](const PyInstrument& self) { return Text(self.source); },
          "Where the values came from, as a result file's header records it.")
      .def_property_readonly(
          "file", [](const PyInstrument& self) { return Text(self.file); },
          "The instrument file that messages name.")
      .def_property_readonly(
          "warnings", [](const PyInstrument& self) { return Texts(self.warnings); },
          "What reading the instrument's file doubted.")
      .def_property_readonly(
          "sources",
          [](const PyInstrument& self) {
            // Keyed by field name in line order; the pickle guarantees that sources holds eleven
            // texts.
            py::dict d;
            for (std::size_t line = 0; line < 11; ++line) d[kFields[line].name] = Text(self.sources[line]);
            return d;
          },
          "Where each value came from, by name in line order, as a result file's header says it:\n"
          "'built-in', the instrument file, 'the Cu anode preset', what of a scan's file stated it\n"
          "('the file's goniometer radius, mm'), or 'set in Python'.")
      .def(
          "as_dict",
          [](const PyInstrument& self) {
            py::dict d;
            // The eleven first, then the named parameters; the spectrum is not part of the dict.
            for (const Field& field : kFields) d[field.name] = self.values.*field.member;
            for (const NamedParameter& named : NamedParameters()) d[named.name] = self.values.*named.field;
            return d;
          },
          "The eleven values by name, in line order, then those given by name after line 11.")
      .def("copy", [](const PyInstrument& self) { return self; })
      .def("__copy__", [](const PyInstrument& self) { return self; })
      .def("__deepcopy__", [](const PyInstrument& self, const py::dict&) { return self; })
      .def("__repr__", &InstrumentRepr)
      .def(
          "__eq__",
          [](const PyInstrument& a, const PyInstrument& b) {
            // Only values count: source, file, warnings, sources, loaded and calibration are
            // ignored, so an instrument read from a file equals one set by hand to the same
            // numbers. A NaN value makes two instruments unequal.
            for (const Field& field : kFields) {
              if (!(a.values.*field.member == b.values.*field.member)) return false;
            }
            for (const NamedParameter& named : NamedParameters()) {
              if (!(a.values.*named.field == b.values.*named.field)) return false;
            }
            // SpectrumState's tuples compare in Python: the names and every component number.
            return SpectrumState(a).equal(SpectrumState(b));
          },
          py::is_operator(), "Equal when the values (the eleven and those given by name) are.")
      .def(py::pickle(
          [](const PyInstrument& self) {
            // The state after the version: the eleven values, source, file, warnings, sources,
            // loaded or None, the named values and the spectrum. calibration is not part of it, so
            // an unpickled instrument's calibration is None.
            py::list values;
            for (const Field& field : kFields) values.append(self.values.*field.member);
            py::object loaded = py::none();
            if (self.loaded) {
              py::list line_source;
              // ValueSource is stored as its integer, which the unpickler bounds to 0 through
              // kCommandLine.
              for (const ValueSource source : self.loaded->line_source)
                line_source.append(static_cast<int>(source));
              // loaded becomes seven fields: source, file, whether the file was read, the anode,
              // the eleven line sources, its warnings and its count of lines.
              loaded = py::make_tuple(self.loaded->source, self.loaded->file, self.loaded->file_read,
                                      self.loaded->anode, line_source, Texts(self.loaded->warnings),
                                      self.loaded->file_lines);
            }
            py::list named;
            for (const NamedParameter& n : NamedParameters()) named.append(self.values.*n.field);
            return py::make_tuple(kStateVersion, values, Text(self.source), Text(self.file),
                                  Texts(self.warnings), Texts(self.sources), loaded, named, SpectrumState(self));
          },
          [](const py::tuple& state) {
            const py::tuple s = StateOf(state, "Instrument", 8);
            // The values themselves may be any number, as set in Python: a correction refuses those no
            // instrument has, naming them.
            return Unpickled("Instrument", [&] {
              const char* type = "Instrument";
              PyInstrument made;
              // Exactly eleven values, each an int or a float of any value.
              const py::sequence values = StateSequence(s[0], type, "its values", 11);
              for (std::size_t k = 0; k < 11; ++k)
                made.values.*kFields[k].member = StateNumber(values[k], type, kFields[k].name, false);
              made.source = StateText(s[1], type, "its source");
              made.file = StateText(s[2], type, "its file");
              made.warnings = StateTexts(s[3], type, "its warnings");
              made.sources = StateTexts(s[4], type, "its sources");
              // Exactly eleven source texts are required, since the sources property indexes all
              // eleven.
              if (made.sources.size() != 11)
                Damaged(type, "it names the sources of " + std::to_string(made.sources.size()) + " values, not 11");
              if (!s[5].is_none()) {
                const py::sequence l = StateSequence(s[5], type, "what its file held", 7);
                LoadedInstrument loaded;
                loaded.source = StateText(l[0], type, "its file's source");
                loaded.file = StateText(l[1], type, "its file's name");
                loaded.file_read = StateBool(l[2], type, "whether its file was read");
                loaded.anode = StateText(l[3], type, "its anode");
                const py::sequence line_source = StateSequence(l[4], type, "where its lines came from", 11);
                for (std::size_t k = 0; k < 11; ++k) {
                  // The bounds keep the cast within the enum's values, from 0 to kCommandLine.
                  loaded.line_source[k] = static_cast<ValueSource>(StateInteger(
                      line_source[k], type, "where a line came from", 0, static_cast<int>(ValueSource::kCommandLine)));
                }
                loaded.warnings = StateTexts(l[5], type, "its file's warnings");
                // The count of an instrument file's lines, 0 to 11.
                loaded.file_lines = static_cast<int>(StateInteger(l[6], type, "its file's count of lines", 0, 11));
                made.loaded = std::move(loaded);
              }
              // The count must be this build's number of named parameters; a state with one more
              // or one fewer is damaged.
              const py::sequence named = StateSequence(s[6], type, "its values by name", NamedParameters().size());
              for (std::size_t k = 0; k < named.size(); ++k) {
                made.values.*NamedParameters()[k].field =
                    StateNumber(named[k], type, NamedParameters()[k].name, false);
              }
              // The spectrum: a name and a list of four-number components, each number of any
              // value, as for the values.
              const py::sequence spectrum = StateSequence(s[7], type, "its spectrum", 2);
              made.values.spectrum_name = StateText(spectrum[0], type, "its spectrum's name");
              Require<py::list>(spectrum[1], type, "its spectrum's components");
              for (const py::handle& component : spectrum[1]) {
                const py::sequence c = StateSequence(component, type, "a component of its spectrum", 4);
                made.values.spectrum.push_back(
                    {StateNumber(c[0], type, "a component's wavelength", false),
                     StateNumber(c[1], type, "a component's weight", false),
                     StateNumber(c[2], type, "a component's Lorentzian width", false),
                     StateNumber(c[3], type, "a component's Gaussian width", false)});
              }
              return made;
            });
          }))
      .def(
          "to_file",
          [](const PyInstrument& self, const py::object& path) {
            // The path is converted with the GIL held, and an empty path is refused before
            // anything is written.
            const std::string file = PathText(path);
            if (file.empty()) throw py::value_error("Give the path of the instrument file to write.");
            // An empty line first, then what wrote the file, then where the values came from.
            const std::vector<std::string> notes = {
                "", "Written by tarnix.Instrument.to_file; the eleven lines hold the values, and the values given by name follow them.",
                "The values: " + self.source + "."};
            // Copied so the file can be written without the GIL while another thread might change
            // the Python object.
            const Instrument values = self.values;
            const py::gil_scoped_release free;
            WriteInstrumentFile(file, values, notes);
          },
          py::arg("path"), R"doc(
Writes the eleven values as an instrument file (the format of instr.txt, as -i and from_file read it):
one per line, with all the digits that read back as the same number, each followed by its parameter's
name, and after them a note of where the values came from. The file is replaced whole or not at all;
tarnix.Error when it cannot be written.)doc");
  // __hash__ None makes Instrument unhashable, since __eq__ compares values that can change.
  instrument.attr("__hash__") = py::none();
  // The eleven names in line order, as a tuple.
  instrument.attr("FIELDS") = [] {
    py::list names;
    for (const Field& field : kFields) names.append(field.name);
    return py::tuple(names);
  }();

  // Results
  py::class_<StageReport>(m, "StageReport", "What one stage did.")
      .def_readonly("number", &StageReport::number, "1 to 5.")
      .def_readonly("ran", &StageReport::ran, "False: skipped, its aberration absent or not chosen.")
      .def_readonly("grid_length", &StageReport::grid_length)
      .def_readonly("padding", &StageReport::padding, "Grid points beyond the data.")
      .def_property_readonly(
          "specific_widths",
          [](const StageReport& s) {
            return py::make_tuple(s.specific_widths[0], s.specific_widths[1], s.specific_widths[2],
                                  s.specific_widths[3]);
          },
          "Gaussian equivalents of the instrument profile removed so far, degrees 2-theta: at the first\n"
          "angle, at 90 degrees (or the end nearer to it), at the last angle, and the largest.")
      .def_readonly("noise_level", &StageReport::noise_level, "The filtered method: the input's noise level.")
      .def_property_readonly(
          "resolution",
          [](const StageReport& s) {
            return py::make_tuple(s.resolution[0], s.resolution[1], s.resolution[2]);
          },
          "The filtered method: FWHM left at the same three angles, degrees 2-theta.")
      .def("as_dict", &StageDict, "The attributes by name.")
      .def(py::pickle(&StageState, &StageFromState))
      .def("__repr__", [](const StageReport& s) {
        // A stage that ran gives "<tarnix.StageReport 2: 4096 points>"; a skipped one gives
        // "<tarnix.StageReport 3: skipped>".
        return "<tarnix.StageReport " + std::to_string(s.number) +
               (s.ran ? ": " + std::to_string(s.grid_length) + " points>" : ": skipped>");
      });

  py::class_<PyReport>(m, "Report", "What a correction reports besides its numbers.")
      .def_property_readonly(
          "lines", [](const PyReport& r) { return r.report.lines; },
          "The transcript, line by line, warnings included.")
      .def_property_readonly(
          "warnings", [](const PyReport& r) { return r.report.warnings; },
          "Each warning's sentence, without 'Warning: ' (also issued as a subclass of TarnixWarning).")
      .def_property_readonly(
          "warning_codes", [](const PyReport& r) { return WarningCodes(r.report); },
          "The code of each warning, in the order of .warnings (docs/user-guide.md lists them).")
      .def_property_readonly(
          "misfit", [](const PyReport& r) { return Misfit(r.report); },
          "The depth of the deepest lobe below zero beside a line of the corrected pattern, over the line's\n"
          "height (0: none), warned of above 0.07; None when no stage ran.")
      .def_property_readonly(
          "stages", [](const PyReport& r) { return r.report.stages; }, "The five stages in order.")
      .def("__str__",
           [](const PyReport& r) {
             std::string text;
             // Every line ends with a newline, the last one included; a report without lines gives
             // "".
             for (const std::string& line : r.report.lines) text += line + "\n";
             return text;
           })
      .def("as_dict", &ReportDict, "lines, warnings, warning_codes, misfit and stages (each as a dict) by name.")
      .def(py::pickle(
          [](const PyReport& r) {
            // The state after the version: lines, warnings, stages as StageState tuples, misfit,
            // the warnings' kinds as (code, category, text), and misfit_checked.
            py::list stages;
            for (const StageReport& stage : r.report.stages) stages.append(StageState(stage));
            py::list kinds;
            for (const Warning& w : r.report.warning_kinds)
              kinds.append(py::make_tuple(w.code, static_cast<int>(w.category), Text(w.text)));
            return py::make_tuple(kStateVersion, Texts(r.report.lines), Texts(r.report.warnings), stages,
                                  r.report.misfit, kinds, r.report.misfit_checked);
          },
          [](const py::tuple& state) {
            const py::tuple s = StateOf(state, "Report", 6);
            return Unpickled("Report", [&] {
              const char* type = "Report";
              PyReport made;
              made.report.lines = StateTexts(s[0], type, "its lines");
              made.report.warnings = StateTexts(s[1], type, "its warnings");
              Require<py::list>(s[2], type, "its stages");
              // Each stage must itself be a tuple, since StageFromState takes a tuple.
              for (const py::handle& stage : s[2]) {
                Require<py::tuple>(stage, type, "a stage");
                made.report.stages.push_back(StageFromState(py::reinterpret_borrow<py::tuple>(stage)));
              }
              // More than five stages is damage; fewer are taken as they are.
              if (made.report.stages.size() > 5) Damaged(type, "it holds more than five stages");
              // misfit must be finite even when misfit_checked is false.
              made.report.misfit = StateNumber(s[3], type, "its misfit", true);
              Require<py::list>(s[4], type, "its warnings' codes");
              for (const py::handle& kind : s[4]) {
                const py::sequence k = StateSequence(kind, type, "a warning's code", 3);
                // The category's integer is bounded to 0 through kStep, so the cast gives one of
                // the enum's values and Warn's index stays within the four classes.
                const auto category = static_cast<WarningCategory>(StateInteger(
                    k[1], type, "a warning's category", 0, static_cast<int>(WarningCategory::kStep)));
                made.report.warning_kinds.push_back(
                    {StateText(k[0], type, "a warning's code"), category, StateText(k[2], type, "a warning")});
              }
              // Each warning has its code, in the same order.
              if (made.report.warning_kinds.size() != made.report.warnings.size())
                Damaged(type, "it holds " + std::to_string(made.report.warnings.size()) + " warnings but " +
                                  std::to_string(made.report.warning_kinds.size()) + " codes");
              made.report.misfit_checked = StateBool(s[5], type, "misfit_checked");
              return made;
            });
          }))
      .def("__repr__", [](const PyReport& r) {
        // Gives "<tarnix.Report: 40 lines, 2 warnings>" for a report of 40 lines with 2 warnings.
        return "<tarnix.Report: " + std::to_string(r.report.lines.size()) + " lines, " +
               std::to_string(r.report.warnings.size()) + " warnings>";
      });

  py::class_<PyCorrection>(m, "Correction",
                           "A corrected pattern: element i of every array belongs to two_theta[i].")
      .def_readonly("two_theta", &PyCorrection::two_theta,
                    "The pattern's angles (those inside the range, when one was given), degrees.")
      .def_readonly("intensity", &PyCorrection::intensity, "Corrected intensities.")
      .def_readonly("sigma", &PyCorrection::sigma, "Their standard errors.")
      .def_readonly("resolution", &PyCorrection::resolution,
                    "FWHM in degrees 2-theta of the Gaussian the correction leaves in place of the\n"
                    "instrument, point by point, where the method states one (filtered); else None. A Voigt\n"
                    "line's Gaussian width adds to it in quadrature; its Lorentzian width passes unchanged.")
      .def(
          "resolution_at", [](const PyCorrection& c, double angle) { return Arrays(c).ResolutionAt(angle); },
          py::arg("two_theta"),
          "The resolution at an angle (degrees 2-theta), straight between the points. Raises\n"
          "tarnix.Error where the correction states none.")
      .def(
          "response",
          [](const PyCorrection& c, double angle, const std::vector<double>& offsets) {
            // Arrays checks the result first; the returned numbers are cast to Python and made a
            // float64 array.
            return py::array_t<double>(py::cast(Arrays(c).Response(angle, offsets)));
          },
          py::arg("two_theta"), py::arg("offsets"),
          "The response the correction leaves at an angle: the unit-area Gaussian of FWHM\n"
          "resolution_at(two_theta), per degree, at the offsets (degrees 2-theta from the angle).")
      .def_readonly("report", &PyCorrection::report, "The transcript, the warnings and each stage's figures.")
      .def_readonly("method", &PyCorrection::method)
      .def(
          "as_dict",
          [](const PyCorrection& c) {
            py::dict d;
            // The arrays themselves, not copies, so changing one through the dict changes the
            // Correction.
            d["two_theta"] = c.two_theta;
            d["intensity"] = c.intensity;
            d["sigma"] = c.sigma;
            d["resolution"] = c.resolution;
            d["method"] = c.method;
            d["report"] = ReportDict(c.report.cast<const PyReport&>());
            return d;
          },
          "two_theta, intensity, sigma, resolution (None for classic), method and the report (as\n"
          "Report.as_dict gives it) by name; the arrays are the Correction's own.")
      .def(py::pickle(
          [](const PyCorrection& c) {
            // The state after the version: the four arrays (resolution may be None), the Report
            // object and the method; the Report pickles by its own rules.
            return py::make_tuple(kStateVersion, c.two_theta, c.intensity, c.sigma, c.resolution, c.report,
                                  c.method);
          },
          [](const py::tuple& state) {
            const py::tuple s = StateOf(state, "Correction", 6);
            return Unpickled("Correction", [&] {
              const char* type = "Correction";
              PyCorrection made;
              // Each array is copied into a new one that the Correction owns.
              made.two_theta = StateArray(s[0], "two_theta");
              made.intensity = StateArray(s[1], "intensity");
              made.sigma = StateArray(s[2], "sigma");
              made.resolution = StateArray(s[3], "resolution", true);
              // The report must already be a tarnix.Report, which its own pickle has rebuilt.
              if (!py::isinstance<PyReport>(s[4])) Damaged(type, "its report is no tarnix.Report");
              made.report = s[4];
              made.method = StateText(s[5], type, "its method");
              // The classic method states no resolution.
              const bool filtered = made.method == MethodName(Method::kFiltered);
              if (!filtered && made.method != MethodName(Method::kClassic))
                Damaged(type, "its method is '" + made.method + "'");
              // A classic correction that carries a resolution is damage.
              if (!filtered && !made.resolution.is_none()) Damaged(type, "the classic method states no resolution");
              // Writing and the lines read every array at each angle's index.
              const std::string problem = CheckedArrays(made).second;
              if (!problem.empty()) Damaged(type, problem);
              return made;
            });
          }))
      .def("__len__", [](const PyCorrection& c) { return py::len(c.two_theta); })
      .def("__repr__", [](const PyCorrection& c) {
        const auto& report = c.report.cast<const PyReport&>().report;
        return "<tarnix.Correction: " + std::to_string(py::len(c.two_theta)) + " points, " + c.method + ", " +
               std::to_string(report.warnings.size()) + " warnings>";
      });

  py::class_<PyScan>(m, "Scan", "One scan of a diffractometer file.")
      .def_readonly("two_theta", &PyScan::two_theta, "Angles 2-theta, degrees, in the file's order.")
      .def_readonly("intensity", &PyScan::intensity)
      .def_readonly("sigma", &PyScan::sigma, "The file's third column, or None.")
      .def_property_readonly("instrument", &StatedInstrument, R"doc(
What the scan's file states about its instrument, as a tarnix.Instrument: the built-in values with the
file's in their place (the tube's lines from its wavelengths and their ratio, the Soller slits, a fixed
divergence slit, the goniometer radius, the receiving slit), .sources saying where each came from; None
when the file states none of them. tarnix.correct(scan) and tarnix.correct_file(path) without an
instrument take these values where neither an instrument file nor the command line gives one.)doc")
      .def_property_readonly(
          "name", [](const PyScan& s) { return PathStr(s.name); },
          "The scan as messages name it: its file's path, 'PATH (scan k)' in a file of several.")
      .def("__len__", [](const PyScan& s) { return py::len(s.two_theta); })
      .def(py::pickle(
          [](const PyScan& s) {
            py::list numbers;
            // The header's numbers in the order of kScanHeaderNumbers, None where the file stated
            // none.
            for (const ScanHeaderNumber& number : kScanHeaderNumbers) {
              const std::optional<double>& value = s.header.*number.field;
              numbers.append(value ? py::object(py::float_(*value)) : py::object(py::none()));
            }
            // Anode, intensity unit and name go as bytes, so text that is not UTF-8 survives the
            // pickle.
            return py::make_tuple(kStateVersion, s.two_theta, s.intensity, s.sigma, numbers,
                                  py::bytes(s.header.anode), py::bytes(s.header.intensity_unit),
                                  py::bytes(s.name));
          },
          [](const py::tuple& state) {
            const py::tuple s = StateOf(state, "Scan", 7);
            // The points are checked as the file's are, when the scan is corrected; here only that there is
            // one intensity (and error) per angle.
            return Unpickled("Scan", [&] {
              const char* type = "Scan";
              // sigma may be None. The angles are not checked here; that happens when the scan is
              // corrected.
              PyScan made{StateArray(s[0], "two_theta"), StateArray(s[1], "intensity"),
                          StateArray(s[2], "sigma", true), ScanHeader(), ""};
              const std::size_t n = py::len(made.two_theta);
              // intensity, and sigma when present, must hold one value per angle: 99 intensities
              // for 100 angles is damage.
              for (const auto& [array, name] : {std::pair(made.intensity, "intensity"), std::pair(made.sigma, "sigma")}) {
                if (!array.is_none() && py::len(array) != n)
                  Damaged(type, std::string(name) + " holds " + std::to_string(py::len(array)) + " values for " +
                                    std::to_string(n) + " angles");
              }
              // The count must equal the size of kScanHeaderNumbers, and each stated number must
              // be finite.
              const py::sequence numbers = StateSequence(s[3], type, "what its file states", std::size(kScanHeaderNumbers));
              for (std::size_t k = 0; k < numbers.size(); ++k) {
                if (!numbers[k].is_none())
                  made.header.*kScanHeaderNumbers[k].field = StateNumber(numbers[k], type, kScanHeaderNumbers[k].name, true);
              }
              // Each must be bytes, the type the pickle writes.
              Require<py::bytes>(s[4], type, "its anode");
              Require<py::bytes>(s[5], type, "its intensity unit");
              Require<py::bytes>(s[6], type, "its name");
              made.header.anode = s[4].cast<std::string>();
              made.header.intensity_unit = s[5].cast<std::string>();
              made.name = s[6].cast<std::string>();
              return made;
            });
          }))
      .def("__repr__", [](const PyScan& s) {
        return "<tarnix.Scan: " + std::to_string(py::len(s.two_theta)) + " points" +
               (s.sigma.is_none() ? "" : ", with errors") + ">";
      });

  py::class_<PyFileOutcome>(m, "FileOutcome", "What became of one file.")
      .def_property_readonly("path", [](const PyFileOutcome& o) { return PathStr(o.path); })
      .def_property_readonly("corrected", [](const PyFileOutcome& o) { return o.outcome.corrected; })
      .def_property_readonly(
          "outputs", [](const PyFileOutcome& o) { return PathStrs(o.outcome.outputs); },
          "The results written, <stem>.tarnix.xye (one per scan).")
      .def_property_readonly(
          "warnings", [](const PyFileOutcome& o) { return Texts(o.outcome.warnings); },
          "Each warning, naming the file (and the scan); not issued as Python warnings.")
      .def_property_readonly(
          "error",
          [](const PyFileOutcome& o) {
            return o.outcome.corrected ? py::object(py::none()) : py::object(Text(o.outcome.error));
          },
          "Why the file failed, or None.")
      .def_property_readonly("scans", [](const PyFileOutcome& o) { return o.outcome.scans; })
      .def_property_readonly("points", [](const PyFileOutcome& o) { return o.outcome.points; })
      .def_property_readonly("seconds", [](const PyFileOutcome& o) { return o.outcome.seconds; })
      .def_property_readonly("method", [](const PyFileOutcome& o) { return MethodName(o.method); })
      .def("as_dict", &OutcomeDict, "The outcome as a dict, a row of a batch's table.")
      .def(
          "__str__",
          [](const PyFileOutcome& o) {
            // One trailing newline is removed, so print(outcome) adds no empty line.
            std::string text = OutcomeText(o.path, o.outcome, o.method);
            if (!text.empty() && text.back() == '\n') text.pop_back();
            return Text(text);
          },
          "The lines the command line prints for the file.")
      .def("__repr__",
           [](const PyFileOutcome& o) {
             // Gives "<tarnix.FileOutcome 'scan.raw': failed>" for a file that failed.
             return "<tarnix.FileOutcome " + py::repr(PathStr(o.path)).cast<std::string>() +
                    (o.outcome.corrected ? ": corrected>" : ": failed>");
           })
      .def(py::pickle([](const PyFileOutcome& o) { return py::make_tuple(kStateVersion, OutcomeDict(o)); },
                      [](const py::tuple& state) {
                        // The state is the version and the dict that as_dict gives;
                        // OutcomeFromDict reads the dict back.
                        return OutcomeFromDict(StateOf(state, "FileOutcome", 1)[0]);
                      }));

  py::class_<SizeStrain> size_strain(m, "SizeStrain", R"doc(
Crystallite size and microstrain from the widths of a pattern's unflagged lines: a Voigt Williamson-Hall
analysis, the size from the Lorentzian integral breadths, the strain from the Gaussian ones (with the
correction's resolution removed), or the double-Voigt, in which size and strain each have a Lorentzian and a
Gaussian part. str() is the summary line the command line prints.)doc");
  // Each SizeStrainField becomes a read-only property with its getter and docstring.
  for (const SizeStrainField& field : kSizeStrainFields) {
    size_strain.def_property_readonly(field.name, field.get, field.doc);
  }
  size_strain
      .def(
          "as_dict",
          [](const SizeStrain& r) {
            py::dict d;
            // Walks the same table as the properties, in the same order.
            for (const SizeStrainField& field : kSizeStrainFields) d[field.name] = field.get(r);
            return d;
          },
          "The attributes by name.")
      .def(py::pickle(
          [](const SizeStrain& r) {
            // Twenty-two fields after the version: two determined flags, eleven numbers,
            // lines_used, lines_total, left_out, warnings, the model's name, three more determined
            // flags and a tuple of the nine double-Voigt parts.
            return py::make_tuple(kStateVersion, r.size_determined, r.strain_determined, r.size, r.size_error,
                                  r.size_bound, r.strain, r.strain_error, r.strain_bound, r.plain_size,
                                  r.plain_size_error, r.plain_strain, r.plain_strain_error,
                                  r.breadth_per_size, r.lines_used, r.lines_total, Texts(r.left_out),
                                  Texts(r.warnings), ModelName(r.model), r.area_size_determined,
                                  r.strain_gaussian_determined, r.strain_lorentzian_determined,
                                  py::make_tuple(r.area_size, r.area_size_error, r.area_size_bound,
                                                 r.strain_gaussian, r.strain_gaussian_error,
                                                 r.strain_gaussian_bound, r.strain_lorentzian,
                                                 r.strain_lorentzian_error, r.strain_lorentzian_bound));
          },
          [](const py::tuple& state) {
            // Twenty-two fields after the version; the indices below count from the first of them.
            const py::tuple s = StateOf(state, "SizeStrain", 22);
            return Unpickled("SizeStrain", [&] {
              const char* type = "SizeStrain";
              SizeStrain r;
              r.size_determined = StateBool(s[0], type, "size_determined");
              r.strain_determined = StateBool(s[1], type, "strain_determined");
              double* const numbers[] = {
                  &r.size,         &r.size_error,         &r.size_bound,      &r.strain,
                  &r.strain_error, &r.strain_bound,       &r.plain_size,      &r.plain_size_error,
                  &r.plain_strain, &r.plain_strain_error, &r.breadth_per_size};
              // The plain Williamson-Hall's numbers may be infinite (a line through the origin), so any number.
              for (std::size_t k = 0; k < std::size(numbers); ++k)
                *numbers[k] = StateNumber(s[k + 2], type, "a number of the analysis", false);
              // lines_total is read first, so lines_used can be bounded by it: used must lie
              // between 0 and total.
              r.lines_total = static_cast<int>(StateInteger(s[14], type, "lines_total", 0, INT_MAX));
              r.lines_used = static_cast<int>(StateInteger(s[13], type, "lines_used", 0, r.lines_total));
              r.left_out = StateTexts(s[15], type, "left_out");
              r.warnings = StateTexts(s[16], type, "warnings");
              // ModelNamed raises ValueError for an unknown name, which Unpickled reports as
              // damage.
              r.model = ModelNamed(s[17]);
              r.area_size_determined = StateBool(s[18], type, "area_size_determined");
              r.strain_gaussian_determined = StateBool(s[19], type, "strain_gaussian_determined");
              r.strain_lorentzian_determined = StateBool(s[20], type, "strain_lorentzian_determined");
              double* const parts[] = {&r.area_size,         &r.area_size_error,         &r.area_size_bound,
                                       &r.strain_gaussian,   &r.strain_gaussian_error,   &r.strain_gaussian_bound,
                                       &r.strain_lorentzian, &r.strain_lorentzian_error, &r.strain_lorentzian_bound};
              // A value that is no tuple fails the cast and is reported as damage; the tuple must
              // hold nine numbers.
              const py::tuple numbers_of_parts = s[21].cast<py::tuple>();
              if (numbers_of_parts.size() != std::size(parts)) {
                throw py::value_error("This pickled tarnix.SizeStrain is damaged.");
              }
              for (std::size_t k = 0; k < std::size(parts); ++k)
                *parts[k] = StateNumber(numbers_of_parts[k], type, "a part of the double-Voigt", false);
              return r;
            });
          }))
      .def("__str__", [](const SizeStrain& r) { return Text(r.Summary()); })
      .def("__repr__", [](const SizeStrain& r) { return "<tarnix.SizeStrain: " + r.Summary() + ">"; });

  // two_theta may be positional; everything from instrument on is keyword-only.
  m.def("correct", &PyCorrect, py::arg("two_theta"), py::arg("intensity") = py::none(),
        py::arg("sigma") = py::none(), py::kw_only(), py::arg("instrument") = py::none(),
        py::arg("method") = "filtered", py::arg("noise_scale") = 1.0, py::arg("stages") = py::none(),
        py::arg("range") = py::none(), py::arg("counting_time") = 0.0, R"doc(
Corrects a pattern for the aberrations of an instrument; returns a Correction.

tarnix.correct(scan) corrects a Scan of tarnix.read; without an instrument, with the one the command line
takes for its file: instr.txt of the working directory if there is one, what the scan's file states in
place of built-in values (see Scan.instrument), and the file's counting time for intensities it states in
counts per second.

two_theta: angles in degrees, strictly increasing or strictly decreasing, in (0, 180).
intensity: counts or any intensity per point. sigma: their standard errors (> 0), or None for those of
counts, sqrt(|I|) (1 for a count of 0). method: "filtered" or "classic". noise_scale: the filtered
method's noise estimate is multiplied by it (> 0). stages: names from tarnix.STAGES (None: all).
range: (low, high) in degrees, both ends included: only the points inside are corrected.
counting_time: for sigma=None, the seconds per point of intensities in counts per second, whose errors
are then sqrt(I t) / t (1 / t for 0), as --counting-time; 0: the intensities are counts.

ValueError for arguments that fail the binding's checks (naming the first bad point); tarnix.Error for
what the library refuses. Warnings are issued as TarnixWarning and kept in .report.warnings. The GIL
is released while the pattern is corrected.)doc");

  m.def("calibrate", &PyCalibrate, py::arg("scan"), py::arg("standard"), py::arg("instrument") = py::none(),
        py::arg("wavelength") = py::none(), py::arg("free") = py::none(), py::arg("fix_standard") = false, R"doc(
The instrument fitted to a measured standard, as tarnix calibrate fits it.

scan: the path of the standard's file (one scan) or a tarnix.Scan. standard: "LaB6", "Si", "CeO2" or the
path of a standard file. instrument: the start, whose values not freed stay (default: as correct() takes
one for a scan: instr.txt of the working directory, what the scan's file states, the built-in values).
wavelength: K-alpha-1 in Angstrom (default: the scan's file's or the tube's; ValueError for one that is not
a number above 0, as --wavelength refuses it). free: the names of the values to fit (default zero_error,
specimen_displacement, axial, receiving_slit_width). fix_standard: keep the standard's size and strain as
its file gives them (the built-in standards: none); by default they are fitted too and reported as
standard_size (nm) and standard_strain.

Returns the fitted Instrument; its .calibration holds the values' standard errors, their correlations and
the fit's reduced chi-square. tarnix.Error when the standard's lines do not determine a freed value, when
most of them are not where its cell puts them, when the fitted zero error or displacement is beyond any
diffractometer's, and when nothing describes the instrument. The GIL is released during the fit, which
Ctrl-C stops (KeyboardInterrupt).)doc");
  m.def("read", &PyRead, py::arg("path"), py::arg("format") = py::none(), R"doc(
The scans of a diffractometer file (Bruker RAW, PANalytical XRDML, Rigaku, Philips, columns of numbers and
the other formats xylib reads), read as the command line reads them; format names xylib's format
(None: recognised from the file). Returns a list of Scan; tarnix.Error when the file cannot be read.)doc");

  m.def("correct_file", &PyCorrectFile, py::arg("path"), py::arg("instrument") = py::none(),
        py::arg("output_dir") = py::none(), py::arg("method") = "filtered", py::arg("noise_scale") = 1.0,
        py::arg("stages") = py::none(), py::arg("range") = py::none(), py::arg("format") = py::none(),
        py::arg("counting_time") = 0.0, R"doc(
Corrects one diffractometer file as `tarnix PATH` does: every scan read, corrected and written to
<stem>.tarnix.xye (<stem>.<k>.tarnix.xye for scan k of several) beside the file or in output_dir (made
if missing), each result complete or not there at all (written under a temporary name and renamed).

instrument: a tarnix.Instrument, used as it is; None: as `tarnix PATH` takes it, instr.txt of the working
directory if there is one, else the built-in values, and what each scan's file states (wavelengths,
goniometer radius, slits) in place of built-in values, every value's source in the result's header and
the command line's warnings in the outcome's. stages, range, method, noise_scale and counting_time: as for
tarnix.correct; format: xylib's name of the file's format (None: recognised from the file).

Returns a FileOutcome; a file that fails does not raise: its outcome names the reason. Arguments that fail
the binding's checks raise ValueError, an instrument file that the command line refuses tarnix.Error. The
GIL is released while the file is corrected.)doc");

  m.def("_write", &PyWrite, py::arg("path"), py::arg("correction"), py::arg("format"), py::arg("header"),
        "tarnix.write: the Correction as the command line writes a result, atomically.");
  m.def("_fit_lines", &PyFitLines, py::arg("correction"), py::arg("positions"), py::arg("min_significance"),
        py::arg("max_reduced_chi_square"), py::arg("cell"), py::arg("centring"), py::arg("wavelength"),
        py::arg("progress") = py::none(),
        "The lines of a Correction as (the columns of a lines file by name, the table's warnings, the refined\n"
        "cell as a dict or None, the table's account); the warnings are issued at the caller's caller.\n"
        "tarnix.lines makes the DataFrame.");
  m.def("_size_strain", &PySizeStrain, py::arg("lines"), py::arg("wavelength"), py::arg("scherrer"), py::arg("model"),
        "tarnix.size_strain: a SizeStrain from the columns of a lines table, its warnings issued at the\n"
        "caller's caller.");

  // Runs the checks correct_file makes of its arguments: the instrument's type when one is given,
  // then every option.
  m.def(
      "_check_options",
      [](const py::object& instrument, const std::string& method, double noise_scale,
         const py::object& stages, const py::object& range, double counting_time) {
        // Only the type is checked; the returned reference is not used.
        if (!instrument.is_none()) InstrumentArgument(instrument);
        Options("", method, noise_scale, stages, range, counting_time);
      },
      py::arg("instrument"), py::arg("method"), py::arg("noise_scale"), py::arg("stages"), py::arg("range"),
      py::arg("counting_time"),
      "Raises as correct_file would for these arguments, without correcting anything.");
  // An instrument with loaded set, so correct_file, given it, treats each scan's header as it does
  // when no instrument is given.
  m.def("_files_instrument", &FilesInstrument,
        "The instrument correct_file takes without one, for workers elsewhere: instr.txt of the working\n"
        "directory or the built-in values, what each file states in place of the latter.");
  m.def("version", &Version, "The version of the library, as '1.2'.");
  m.def(
      "_duplicate_outputs",
      [](const py::iterable& paths, const py::object& output_dir) {
        // Each path is converted with os.fsencode before DuplicateOutputs compares them; None for
        // output_dir passes an empty directory.
        std::vector<std::string> files;
        for (const py::handle& path : paths) files.push_back(PathText(path));
        return Text(DuplicateOutputs(files, output_dir.is_none() ? "" : PathText(output_dir), "output_dir"));
      },
      py::arg("paths"), py::arg("output_dir") = py::none(),
      "Why two of the paths would write the same result, as the command line refuses them; '' when none.");
  // The names stages= takes, in the order of AberrationNames.
  m.attr("STAGES") = [] {
    py::list names;
    for (const AberrationName& a : AberrationNames()) names.append(a.name);
    return py::tuple(names);
  }();
}
