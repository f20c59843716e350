#include "datafiles/instrument_file.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "datafiles/atomic_file.h"
#include "datafiles/file_handle.h"
#include "datafiles/number_text.h"
#include "datafiles/text_line.h"
#include "deconvolution/instrument_parameters.h"
#include "instrument/emission_presets.h"
#include "numeric/fatal_error.h"
#include "numeric/utf8_text.h"

namespace tarnix {

ParameterLineContent ReadParameterLine(std::FILE* file, double* field, double default_value, TextLine* line) {
  ReadTextLine(file, line);
  if (line->advance < 3) {
    *field = default_value;
    return ParameterLineContent::kNothing;
  }
  double value;
  if (std::sscanf(line->text, "%le", &value) != 1) return ParameterLineContent::kNoNumber;
  *field = value;
  return ParameterLineContent::kNumber;
}

namespace {

// The line's text for a message: without its line end and surrounding blanks, shortened to 60 bytes
// between characters.
std::string Quoted(const char* text) {
  std::string s(text);
  const std::size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "\"\"";
  s = s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
  if (s.size() > 60) s = s.substr(0, Utf8Cut(s.data(), 57)) + "...";
  return "\"" + s + "\"";
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// A leading number with a decimal comma ("1,42e-4") reads as its integer part.
void RefuseDecimalComma(const TextLine& line, int number, const char* path) {
  double value;
  int used = 0;
  if (std::sscanf(line.text, "%le%n", &value, &used) != 1) return;
  const char* rest = line.text + used;
  if (!(rest[0] == ',' && IsDigit(rest[1]))) return;
  std::string written(line.text, static_cast<std::size_t>(used) + std::strcspn(rest, " \t\r\n"));
  written = written.substr(written.find_first_not_of(" \t"));
  written[written.find(',')] = '.';
  FatalErrorFormat(
      "Line %d of %s (%s) writes its number with a decimal comma, which reads as %g. Write it with a "
      "decimal point: %s",
      number, path, Quoted(line.text).c_str(), value, written.c_str());
}

// A line such as "axial = 2.5" or "radius: 185" holds no leading number and would set its parameter to
// 0.
void RefuseNamedValue(const TextLine& line, int number, const char* path) {
  const char* text = line.text + std::strspn(line.text, " \t");
  if (!IsLetter(text[0])) return;
  const char* sign = std::strpbrk(text, "=:");
  if (sign == nullptr) return;
  double value;
  int used = 0;
  if (std::sscanf(sign + 1, " %le%n", &value, &used) != 1) return;
  std::string written(sign + 1, static_cast<std::size_t>(used));
  written = written.substr(written.find_first_not_of(" \t"));
  FatalErrorFormat(
      "Line %d of %s (%s) names its parameter. The file holds one number per line, in a fixed order "
      "and without names (line %d is the %s): write %s on it.",
      number, path, Quoted(line.text).c_str(), number, kParameterLines[number - 1].name, written.c_str());
}

std::string NoNumberWarning(const TextLine& line, int number, const char* path) {
  char text[512];
  std::snprintf(text, sizeof text, "line %d of %s (%s) holds no number, so the %s is 0.", number, path,
                Quoted(line.text).c_str(), kParameterLines[number - 1].name);
  std::string warning = text;
  if (number < 11) {
    warning +=
        " The file holds one number per line in a fixed order; if the line is a comment, remove it, or "
        "every later value lands on the wrong parameter.";
  }
  return warning;
}

// Why a file gave nothing on any of its eleven lines, when that is a sign of something else than an
// instrument file: "holds NUL bytes and no number". An empty file, or one of empty lines only, keeps
// every built-in value, as no file does: null.
const char* WhyNothingGiven(std::FILE* file) {
  char head[4096];
  std::rewind(file);
  const std::size_t bytes = std::fread(head, 1, sizeof head, file);
  if (std::memchr(head, '\0', bytes) != nullptr) return "holds NUL bytes and no number";
  return nullptr;
}

// The edit distance between two names (insertions, deletions, substitutions and swaps of neighbours,
// letters compared without case), stopping at 3: a misspelling is within 2.
int EditDistance(const std::string& a, const std::string& b) {
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  if ((n > m ? n - m : m - n) > 2) return 3;
  const auto same = [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  };
  std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = static_cast<int>(i);
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
      if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return std::min(d[n][m], 3);
}

constexpr const char* kSpectrumName = "spectrum";

// The longest line after the eleventh that is read as a value; a longer one is a comment, or refused when
// it names a value (its value would otherwise be dropped without a word).
constexpr std::size_t kNamedLineBytes = 4096;

// Other names users give the values known by name, and the name Tarnix knows each by.
constexpr struct {
  const char* name;
  const char* known;
} kSynonyms[] = {
    {"sample_displacement", "specimen_displacement"},
    {"displacement", "specimen_displacement"},
    {"sample_shift", "specimen_displacement"},
    {"specimen_shift", "specimen_displacement"},
    {"zero_shift", "zero_error"},
    {"zero_offset", "zero_error"},
    {"zero_point", "zero_error"},
    {"soller", "soller_incident or soller_diffracted"},
    {"soller_slit", "soller_incident or soller_diffracted"},
    {"soller_slits", "soller_incident or soller_diffracted"},
};

// The encoding of a file checked piece by piece as ReadTextLine reads it: a character that a piece of a
// long line splits is checked whole, with the next piece.
class EncodingCheck {
 public:
  // Whether the piece's bytes, after those the piece before it left unfinished, are UTF-8 as far as
  // they go.
  bool Piece(const TextLine& line) {
    pending_ += line.text;
    const std::size_t whole = line.ends_line ? pending_.size() : Utf8Cut(pending_.data(), pending_.size());
    const bool utf8 = IsUtf8(pending_.data(), whole);
    pending_.erase(0, whole);
    return utf8;
  }

 private:
  std::string pending_;
};

// The name a line after the eleventh begins with, in the spellings users write: "zero_error",
// "zero-error", "zero error", "Zero_Error". Returns it lower case with '_' between its words, and sets
// *rest to what follows it and its blanks. Empty when the line does not begin with a letter.
std::string LeadingName(const char* text, const char** rest) {
  std::string name;
  const char* p = text;
  while (IsLetter(*p)) {
    while (IsLetter(*p) || IsDigit(*p) || *p == '-') {
      name += *p == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
      ++p;
    }
    const char* after = p + std::strspn(p, " \t");
    *rest = after;
    // A single blank between two words joins them ("zero error"); more text is not part of the name.
    if (after - p != 1 || !IsLetter(*after)) break;
    name += '_';
    p = after;
  }
  return name;
}

// The known name a name resembles (the same within two letters, or a synonym); empty: none.
std::string ResembledName(const std::string& name) {
  for (const auto& synonym : kSynonyms) {
    if (name == synonym.name) return synonym.known;
  }
  std::vector<std::string> known{kSpectrumName};
  for (const NamedParameter& named : NamedParameters()) known.emplace_back(named.name);
  for (const std::string& candidate : known) {
    if (EditDistance(name, candidate) <= 2) return candidate;
  }
  return "";
}

// A line after the eleventh (whole, at most kNamedLineBytes of it; `longer` when it held more): "name =
// value" with a name Tarnix knows sets it; a line that nearly does is warned of; anything else is a
// comment.
void ReadNamedLine(const std::string& line, bool longer, int number, const char* path, Instrument& params,
                   InstrumentReading& reading) {
  const char* text = line.c_str() + std::strspn(line.c_str(), " \t");
  if (!IsLetter(text[0])) return;
  std::size_t length = 0;
  while (IsLetter(text[length]) || IsDigit(text[length])) ++length;
  const std::string name(text, length);
  const char* sign = text + length + std::strspn(text + length, " \t");
  bool known = name == kSpectrumName;
  for (const NamedParameter& named : NamedParameters()) known = known || name == named.name;
  if (known && *sign == '=' && longer) {
    FatalErrorFormat("Line %d of %s (%s) is longer than %zu bytes: write the %s on a shorter line.", number,
                     path, Quoted(line.c_str()).c_str(), kNamedLineBytes, name.c_str());
  }
  if (known && *sign == '=') {
    const char* value_text = sign + 1 + std::strspn(sign + 1, " \t");
    if (name == kSpectrumName) {
      // A comment may follow after a blank and '#'.
      std::string value(value_text);
      for (std::size_t hash = value.find('#'); hash != std::string::npos; hash = value.find('#', hash + 1)) {
        if (hash > 0 && (value[hash - 1] == ' ' || value[hash - 1] == '\t')) {
          value.erase(hash);
          break;
        }
      }
      value = value.substr(0, value.find_last_not_of(" \t\r\n") + 1);
      reading.spectrum = value;
      reading.spectrum_line = number;
      return;
    }
    for (const NamedParameter& named : NamedParameters()) {
      if (name != named.name) continue;
      double value;
      int used = 0;
      const bool number_read = std::sscanf(value_text, "%le%n", &value, &used) == 1;
      const char* rest = value_text + used;
      rest += std::strspn(rest, " \t\r\n");
      if (!number_read || !(*rest == '\0' || *rest == '#') || !std::isfinite(value)) {
        FatalErrorFormat("Line %d of %s (%s) gives the %s no number it can use: write its value, %s, as one "
                         "number after the '=' (a comment may follow after '#').",
                         number, path, Quoted(line.c_str()).c_str(), named.name, named.description);
      }
      params.*named.field = value;
      reading.named_given.push_back(name);
      return;
    }
  }
  // Near misses: another spelling of a known name, a synonym, ':' for '=', or no '=' before the value.
  const char* rest = text;
  const std::string spelled = LeadingName(text, &rest);
  const std::string resembled = ResembledName(spelled);
  if (resembled.empty()) return;
  std::string written(text, static_cast<std::size_t>(rest - text));
  written.erase(written.find_last_not_of(" \t") + 1);
  std::string why;
  double value;
  if (*rest == '=') {
    why = "names \"" + written + "\", which Tarnix does not know, so the line is ignored; did you mean " +
          resembled + "?";
  } else if (*rest == ':' || std::sscanf(rest, "%le", &value) == 1) {
    why = std::string("gives its value ") + (*rest == ':' ? "after ':'" : "without '='") +
          ", so the line is ignored; write it as " + resembled + " = VALUE.";
  } else {
    return;  // a comment that begins with a word like a name
  }
  reading.warnings.push_back("line " + std::to_string(number) + " of " + path + " (" + Quoted(line.c_str()) +
                             ") " + why);
}

}  // namespace

InstrumentReading ReadInstrumentFile(Instrument& params, const char* path, bool strict) {
  InstrumentReading reading;
  // A line without a number leaves its field at the value before reading, 0.
  for (const ParameterLine& line : kParameterLines) params.*line.field = 0.0;
  for (const NamedParameter& named : NamedParameters()) params.*named.field = 0.0;
  const FileHandle file = OpenRegularFile(path, "the instrument file");
  if (file) {
    SkipByteOrderMark(file.get());
    // Every line is held to UTF-8, comments included: text in another encoding (a Latin-1 degree sign)
    // is refused rather than quoted in messages as bytes no reader of them can show.
    EncodingCheck encoding;
    TextLine line;
    int number = 0;
    for (const ParameterLine& parameter : kParameterLines) {
      ++number;
      const ParameterLineContent content =
          ReadParameterLine(file.get(), &(params.*parameter.field), parameter.default_value, &line);
      reading.given[number - 1] = content != ParameterLineContent::kNothing;
      if (line.advance > 0) reading.lines_held = number;
      if (!encoding.Piece(line)) {
        FatalErrorFormat(
            "Line %d of %s holds bytes that are not UTF-8 text. The instrument file holds one number per "
            "line, in a fixed order (line %d is the %s).",
            number, path, number, kParameterLines[number - 1].name);
      }
      switch (content) {
        case ParameterLineContent::kNothing:
          break;
        case ParameterLineContent::kNumber:
          RefuseDecimalComma(line, number, path);
          break;
        case ParameterLineContent::kNoNumber:
          RefuseNamedValue(line, number, path);
          if (strict) {
            FatalErrorFormat(
                "Line %d of %s (%s) holds no number. The file holds one number per line, in a fixed order "
                "(line %d is the %s): if the line is a comment, remove it; leave it empty to keep the "
                "built-in value.",
                number, path, Quoted(line.text).c_str(), number, kParameterLines[number - 1].name);
          }
          reading.warnings.push_back(NoNumberWarning(line, number, path));
          break;
      }
    }
    // The eleventh line's rest, when it is longer than a piece, belongs to it: never read as a line.
    bool ended = line.ends_line || line.advance == 0;
    while (!ended && ReadTextLine(file.get(), &line)) {
      if (!encoding.Piece(line)) {
        FatalErrorFormat("Line %d of %s holds bytes that are not UTF-8 text. Save the file as UTF-8: text in "
                         "another encoding (a Latin-1 degree sign) is refused on every line, comments included.",
                         number, path);
      }
      ended = line.ends_line;
    }
    // After the eleventh line the file is read by whole lines, however long.
    std::string whole;
    while (ReadTextLine(file.get(), &line)) {
      ++number;
      whole.clear();
      bool longer = false;
      for (;;) {
        if (!encoding.Piece(line)) {
          FatalErrorFormat("Line %d of %s holds bytes that are not UTF-8 text. Save the file as UTF-8: text in "
                           "another encoding (a Latin-1 degree sign) is refused on every line, comments "
                           "included.",
                           number, path);
        }
        const std::size_t bytes = std::strlen(line.text);
        if (whole.size() + bytes <= kNamedLineBytes) {
          whole.append(line.text, bytes);
        } else {
          longer = true;
        }
        if (line.ends_line || !ReadTextLine(file.get(), &line)) break;
      }
      ReadNamedLine(whole, longer, number, path, params, reading);
    }
    // A file whose reading fails gave only empty lines, hence the defaults.
    reading.file_read = !std::ferror(file.get());
    bool any_given = false;
    for (const bool given : reading.given) any_given = any_given || given;
    if (reading.file_read && !any_given) reading.nothing_given = WhyNothingGiven(file.get());
  } else {
    for (const ParameterLine& line : kParameterLines) params.*line.field = line.default_value;
  }
  return reading;
}

void WriteInstrumentFile(const std::string& path, const Instrument& instrument,
                         const std::vector<std::string>& notes) {
  const auto write = [&](std::FILE* file) {
    bool written = true;
    for (const ParameterLine& line : kParameterLines) {
      written = written && std::fprintf(file, "%-24s  %s\n", ShortestText(instrument.*line.field).c_str(),
                                        line.name) > 0;
    }
    for (const NamedParameter& named : NamedParameters()) {
      const double value = instrument.*named.field;
      if (value == 0.0) continue;
      const std::string setting = std::string(named.name) + " = " + ShortestText(value);
      written = written && std::fprintf(file, "%-40s  # %s\n", setting.c_str(), named.description) > 0;
    }
    if (!instrument.spectrum_name.empty()) {
      // A spectrum file's path is relative to the working directory of the run that read it; the file
      // written is read relative to its own directory, so it names the spectrum file by its absolute path.
      std::string spectrum = instrument.spectrum_name;
      if (FindEmissionPreset(spectrum) == nullptr)
        spectrum = std::filesystem::absolute(spectrum).lexically_normal().string();
      const std::string setting = std::string(kSpectrumName) + " = " + OneLine(spectrum);
      written = written && std::fprintf(file, "%-40s  # the emission spectrum, in place of lines 1-4\n",
                                        setting.c_str()) > 0;
    }
    for (const std::string& note : notes)
      written = written && std::fprintf(file, "%s\n", OneLine(note).c_str()) > 0;
    return written;
  };
  WriteFileAtomically(path, write,
                      {"Could not create " + path, "Could not write " + path + " completely",
                       "Could not replace " + path, true});
}

}  // namespace tarnix
