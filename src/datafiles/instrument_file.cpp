#include "datafiles/instrument_file.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "datafiles/atomic_file.h"
#include "datafiles/file_handle.h"
#include "datafiles/number_text.h"
#include "datafiles/text_line.h"
#include "deconvolution/instrument_parameters.h"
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

// Why a file gave nothing on any of its eleven lines: "is empty", "holds NUL bytes and no number", ...
const char* WhyNothingGiven(std::FILE* file) {
  char head[4096];
  std::rewind(file);
  const std::size_t bytes = std::fread(head, 1, sizeof head, file);
  if (bytes == 0) return "is empty";
  if (std::memchr(head, '\0', bytes) != nullptr) return "holds NUL bytes and no number";
  return "holds only empty lines";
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

// A line after the eleventh: "name = value" with a name Tarnix knows sets it; anything else is a comment.
void ReadNamedLine(const TextLine& line, int number, const char* path, Instrument& params,
                   InstrumentReading& reading) {
  const char* text = line.text + std::strspn(line.text, " \t");
  if (!IsLetter(text[0])) return;
  std::size_t length = 0;
  while (IsLetter(text[length]) || IsDigit(text[length])) ++length;
  const std::string name(text, length);
  const char* sign = text + length + std::strspn(text + length, " \t");
  if (*sign != '=') return;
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
                       number, path, Quoted(line.text).c_str(), named.name, named.description);
    }
    params.*named.field = value;
    reading.named_given.push_back(name);
    return;
  }
  std::vector<std::string> known{kSpectrumName};
  for (const NamedParameter& named : NamedParameters()) known.emplace_back(named.name);
  for (const std::string& candidate : known) {
    if (EditDistance(name, candidate) > 2) continue;
    reading.warnings.push_back("line " + std::to_string(number) + " of " + path + " (" + Quoted(line.text) +
                               ") names \"" + name + "\", which Tarnix does not know, so the line is ignored; " +
                               "did you mean " + candidate + "?");
    return;
  }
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
    TextLine line;
    int number = 0;
    for (const ParameterLine& parameter : kParameterLines) {
      ++number;
      const ParameterLineContent content =
          ReadParameterLine(file.get(), &(params.*parameter.field), parameter.default_value, &line);
      reading.given[number - 1] = content != ParameterLineContent::kNothing;
      if (line.advance > 0) reading.lines_held = number;
      // Text in another encoding (a Latin-1 comment) is refused rather than quoted in messages as bytes
      // no reader of them can show. A line longer than the piece read may end inside a character.
      const std::size_t bytes = std::strlen(line.text);
      const bool piece = bytes + 1 == sizeof line.text;
      if (!IsUtf8(line.text, piece ? Utf8Cut(line.text, bytes) : bytes)) {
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
    while (ReadTextLine(file.get(), &line)) {
      ++number;
      if (IsUtf8(line.text, std::strlen(line.text))) ReadNamedLine(line, number, path, params, reading);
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
      const std::string setting = std::string(kSpectrumName) + " = " + OneLine(instrument.spectrum_name);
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
