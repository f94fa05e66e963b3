// SPDX-License-Identifier: MIT
#include "batch/BatchOptions.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <limits>

#include "platform/vcl/SysUtils.h"
#include "video/SourceText.h"

namespace {

// Turns the words after --batch into a checked BatchOptions, or throws a BatchError whose message
// can be shown as it is. ParseBatchOptions walks the words once and keeps thresholds and ranges as
// text; it converts them after the walk, so defaults and given values pass through the same
// conversions and checks. Small helpers split ranges, convert numbers and put the option's name
// into the message. A Range holds text because the norm ranges are read as reals and the radius as
// integers. Settings that merely have no effect become warnings instead of errors.
struct Range {
  String From, To;
};

// A conversion's message quotes the whole text; a huge argument is cut where it is echoed.
std::string Named(const std::string &option, const std::string &message, const std::string &text) {
  std::string m = message;
  const size_t at = m.find(text);
  if (text.size() > 200 && at != std::string::npos) m.replace(at, text.size(), EchoText(text));
  return option + ": " + m;
}

// Cuts at the first pair of dots and leaves it to the callers to check that the ends are numbers.
// "0.3..0.5" gives "0.3" and "0.5"; "1...5" gives "1" and ".5", because only one dot is left after
// the cut; "1....5" holds a second pair and is refused.
Range SplitRange(const std::string &option, const std::string &text) {
  const size_t dots = text.find("..");
  // Both ends, once: "60.." is a range missing its end, not "'' is not a number".
  if (dots == std::string::npos || dots == 0 || dots + 2 == text.size() ||
      text.find("..", dots + 2) != std::string::npos)
    throw BatchError(option + " takes a range FROM..TO, got '" + EchoText(text) + "'");
  return {text.substr(0, dots), text.substr(dots + 2)};
}

// The conversion error is turned into a BatchError because that is the type BatchMain catches
// around the parsing; an EConvertError would pass its handler.
int Integer(const std::string &option, const std::string &text) {
  try {
    return StrToInt(text);
  } catch (const EConvertError &e) {
    throw BatchError(Named(option, e.Message, text));
  }
}

long double Real(const std::string &option, const std::string &text) {
  try {
    return StrToFloat(text);
  } catch (const EConvertError &e) {
    throw BatchError(Named(option, e.Message, text));
  }
}

// A count too large for an int is too large, not "not a valid integer".
void RefuseTooLarge(const std::string &option, const std::string &text) {
  // Leading zeros are skipped so that length alone can rank two numbers; only at equal length does
  // comparing the text give the numeric order. With a 32-bit int, "0002147483648" becomes
  // "2147483648", as long as "2147483647" but greater, so it is refused. Zeros alone, signs and
  // other characters fall through to the normal conversion.
  const size_t lead = text.find_first_not_of('0');
  if (!text.empty() && text.size() <= 200 && lead != std::string::npos &&
      std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
    const std::string most = std::to_string(std::numeric_limits<int>::max()), digits = text.substr(lead);
    if (digits.size() > most.size() || (digits.size() == most.size() && digits > most))
      throw BatchError(option + " takes at most " + most + ", got " + EchoText(text));
  }
}

long long PositiveCount(const std::string &option, const std::string &text) {
  // The size check must run first, or the conversion would reject a huge count with its own,
  // misleading message. What is returned lies between 1 and the largest int, so the narrowing for
  // --lost-after loses nothing.
  RefuseTooLarge(option, text);
  const int v = Integer(option, text);
  if (v < 1) throw BatchError(option + " must be at least 1, got " + EchoText(text));
  return v;
}

double UnitFraction(const std::string &option, const std::string &text) {
  const long double v = Real(option, text);
  // Written as a negated test so that a NaN, which fails both comparisons, is refused as well.
  if (!(v >= 0 && v <= 1)) throw BatchError(option + " must lie between 0 and 1, got " + EchoText(text));
  return double(v);
}

} // namespace

TrackMode ParseTrackMode(const std::string &text) {
  if (text == "track") return TrackMode::Track;
  if (text == "search") return TrackMode::Search;
  if (text == "auto") return TrackMode::Auto;
  throw BatchError("--mode takes track, search or auto, got '" + EchoText(text) + "'");
}

// In the result, 0 means all faces. A typed "0" or "-2" converts but fails the test for 1 and up,
// so it falls through to the same error as text that is no number.
int ParseFaces(const std::string &text) {
  if (text == "all") return 0;
  RefuseTooLarge("--faces", text);
  try {
    const int n = StrToInt(text);
    if (n >= 1) return n;
  } catch (const EConvertError &) {
  }
  throw BatchError("--faces takes a number from 1 up or all, got '" + EchoText(text) + "'");
}

FitMode ParseFitMode(const std::string &option, const std::string &text) {
  if (text == "crop") return FitMode::Crop;
  if (text == "squeeze") return FitMode::Squeeze;
  if (text == "pad") return FitMode::Pad;
  throw BatchError(option + " takes crop, squeeze or pad, got '" + EchoText(text) + "'");
}

// ParseBatchOptions uses this list twice: to refuse unknown names and to notice that the word
// after an option is another option, not its value. A new option needs both an entry here and a
// branch there; with the entry alone, its value would be accepted and dropped.
bool IsBatchOption(const std::string &name) {
  static const char *const known[] = {"--source",
                                      "--motion-threshold",
                                      "--gradient-threshold",
                                      "--norm-r",
                                      "--norm-g",
                                      "--radius",
                                      "--frames",
                                      "--csv",
                                      "--out",
                                      "--every",
                                      "--stall-timeout",
                                      "--mode",
                                      "--min-confidence",
                                      "--lost-after",
                                      "--fit",
                                      "--video",
                                      "--plot",
                                      "--verify",
                                      "--faces"};
  return std::find_if(std::begin(known), std::end(known), [&](const char *k) { return name == k; }) !=
         std::end(known);
}

BatchOptions ParseBatchOptions(const std::vector<std::string> &args) {
  BatchOptions o;
  String motion = std::to_string(defaults::MotionThreshold),
         gradient = std::to_string(defaults::GradientThreshold);
  Range normR{DecimalText(defaults::NormRFrom), DecimalText(defaults::NormRTo)};
  Range normG{DecimalText(defaults::NormGFrom), DecimalText(defaults::NormGTo)};
  std::optional<Range> radius; // without it, the mode's own range
  bool haveSource = false, verifyGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i], value;
    // Only the first equals sign splits, so "--csv=a=b.csv" keeps "a=b.csv" as its value. A word
    // without the leading dashes is left whole and then refused as unknown.
    const size_t eq = name.find('=');
    const bool inlineValue = name.rfind("--", 0) == 0 && eq != std::string::npos;
    if (inlineValue) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }

    if (!IsBatchOption(name)) throw BatchError("unknown option '" + EchoText(args[i]) + "'");
    // The check for a following option applies only to the separate form, so "--out=--csv" can
    // still name a folder that looks like an option.
    if (!inlineValue) {
      // "--source --csv x.csv" lacks the source, rather than having an odd one.
      if (i + 1 >= args.size() || IsBatchOption(args[i + 1])) throw BatchError(name + " needs a value");
      value = args[++i];
    }
    // An empty name would quietly mean standard output or no output at all.
    if (value.empty() && (name == "--csv" || name == "--video" || name == "--plot" || name == "--out"))
      throw BatchError(name + " needs a file name" + (name == "--csv" ? " (- for standard output)" : ""));
    // A repeated option overwrites the earlier value, so the last one counts. For the thresholds
    // and the ranges' ends, an overwritten number is not even converted.
    if (name == "--source")
      o.Source = value, haveSource = true;
    else if (name == "--motion-threshold")
      motion = value;
    else if (name == "--gradient-threshold")
      gradient = value;
    else if (name == "--norm-r")
      normR = SplitRange(name, value);
    else if (name == "--norm-g")
      normG = SplitRange(name, value);
    else if (name == "--radius")
      radius = SplitRange(name, value);
    else if (name == "--frames")
      o.Frames = PositiveCount(name, value);
    else if (name == "--csv")
      o.CsvPath = value;
    else if (name == "--out")
      o.OutDir = value;
    else if (name == "--every")
      o.Every = PositiveCount(name, value), o.EveryGiven = true;
    else if (name == "--mode")
      o.Mode = ParseTrackMode(value);
    else if (name == "--min-confidence")
      o.MinConfidence = UnitFraction(name, value);
    else if (name == "--lost-after")
      o.LostAfter = int(PositiveCount(name, value));
    else if (name == "--fit")
      o.Fit = ParseFitMode(name, value);
    else if (name == "--video")
      o.VideoPath = value;
    else if (name == "--plot")
      o.PlotPath = value;
    else if (name == "--verify") {
      if (value != "on" && value != "off")
        throw BatchError("--verify takes on or off, got '" + EchoText(value) + "'");
      o.Verify = value == "on";
      verifyGiven = true;
    } else if (name == "--faces") {
      o.Faces = ParseFaces(value);
    } else if (name == "--stall-timeout") {
      // A number too large for an int is too large here too, not "not a number".
      const bool digits =
          !value.empty() && value.size() <= 200 &&
          std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); });
      // More than six digits after the leading zeros count as one above the limit without being
      // converted, so the message below names the limit in seconds and not the largest int.
      // "0012345678" has eight digits left and takes this way; "0090" goes through PositiveCount
      // and gives 90.
      const long long seconds = digits && value.find_first_not_of('0') != std::string::npos &&
                                        value.size() - value.find_first_not_of('0') > 6
                                    ? MaxStallTimeoutS + 1LL
                                    : PositiveCount(name, value);
      if (seconds > MaxStallTimeoutS)
        throw BatchError(name + " takes at most " + std::to_string(MaxStallTimeoutS) + " seconds, got " +
                         EchoText(value));
      o.StallTimeoutS = int(seconds);
    }
  }
  // The second test catches "--source=", which sets haveSource but leaves the name empty.
  if (!haveSource || o.Source.empty()) throw BatchError("--batch needs --source SOURCE");
  // The edit boxes' conversions, each under its option's name.
  o.Values.MotionThreshold = Integer("--motion-threshold", motion);
  o.Values.GradientThreshold = Integer("--gradient-threshold", gradient);
  o.Values.NormRFrom = Real("--norm-r", normR.From);
  o.Values.NormRTo = Real("--norm-r", normR.To);
  o.Values.NormGFrom = Real("--norm-g", normG.From);
  o.Values.NormGTo = Real("--norm-g", normG.To);
  if (radius) {
    o.RadiusFrom = Integer("--radius", radius->From);
    o.RadiusTo = Integer("--radius", radius->To);
  } else {
    // The default radii depend on both the mode and --verify, which may come in either order, so
    // they can be chosen only after the last word is read.
    o.RadiusFrom = defaults::RadiusFromFor(o.Mode, o.Verify);
    o.RadiusTo = defaults::RadiusToFor(o.Mode, o.Verify);
  }
  // Equal ends pass as a range of one value: "0.4..0.4" is taken, "0.5..0.4" is refused.
  if (o.Values.NormRTo < o.Values.NormRFrom) throw BatchError("--norm-r: the range's ends are swapped");
  if (o.Values.NormGTo < o.Values.NormGFrom) throw BatchError("--norm-g: the range's ends are swapped");
  // With the order settled here, the limit check that follows needs only the lower end against the
  // minimum and the upper end against the maximum.
  if (o.RadiusTo < o.RadiusFrom) throw BatchError("--radius: the range's ends are swapped");
  // The tracker's table of ring offsets covers these radii, as the element's do.
  if (o.RadiusFrom < defaults::RadiusMin || o.RadiusTo > defaults::RadiusMax)
    throw BatchError("--radius takes radii from " + std::to_string(defaults::RadiusMin) + " to " +
                     std::to_string(defaults::RadiusMax) + ", got " + std::to_string(o.RadiusFrom) + ".." +
                     std::to_string(o.RadiusTo));
  // verifyGiven is needed because o.Verify alone cannot tell a typed value from the default, and a
  // run that never mentioned --verify should get no warning.
  if (verifyGiven && o.Mode == TrackMode::Track) o.Warnings.push_back("--verify has no effect in track mode");
  // The test is for anything but 1, so it covers "all", stored as 0, as well as larger numbers.
  // The value stays in the options; BatchMain prints the warning and the run goes on.
  if (o.Faces != 1 && (o.Mode != TrackMode::Auto || !o.Verify))
    o.Warnings.push_back("--faces: only auto mode with --verify on finds more than one face; this run "
                         "reports one a frame");
  return o;
}
