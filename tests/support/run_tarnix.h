// Runs the real tarnix executable in a fresh temporary directory and captures what it does.
#ifndef TARNIX_TESTS_SUPPORT_RUN_TARNIX_H_
#define TARNIX_TESTS_SUPPORT_RUN_TARNIX_H_

#include <string>
#include <vector>

namespace tarnix_test {

struct RunResult {
  int status = -1;  // exit status of tarnix
  std::string out;  // standard output (the quit prompts)
  std::string err;  // standard error (the transcript)
};

// A temporary working directory, removed with everything in it when the object goes.
class WorkDir {
 public:
  WorkDir();
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;

  const std::string& path() const { return run_; }
  std::string File(const std::string& name) const { return run_ + "/" + name; }
  void Write(const std::string& name, const std::string& content) const;
  // Writes `content` to the file at `path`.
  static void WriteFile(const std::string& path, const std::string& content);
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  // The names in the working directory, sorted.
  std::vector<std::string> List() const;

  // Runs tarnix here with `input` on its standard input. `shell_prefix` is put before the command
  // inside the shell (for example "ulimit -f 4;"), `arguments` after it (as the shell splits them).
  RunResult Run(const std::string& input = "1\n", const std::string& shell_prefix = "",
                const std::string& arguments = "") const;

 private:
  std::string root_;  // holds the captured streams beside the working directory
  std::string run_;
};

// A shell prefix for WorkDir::Run that runs tarnix as the user nobody when the tests run as root (as CI
// does), so that a directory without write permission refuses it as it refuses an ordinary user; empty
// otherwise. The working directory's parent is opened to that user.
std::string AsOrdinaryUser(const WorkDir& dir);

// A data.txt body of "angle intensity" lines.
std::string DataLines(const std::vector<double>& angle, const std::vector<double>& intensity);

// Reads the three columns of a tarnix.txt body.
struct Columns {
  std::vector<double> angle, intensity, sigma;
};
Columns ParseResult(const std::string& text);

// The lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& text);

// A data.txt text as a PATTERN file of columns (.xy): its lines that are not data points as comments.
std::string AsXyFile(const std::string& data);

// The content of a file of the source tree, by its path relative to the tree's top.
std::string SourceFile(const std::string& relative);

// The three lines that every fatal error writes.
std::string FatalReport(const std::string& message);

}  // namespace tarnix_test

#endif  // TARNIX_TESTS_SUPPORT_RUN_TARNIX_H_
