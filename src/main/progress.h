// How far a run has come, on one line of a terminal that is rewritten in place.
#ifndef TARNIX_MAIN_PROGRESS_H_
#define TARNIX_MAIN_PROGRESS_H_

#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>

namespace tarnix {

// Shows "tarnix: 3 of 20 files done; scan.raw: stage 2 of 5" on `err` while files are corrected, when `err`
// is a terminal and the batch has more than a few files or a file is large (above 10^5 points); never
// anything when `err` is not a terminal (a file, a pipe). Every member may be called from any thread.
class Progress {
 public:
  Progress(std::FILE* err, std::size_t files);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Prints `text` (whole lines) on `err`, first taking the progress line away.
  void Print(const std::string& text);
  // A file has been finished.
  void FileDone();
  // Takes the progress line away for good.
  void Close();
  // The file at `path`, of `points` points, has come to `step` ("stage 2 of 5", "drawing the picture"; a
  // step beginning "fitting lines" is shown for a file of any size: it comes only from a fit that lasts).
  void Step(const std::string& path, std::size_t points, const std::string& step);

  // Files of more points than this show their steps.
  static constexpr std::size_t kLargeFile = 100000;
  // Batches of more files than this show their count.
  static constexpr std::size_t kManyFiles = 3;

 private:
  void Show();   // needs mutex_
  void Erase();  // needs mutex_

  std::FILE* err_;
  bool terminal_;
  std::size_t files_;
  std::size_t done_ = 0;
  std::string step_;
  std::size_t shown_ = 0;  // characters of the progress line now on the terminal
  std::mutex mutex_;
};

}  // namespace tarnix

#endif  // TARNIX_MAIN_PROGRESS_H_
