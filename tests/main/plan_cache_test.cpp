// The cache of Fourier-transform plans is read only when it is this build's own: a FIFO, a device, a
// directory or a cache of another build is ignored, never waited on, and never changes a result.
#include "main/plan_cache.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "gtest/gtest.h"
#include "support/run_tarnix.h"

namespace tarnix_test {
namespace {

namespace fs = std::filesystem;

struct CacheCase {
  const char* name;
  void (*make)(const std::string& path);
  bool regular;  // a regular file, whose text is read (and then judged by its first line)
};

const CacheCase kCaches[] = {
    {"a FIFO nobody writes to", [](const std::string& path) { mkfifo(path.c_str(), 0644); }, false},
    {"a link to /dev/zero", [](const std::string& path) { fs::create_symlink("/dev/zero", path); }, false},
    {"a directory", [](const std::string& path) { fs::create_directories(path + "/inside"); }, false},
    {"another build's cache",
     [](const std::string& path) {
       WorkDir::WriteFile(path,
                          "tarnix fftw-wisdom 0.9 fftw-3.3.8 measure threads-before-wisdom\n"
                          "(fftw-3.3.8 fftw_wisdom #x3c273034 #x1ca9e8a6 #x4a7b1a8e #x3e5f1c5c\n"
                          "  (fftw_rdft2_rank_geq2_register 0 #x10bdd #x10bdd #x0 #xa5aa7e19 #x30b1d2a0 "
                          "#x54a1c1e7 #x1e4b8f1a)\n)\n");
     },
     true},
};

TEST(PlanCacheTest, OnlyARegularFileIsRead) {
  for (const CacheCase& c : kCaches) {
    SCOPED_TRACE(c.name);
    WorkDir dir;
    const std::string path = dir.File("fftw-wisdom");
    c.make(path);
    const auto start = std::chrono::steady_clock::now();
    const std::string text = tarnix::WisdomFile(path).Load();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5);
    EXPECT_EQ(text.empty(), !c.regular);
  }
}

// A run whose cache is any of these ends and writes exactly what a run without a cache writes.
TEST(PlanCacheTest, NoCacheChangesAResultOrHoldsARunUp) {
  std::string data;
  for (int i = 0; i < 3000; ++i)
    data += std::to_string(20 + 0.02 * i) + " " + std::to_string(200 + (i * 37) % 101) + "\n";
  WorkDir reference;
  reference.Write("data.txt", data);
  ASSERT_EQ(
      reference.Run("1\n", "XDG_CACHE_HOME='" + reference.File("empty-cache") + "'", "--anode Cu").status, 0);
  const std::string expected = reference.Read("tarnix.txt");
  for (const CacheCase& c : kCaches) {
    SCOPED_TRACE(c.name);
    WorkDir dir;
    dir.Write("data.txt", data);
    fs::create_directories(dir.File("cache/tarnix"));
    c.make(dir.File("cache/tarnix/fftw-wisdom"));
    const RunResult result =
        dir.Run("1\n", "XDG_CACHE_HOME='" + dir.File("cache") + "' timeout 60", "--anode Cu");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(dir.Read("tarnix.txt"), expected);
  }
}

}  // namespace
}  // namespace tarnix_test
