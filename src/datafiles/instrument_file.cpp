#include "datafiles/instrument_file.h"

#include <cmath>
#include <cstring>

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

}  // namespace

InstrumentReading ReadInstrumentFile(Instrument& params, const char* path, bool strict) {
  InstrumentReading reading;
  // A line without a number leaves its field at the value before reading, 0.
  for (const ParameterLine& line : kParameterLines) params.*line.field = 0.0;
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
    for (const std::string& note : notes)
      written = written && std::fprintf(file, "%s\n", OneLine(note).c_str()) > 0;
    return written;
  };
  WriteFileAtomically(path, write,
                      {"Could not create " + path, "Could not write " + path + " completely",
                       "Could not replace " + path, true});
}

}  // namespace tarnix
