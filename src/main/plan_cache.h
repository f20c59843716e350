// The command line's cache of Fourier-transform plans between runs: FFTW's wisdom in the user's cache
// directory ($XDG_CACHE_HOME/tarnix/fftw-wisdom, else ~/.cache/tarnix/fftw-wisdom).
#ifndef TARNIX_MAIN_PLAN_CACHE_H_
#define TARNIX_MAIN_PLAN_CACHE_H_

#include <memory>
#include <string>

#include "tarnix/tarnix.h"

namespace tarnix {

class WisdomFile : public PlanCache {
 public:
  explicit WisdomFile(std::string path) : path_(std::move(path)) {}
  // Reads the file only when it is a regular file of a plausible size; anything else (missing, a
  // directory, a FIFO, a device) reads as an empty cache.
  std::string Load() override;
  // Writes under a unique temporary name beside the file and renames it into place, so that runs at the
  // same time never read half a file. A cache that cannot be written is simply not kept.
  void Save(const std::string& wisdom) override;

 private:
  std::string path_;
};

// The user's cache, or none when no cache directory can be found.
std::shared_ptr<PlanCache> UserPlanCache();

}  // namespace tarnix

#endif  // TARNIX_MAIN_PLAN_CACHE_H_
