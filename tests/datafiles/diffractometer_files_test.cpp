#include "datafiles/diffractometer_files.h"

#include <unistd.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "deconvolution/counting_error.h"
#include "gtest/gtest.h"
#include "numeric/fatal_error.h"
#include "support/run_tarnix.h"
#include "support/scan_files.h"

namespace tarnix {
namespace {

using tarnix_test::EvenScan;
using tarnix_test::WorkDir;

struct Point {
  double angle, intensity, sigma;
};

// The points of an evenly stepped scan, with counting errors.
std::vector<Point> Expected(const EvenScan& scan) {
  std::vector<Point> points;
  for (std::size_t i = 0; i < scan.counts.size(); ++i) {
    const double c = scan.counts[i];
    points.push_back({scan.start + scan.step * static_cast<double>(i), c, c == 0 ? 1.0 : std::sqrt(c)});
  }
  return points;
}

// Each format Tarnix lists, written by the test and read back: the same scans, points and errors.
TEST(DiffractometerFilesTest, EachListedFormatReadsBackItsScans) {
  struct Case {
    const char* name;
    const char* file;
    std::string content;
    const char* format;  // empty: recognised from the file
    std::vector<std::vector<Point>> scans;
  };
  const EvenScan first{20.0, 0.02, {100, 110, 0, 130, 144}};
  const EvenScan second{30.0, 0.05, {5, 6, 7}};
  const Case cases[] = {
      {"two columns with a header (.xy)",
       "scan.xy",
       "# Cu scan\n20 100\n20.02 400\n20.04 0\n",
       "",
       {{{20, 100, 10}, {20.02, 400, 20}, {20.04, 0, 1}}}},
      {"three columns: the third is the error (.xye)",
       "scan.xye",
       "20 100 3\n20.02 400 5.5\n20.04 9 1\n",
       "",
       {{{20, 100, 3}, {20.02, 400, 5.5}, {20.04, 9, 1}}}},
      {"columns with a .dat name",
       "scan.dat",
       "20\t100\n20.02\t400\n",
       "",
       {{{20, 100, 10}, {20.02, 400, 20}}}},
      {"columns with a .txt name and CR LF line ends",
       "scan.txt",
       "20 100 4\r\n20.02 400 21\r\n",
       "",
       {{{20, 100, 4}, {20.02, 400, 21}}}},
      {"comma-separated values",
       "scan.csv",
       "2theta,counts\n20,100\n20.02,400\n",
       "",
       {{{20, 100, 10}, {20.02, 400, 20}}}},
      {"PANalytical XRDML with two scans",
       "scan.xrdml",
       tarnix_test::XrdmlText({first, second}),
       "",
       {Expected(first), Expected(second)}},
      {"Bruker RAW, version 3, with two ranges",
       "scan.raw",
       tarnix_test::BrukerRaw3Bytes({first, second}),
       "",
       {Expected(first), Expected(second)}},
      {"XRDML under another name, its format forced",
       "scan.txt",
       tarnix_test::XrdmlText({first}),
       "xrdml",
       {Expected(first)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkDir dir;
    dir.Write(c.file, c.content);
    const std::vector<Pattern> scans = ReadScans(dir.File(c.file), c.format);
    ASSERT_EQ(scans.size(), c.scans.size());
    for (std::size_t s = 0; s < scans.size(); ++s) {
      ASSERT_EQ(scans[s].angle.size(), c.scans[s].size()) << "scan " << s;
      for (std::size_t i = 0; i < scans[s].angle.size(); ++i) {
        EXPECT_NEAR(scans[s].angle[i], c.scans[s][i].angle, 1e-9) << "scan " << s << ", point " << i;
        EXPECT_EQ(scans[s].intensity[i], c.scans[s][i].intensity) << "scan " << s << ", point " << i;
        // Without an error column the correction takes the errors of counts.
        const double sigma =
            scans[s].sigma.empty() ? CountingError(scans[s].intensity[i]) : scans[s].sigma[i];
        EXPECT_EQ(sigma, c.scans[s][i].sigma) << "scan " << s << ", point " << i;
      }
    }
  }
}

TEST(DiffractometerFilesTest, FilesThatCannotBeReadAreRefusedByName) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: the file does not exist
    std::string content;
    const char* format;
  };
  const Case cases[] = {
      {"missing file", nullptr, "", ""},
      {"no numbers", "words.xy", "nothing to see here\n", ""},
      {"text read as Bruker RAW", "scan.xy", "20 100\n20.02 400\n", "bruker_raw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkDir dir;
    const std::string path = dir.File(c.file != nullptr ? c.file : "absent.xy");
    if (c.file != nullptr) dir.Write(c.file, c.content);
    try {
      ReadScans(path, c.format);
      ADD_FAILURE() << "no fatal error";
    } catch (const FatalErrorException& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
}

// The reader gets what the bytes a file occupies need, never more than the caps: a sparse file's holes,
// which read as zeros and hold no scan, buy it nothing.
TEST(DiffractometerFilesTest, TheReadersLimitsFollowTheBlocksAFileOccupies) {
  const long long mib = 1ll << 20;
  const struct {
    const char* name;
    long long size, blocks;
    long cpu_seconds;
    long long memory_bytes;
  } cases[] = {
      {"a 4 kB text file", 4096, 8, 2, 512 * mib + 32 * 4096},
      {"256 MiB, sparse: no block written", 256 * mib, 0, 2, 512 * mib},
      {"256 MiB with 1 MiB written", 256 * mib, 2048, 2, 512 * mib + 32 * mib},
      {"100 MiB written", 100 * mib, 100 * 2048, 27, 512 * mib + 3200 * mib},
      {"500 MiB written: the caps", 500 * mib, 500 * 2048, kMostReaderSeconds, kMostReaderBytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ReaderLimits limits = ReaderLimitsFor(c.size, c.blocks);
    EXPECT_EQ(limits.cpu_seconds, c.cpu_seconds);
    EXPECT_EQ(limits.memory_bytes, c.memory_bytes);
    EXPECT_EQ(limits.wall_seconds, 2.0 * static_cast<double>(c.cpu_seconds) + 3);
  }
}

// Sparse files that take no disk: one larger than any diffractometer writes is refused before a reader
// starts, one of 256 MiB is read within the small file's limits and found to hold no scan.
TEST(DiffractometerFilesTest, SparseFilesAreRefusedWithinTheirLimits) {
  const struct {
    const char* name;
    long long size;
    const char* reason;
  } cases[] = {
      {"2 GiB", 2ll << 30,
       "holds 2.15 GB, more than any diffractometer writes for a scan \\(at most 0.537 GB"},
      // Out of the 512 MB first, or (under the address sanitizer, whose shadow memory the limit on the
      // address space does not bound) out of the 2 s of processor time, or, on a machine fast enough to
      // read all of it within them, found to hold no numbers.
      {"256 MiB", 256ll << 20,
       "needs more memory than a file of its size may take|stopped at its limit of processor time|"
       "data not found in file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkDir dir;
    const std::string path = dir.File("hole.xy");
    dir.Write("hole.xy", "");
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.size)), 0);
    try {
      ReadScans(path, "");
      ADD_FAILURE() << "no fatal error";
    } catch (const FatalErrorException& e) {
      EXPECT_TRUE(std::regex_search(e.what(), std::regex(c.reason))) << e.what();
    }
  }
}

}  // namespace
}  // namespace tarnix
