#include "main/progress.h"

#include <unistd.h>

namespace tarnix {

Progress::Progress(std::FILE* err, std::size_t files)
    : err_(err), terminal_(isatty(fileno(err)) != 0), files_(files) {}

void Progress::Erase() {
  if (shown_ == 0) return;
  std::fprintf(err_, "\r%*s\r", static_cast<int>(shown_), "");
  shown_ = 0;
}

void Progress::Show() {
  std::string line;
  if (files_ > kManyFiles)
    line = "tarnix: " + std::to_string(done_) + " of " + std::to_string(files_) + " files done";
  if (!step_.empty()) line += (line.empty() ? "tarnix: " : "; ") + step_;
  // One line of a narrow terminal, so that the carriage return finds its start.
  if (line.size() > 79) line = line.substr(0, 76) + "...";
  Erase();
  if (line.empty()) return;
  std::fputs(line.c_str(), err_);
  std::fflush(err_);
  shown_ = line.size();
}

void Progress::Print(const std::string& text) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (terminal_) Erase();
  std::fputs(text.c_str(), err_);
  if (terminal_) Show();
  std::fflush(err_);
}

void Progress::FileDone() {
  const std::lock_guard<std::mutex> lock(mutex_);
  ++done_;
  step_.clear();
  if (terminal_) Show();
}

void Progress::Close() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (terminal_) Erase();
  terminal_ = false;
  std::fflush(err_);
}

void Progress::Step(const std::string& path, std::size_t points, const std::string& step) {
  // A line fit reports only once it has lasted, whatever the file's size.
  const bool lasting = step.rfind("fitting lines", 0) == 0;
  if (!terminal_ || (points <= kLargeFile && !lasting)) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  step_ = path + ": " + step;
  Show();
}

}  // namespace tarnix
