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

std::string ShortScan() {
  std::string data;
  for (int i = 0; i < 3000; ++i)
    data += std::to_string(20 + 0.02 * i) + " " + std::to_string(200 + (i * 37) % 101) + "\n";
  return data;
}

// A run whose cache is any of these ends and writes exactly what a run without a cache writes.
TEST(PlanCacheTest, NoCacheChangesAResultOrHoldsARunUp) {
  const std::string data = ShortScan();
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

// The value of `key=` in a signature line replaced, up to the next space or the line's end.
std::string WithValue(std::string line, const std::string& key, const std::string& value) {
  const std::size_t start = line.find(" " + key + "=");
  if (start == std::string::npos) return "";
  const std::size_t from = start + key.size() + 2;
  const std::size_t to = line.find_first_of(" \n", from);
  return line.replace(from, to - from, value);
}

// A cache is read only when its first line is this build's in every field: FFTW's version, the planner's
// mode and flags, the processor's vector instructions. A run that took the cache and needed no new plan
// leaves it as it was; a run that ignored it writes the wisdom it made itself.
TEST(PlanCacheTest, ACacheMadeAnotherWayIsIgnored) {
  WorkDir first;
  first.Write("data.txt", ShortScan());
  ASSERT_EQ(first.Run("1\n", "XDG_CACHE_HOME='" + first.File("cache") + "'", "--anode Cu").status, 0);
  const std::string made = first.Read("cache/tarnix/fftw-wisdom");
  const std::string signature = made.substr(0, made.find('\n') + 1);
  const std::string wisdom = made.substr(signature.size());
  ASSERT_NE(wisdom.find("fftw_wisdom"), std::string::npos) << made;
  const std::string cpu = signature.substr(signature.find(" cpu=") + 5);
  const struct {
    const char* name;
    std::string signature;
    bool read;
  } kSignatures[] = {
      {"this build's", signature, true},
      {"another FFTW", WithValue(signature, "fftw", "fftw-3.3.8-sse2-avx"), false},
      {"measured plans", WithValue(signature, "planner", "measure,flags=#x0,threads-before-wisdom"), false},
      {"plans without threads", WithValue(signature, "planner", "estimate,flags=#x40"), false},
      {"another processor", WithValue(signature, "cpu", cpu == "sse2\n" ? "sse2,avx,avx2,fma" : "sse2"), false},
  };
  for (const auto& c : kSignatures) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.signature.empty()) << signature;
    WorkDir dir;
    dir.Write("data.txt", ShortScan());
    fs::create_directories(dir.File("cache/tarnix"));
    dir.Write("cache/tarnix/fftw-wisdom", c.signature + wisdom);
    const RunResult result = dir.Run("1\n", "XDG_CACHE_HOME='" + dir.File("cache") + "'", "--anode Cu");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(dir.Read("cache/tarnix/fftw-wisdom"), c.read ? c.signature + wisdom : made);
    EXPECT_EQ(dir.Read("tarnix.txt"), first.Read("tarnix.txt"));
  }
}

}  // namespace
}  // namespace tarnix_test
