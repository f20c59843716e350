// Files from outside cannot hurt the run: a reader that crashes, hangs or blows up fails its own file; no
// byte of a file name reaches a command; results are written whole under names nobody can plant; an
// interrupted run leaves nothing behind; data that would be read wrong is refused.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "support/run_tarnix.h"
#include "support/scan_files.h"

namespace tarnix_test {
namespace {

namespace fs = std::filesystem;

// n counts from 40 degrees in steps of `step`: a peak in the middle on a background, scaled by `scale`.
EvenScan Counts(int n = 1501, double scale = 1.0, double step = 0.02) {
  EvenScan scan{40.0, step, {}};
  const double middle = 40 + step * n / 2;
  for (int i = 0; i < n; ++i) {
    const double a = 40 + step * i;
    scan.counts.push_back(std::round(scale * (200 + 5000 * std::exp(-std::pow((a - middle) / 0.15, 2)))));
  }
  return scan;
}

std::string XyText(const EvenScan& scan) {
  std::string text;
  char line[64];
  for (std::size_t i = 0; i < scan.counts.size(); ++i) {
    std::snprintf(line, sizeof line, "%.3f %.0f\n", scan.start + scan.step * static_cast<double>(i),
                  scan.counts[i]);
    text += line;
  }
  return text;
}

// The names in `dir` that end in ".tmp": debris of an unfinished write.
std::vector<std::string> Temporaries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) names.push_back(name);
  }
  return names;
}

// The "tarnix: FILE: REASON" line of `file`, or an empty text.
std::string FailureLine(const std::string& err, const std::string& file) {
  for (const std::string& line : Lines(err)) {
    if (line.rfind("tarnix: " + file + ": ", 0) == 0) return line;
  }
  return "";
}

// Files the reading library crashes on, loops on or blows up with, and files that are no files, in a
// batch of good ones: every good file is corrected, each bad one named with its reason, and the run ends
// within seconds.
TEST(HostileFilesTest, EachBadFileFailsAloneInAParallelBatch) {
  struct Bad {
    const char* file;
    std::string content;  // empty: made below
    const char* reason;   // a regular expression for the reason
  };
  const Bad bad[] = {
      {"index.vms", VamasText(100000000), "Could not read index.vms: the reader (crashed|ended).*"},
      {"negative.vms", VamasText(-100000000), "Could not read negative.vms: the reader (crashed|ended).*"},
      {"deep.xrdml", DeepXrdmlText(100000), "deep.xrdml is not a well-formed XML file: .*depth.*"},
      {"lammps.xy", "LAMMPS (3 Mar 2020)\n20 100\n20.02 400\n20.04 9\n",
       "Could not read lammps.xy: the reader was stopped at its limit of processor time"},
      {"pipe.xy", "", "Could not read pipe.xy: it is a named pipe \\(FIFO\\), not a file of a scan\\."},
      {"directory.xy", "", "Could not read directory.xy: it is a directory, not a file of a scan\\."},
      {"/dev/zero", "", "Could not read /dev/zero: it is a device, not a file of a scan\\."},
  };
  WorkDir dir;
  std::string arguments = "-j 2 --anode Cu";
  for (int i = 1; i <= 6; ++i) {
    dir.Write("good" + std::to_string(i) + ".xy", XyText(Counts()));
    arguments += " good" + std::to_string(i) + ".xy";
  }
  for (const Bad& b : bad) {
    if (!b.content.empty()) dir.Write(b.file, b.content);
    arguments += std::string(" ") + b.file;
  }
  ASSERT_EQ(mkfifo(dir.File("pipe.xy").c_str(), 0644), 0);
  fs::create_directory(dir.File("directory.xy"));

  const auto start = std::chrono::steady_clock::now();
  const RunResult result = dir.Run("", "", arguments);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(result.status, 1);
  EXPECT_LT(seconds, 30) << "a bad file held the batch up";
  for (int i = 1; i <= 6; ++i) EXPECT_TRUE(dir.Exists("good" + std::to_string(i) + ".tarnix.xye")) << i;
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.file);
    const std::string line = FailureLine(result.err, b.file);
    EXPECT_TRUE(std::regex_match(line, std::regex(std::string("tarnix: ") + b.file + ": " + b.reason)))
        << result.err;
  }
  EXPECT_EQ(Temporaries(dir.path()), std::vector<std::string>());
}

// No byte of a file name reaches gnuplot as a command, and the title is drawn as it is.
TEST(HostileFilesTest, FileNamesRunNoCommandInThePlottingProgram) {
  WorkDir dir;
  // The first two ran their command with a plotting script that quoted names and titles as gnuplot's
  // strings without more.
  const std::vector<std::string> names = {
      "new\nsystem(\"touch pwned-1\")\n#.xy",
      "quote'\nsystem(\"touch pwned-2\")\nprint '.xy",
      "semi; `touch pwned-3`; $(touch pwned-4) ';system('touch pwned-5');'.xy",
      "back\\slash \"double\" @macro \\n_Zn^2.xy",
  };
  std::string arguments = "--anode Cu --plot";
  for (std::size_t k = 0; k < names.size(); ++k) {
    dir.Write(names[k], XyText(Counts()));
    // Each name as one shell word: single quotes, a quote closed, escaped and reopened.
    std::string word = "'";
    for (const char c : names[k]) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    arguments += " " + word + "'";
  }
  const RunResult result = dir.Run("", "", arguments);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  for (const std::string& name : names) {
    const std::string stem = name.substr(0, name.size() - 3);
    EXPECT_TRUE(dir.Exists(stem + ".tarnix.png")) << name;
  }
  for (const char* marker : {"pwned-1", "pwned-2", "pwned-3", "pwned-4", "pwned-5"}) {
    EXPECT_FALSE(dir.Exists(marker)) << marker;
    EXPECT_FALSE(fs::exists(marker)) << marker;  // the tests' own working directory
  }
}

// A link planted at the name the old program wrote its temporary file under, and one planted at the result
// itself: neither is written through.
TEST(HostileFilesTest, PlantedLinksAreNeverWrittenThrough) {
  WorkDir dir;
  dir.Write("scan.xy", XyText(Counts()));
  dir.Write("victim", "precious\n");
  fs::create_symlink(dir.File("victim"), dir.File("scan.tarnix.xye.tmp"));
  fs::create_symlink(dir.File("victim"), dir.File("scan.tarnix.xye"));
  dir.Write("data.txt", XyText(Counts()));
  fs::create_symlink(dir.File("victim"), dir.File("tarnix.txt.tmp"));
  EXPECT_EQ(dir.Run("", "", "--anode Cu scan.xy").status, 0);
  EXPECT_EQ(dir.Run("1\n", "", "--anode Cu").status, 0);
  EXPECT_EQ(dir.Read("victim"), "precious\n");
  EXPECT_FALSE(fs::is_symlink(dir.File("scan.tarnix.xye")));
  EXPECT_NE(dir.Read("scan.tarnix.xye").find("# Tarnix"), std::string::npos);
  EXPECT_TRUE(fs::is_symlink(dir.File("scan.tarnix.xye.tmp")));  // not this run's, left alone
  EXPECT_NE(dir.Read("tarnix.txt"), "precious\n");
}

// Two runs that write the same result at the same moment each leave a whole file; the last rename wins.
TEST(HostileFilesTest, RacingWritersEachLeaveAWholeResult) {
  WorkDir dir;
  fs::create_directories(dir.File("a"));
  fs::create_directories(dir.File("b"));
  dir.Write("a/scan.xy", XyText(Counts(3001, 1.0)));
  dir.Write("b/scan.xy", XyText(Counts(3001, 2.0)));
  // Each result alone, for comparison.
  ASSERT_EQ(dir.Run("", "", "--anode Cu -o alone-a a/scan.xy").status, 0);
  ASSERT_EQ(dir.Run("", "", "--anode Cu -o alone-b b/scan.xy").status, 0);
  const auto body = [](const std::string& text) { return text.substr(text.find("\n# columns")); };
  const std::string a = body(dir.Read("alone-a/scan.tarnix.xye"));
  const std::string b = body(dir.Read("alone-b/scan.tarnix.xye"));
  ASSERT_NE(a, b);
  const std::string tarnix = "'" TARNIX_EXECUTABLE "' --anode Cu -o out ";
  dir.Write("race.sh", "(" + tarnix + "a/scan.xy 2>err-a; echo $? >status-a) &\n(" + tarnix +
                           "b/scan.xy 2>err-b; echo $? >status-b) &\nwait\n");
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(std::system(("cd '" + dir.path() + "' && sh race.sh").c_str()), 0);
    EXPECT_EQ(dir.Read("status-a"), "0\n") << dir.Read("err-a");
    EXPECT_EQ(dir.Read("status-b"), "0\n") << dir.Read("err-b");
    const std::string result = body(dir.Read("out/scan.tarnix.xye"));
    EXPECT_TRUE(result == a || result == b) << "a mixed or torn result";
    EXPECT_EQ(Temporaries(dir.File("out")), std::vector<std::string>());
  }
}

// A temporary file that a killed run left behind is removed by the next run that writes the same result:
// one that nobody holds locked and that has not changed for an hour. Its process id says nothing: a writer
// on another host or in another container may have one this host does not know, and is alive as long as
// it holds its lock.
TEST(HostileFilesTest, AKilledRunsTemporaryFileIsRemovedByTheNext) {
  struct Case {
    const char* name;
    const char* file;
    bool old;
    bool locked;
    bool removed;
  };
  // No process here has the id 2147483000.
  const Case cases[] = {
      {"unlocked and old: left behind", "scan.tarnix.xye.2147483000-AbCd12.tmp", true, false, true},
      {"locked by a live writer whose id is not this host's", "scan.tarnix.xye.2147483000-AbCd12.tmp", true,
       true, false},
      {"unlocked but just written", "scan.tarnix.xye.2147483000-AbCd12.tmp", false, false, false},
      {"not the name of a temporary", "scan.tarnix.xye.notes.tmp", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkDir dir;
    dir.Write("scan.xy", XyText(Counts()));
    dir.Write(c.file, "half a resul");
    if (c.old)
      fs::last_write_time(dir.File(c.file), fs::file_time_type::clock::now() - std::chrono::hours(2));
    const int writer = open(dir.File(c.file).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    if (c.locked) ASSERT_EQ(flock(writer, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(dir.Run("", "", "--anode Cu scan.xy").status, 0);
    close(writer);
    EXPECT_EQ(dir.Exists(c.file), !c.removed);
    EXPECT_TRUE(dir.Exists("scan.tarnix.xye"));
  }
}

// A result whose name is as long as the directory allows (255 bytes) is written: its temporary's name,
// which adds the process id and more, is cut to fit, between characters.
TEST(HostileFilesTest, AResultNameOfTheLongestLengthIsWritten) {
  const std::string tail = ".tarnix.xye";
  for (const std::string& character : {std::string("a"), std::string("\xC3\xA9")}) {
    SCOPED_TRACE(character);
    WorkDir dir;
    std::string stem = "s";
    while (stem.size() + character.size() + tail.size() <= 255) stem += character;
    ASSERT_GE(stem.size() + tail.size(), 254u);
    dir.Write(stem + ".xy", XyText(Counts()));
    const RunResult result = dir.Run("", "", "--anode Cu " + stem + ".xy");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(dir.Exists(stem + tail));
    EXPECT_EQ(Temporaries(dir.path()), std::vector<std::string>());
  }
}

// The reader is found from where the program lies, never at a path compiled into it: a copy of the
// program without a reader beside it says that it cannot start one, rather than run this build's.
TEST(HostileFilesTest, ACopyOfTheProgramRunsNoReaderButItsOwn) {
  WorkDir dir;
  // Columns named .dat go to the reader (an .xy file of plain columns is read without it).
  dir.Write("scan.dat", XyText(Counts()));
  fs::create_directory(dir.File("elsewhere"));
  fs::copy_file(TARNIX_EXECUTABLE, dir.File("elsewhere/tarnix"));
  ASSERT_EQ(
      std::system(("cd '" + dir.path() +
                   "' && env -u TARNIX_READER elsewhere/tarnix --anode Cu scan.dat 2>err; echo $? >status")
                      .c_str()),
      0);
  EXPECT_EQ(dir.Read("status"), "1\n");
  EXPECT_NE(dir.Read("err").find("elsewhere/tarnix-read"), std::string::npos) << dir.Read("err");
  EXPECT_FALSE(dir.Exists("scan.tarnix.xye"));
}

// The process ids of the children of `pid` whose command is `name`.
std::vector<pid_t> Children(pid_t pid, const std::string& name) {
  std::vector<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const std::size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    int parent = 0;
    char state = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    if (parent == pid && line.substr(open + 1, close - open - 1) == name) children.push_back(std::stoi(line));
  }
  return children;
}

// Whether `pid` has gone (or only waits, a zombie, to be collected by whoever adopted it).
bool Gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  return line.substr(line.rfind(')') + 2, 1) == "Z";
}

// SIGINT and SIGTERM while gnuplot draws: the run ends with 128 + the signal, removes every temporary file
// it made and ends the plotting programs it started.
TEST(HostileFilesTest, AnInterruptedPlottingBatchLeavesNothingBehind) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    WorkDir dir;
    std::vector<std::string> argv = {TARNIX_EXECUTABLE, "-j", "2", "--anode", "Cu", "--plot"};
    for (int i = 0; i < 40; ++i) {
      const std::string name = "scan" + std::to_string(i) + ".xy";
      dir.Write(name, XyText(Counts(20001, 1.0, 0.004)));
      argv.push_back(name);
    }
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    std::vector<pid_t> plotting;
    for (int wait = 0; wait < 600 && plotting.empty(); ++wait) {
      plotting = Children(pid, "gnuplot");
      if (plotting.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(plotting.empty()) << "gnuplot never ran";
    kill(pid, signal);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
    EXPECT_EQ(Temporaries(dir.path()), std::vector<std::string>());
    for (const pid_t child : plotting) {
      bool gone = false;
      for (int wait = 0; wait < 100 && !gone; ++wait) {
        gone = Gone(child);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      EXPECT_TRUE(gone) << "gnuplot " << child << " still runs";
    }
  }
}

// Two inputs that would write one result are refused before anything is read, however they are spelt.
TEST(HostileFilesTest, DuplicateOutputsAreRefusedByWhatTheyAre) {
  struct Case {
    const char* name;
    const char* arguments;
    const char* message;
  };
  const Case cases[] = {
      {"./x and x", "./x.xy x.xy",
       "tarnix: ./x.xy and x.xy would both write .*/x.tarnix.xye; rename one, .*"},
      {"the same file twice", "x.xy x.xy", "tarnix: x.xy and x.xy would both write .*"},
      {"a link to this directory", "x.xy here/x.xy", "tarnix: x.xy and here/x.xy would both write .*"},
      {"two ranges against a.1.xy", "a.raw a.1.xy",
       "tarnix: a.raw and a.1.xy would both write .*/a.1.tarnix.xye \\(a.raw if it holds several scans\\); "
       ".*"},
      {"one output directory", "-o out x.xy sub/x.xy",
       "tarnix: x.xy and sub/x.xy would both write .*/out/x.tarnix.xye; .*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkDir dir;
    dir.Write("x.xy", XyText(Counts()));
    fs::create_directory(dir.File("sub"));
    dir.Write("sub/x.xy", XyText(Counts()));
    fs::create_directory_symlink(".", dir.File("here"));
    dir.Write("a.raw", BrukerRaw3Bytes({Counts(), Counts()}));
    dir.Write("a.1.xy", XyText(Counts()));
    const std::vector<std::string> before = dir.List();
    const RunResult result = dir.Run("", "", std::string("--anode Cu ") + c.arguments);
    EXPECT_EQ(result.status, 2);
    const std::vector<std::string> lines = Lines(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(c.message))) << lines[0];
    EXPECT_EQ(dir.List(), before);
  }
}

// A result never takes the place of a file the run reads: an output named as the scan, the standard, the
// instrument file or the spectrum file, under any spelling or through a link, is refused before the work,
// and so is an output that is a directory. `calibrate lab6.xy -o lab6.xy` once replaced the measured scan
// with an instrument file, and `-o .` failed only after the fit.
TEST(HostileFilesTest, AResultNeverReplacesAFileTheRunReads) {
  // A LaB6 scan from 20 to 80 degrees: its first twelve lines at Cu K-alpha-1, on a background.
  std::string lab6;
  for (int i = 0; i <= 3000; ++i) {
    const double angle = 20 + 0.02 * i;
    double counts = 200;
    for (int n : {1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13}) {
      const double line = 2 * std::asin(1.54051 * std::sqrt(n) / (2 * 4.15689)) * 180 / M_PI;
      counts += 5000 * std::exp(-std::pow((angle - line) / 0.06, 2));
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.0f\n", angle, std::round(counts));
    lab6 += text;
  }
  const std::string data = "30 100\n30.02 150\n30.04 120\n30.06 110\n30.08 100\n";
  const struct {
    const char* name;
    const char* arguments;
    const char* message;  // the message; for PATTERN runs the line after "tarnix: "
    bool pattern_run = false;
  } cases[] = {
      {"the calibrated instrument over the scan", "calibrate lab6.xy --standard LaB6 -o lab6.xy",
       "The result lab6.xy would replace the scan lab6.xy, which this run reads: write the result to another "
       "file."},
      {"over the standard file", "calibrate lab6.xy --standard std.txt -o std.txt",
       "The result std.txt would replace the standard file std.txt, which this run reads: write the result to "
       "another file."},
      {"over the start instrument, spelled otherwise", "calibrate lab6.xy --standard LaB6 -i start.txt -o ./start.txt",
       "The result ./start.txt would replace the instrument file start.txt, which this run reads: write the "
       "result to another file."},
      {"over the scan through a link", "calibrate lab6.xy --standard LaB6 -o link.xy",
       "The result link.xy would replace the scan lab6.xy, which this run reads: write the result to another "
       "file."},
      {"over the spectrum file", "calibrate lab6.xy --standard LaB6 -i tube-instr.txt -o tube.txt",
       "The result tube.txt would replace the spectrum file tube.txt, which this run reads: write the result to "
       "another file."},
      {"into a directory", "calibrate lab6.xy --standard LaB6 -o .",
       "Could not write .: it is a directory. Name a file for the result."},
      {"tarnix.txt over the instrument file", "-i tarnix.txt",
       "The result tarnix.txt would replace the instrument file tarnix.txt, which this run reads: write the "
       "result to another file."},
      {"tarnix.lines.csv a directory", "--lines",
       "Could not write tarnix.lines.csv: it is a directory. Name a file for the result."},
      {"a pattern's result over another pattern", "--anode Cu lab6.xy lab6.tarnix.xye",
       "The result lab6.tarnix.xye would replace the pattern file lab6.tarnix.xye, which this run reads: write "
       "the result to another file.",
       true},
      {"a pattern's result over the instrument file", "--anode Cu -i lab6.tarnix.xye lab6.xy",
       "The result lab6.tarnix.xye would replace the instrument file lab6.tarnix.xye, which this run reads: "
       "write the result to another file.",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkDir dir;
    dir.Write("lab6.xy", lab6);
    dir.Write("std.txt", "a = 4.15689\nlattice = P\n");
    dir.Write("start.txt", "\n\n\n\n2.5\n\n217.5\n");
    dir.Write("tube.txt", "1.5405 0.66 0.00044\n1.5443 0.34 0.00051\n");
    dir.Write("tube-instr.txt", "\n\n\n\n2.5\n\n\n\n\n\n\nspectrum = tube.txt\n");
    fs::create_symlink("lab6.xy", dir.File("link.xy"));
    dir.Write("data.txt", data);
    fs::create_directory(dir.File("tarnix.lines.csv"));
    if (std::string(c.name) == "tarnix.txt over the instrument file") dir.Write("tarnix.txt", "\n\n\n\n2.5\n");
    if (c.pattern_run) dir.Write("lab6.tarnix.xye", "\n\n\n\n2.5\n");
    const std::vector<std::string> before = dir.List();
    std::vector<std::string> contents;
    for (const std::string& name : before) contents.push_back(fs::is_directory(dir.File(name)) ? "" : dir.Read(name));
    const RunResult result = dir.Run("", "", c.arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.pattern_run ? "tarnix: " + std::string(c.message) + "\n" : FatalReport(c.message));
    EXPECT_EQ(dir.List(), before);
    for (std::size_t k = 0; k < before.size(); ++k) {
      if (!fs::is_directory(dir.File(before[k]))) EXPECT_EQ(dir.Read(before[k]), contents[k]) << before[k];
    }
  }
}

// A lines file that cannot be put in place (a directory of its name) fails its pattern file as a result
// that cannot be written does: the file's results are not left behind, and the run's status says so (the
// data.txt run's tarnix.lines.csv, once only a warning, is above).
TEST(HostileFilesTest, ALinesFileThatCannotBeWrittenFailsItsPatternFile) {
  WorkDir dir;
  dir.Write("scan.xy", XyText(Counts()));
  fs::create_directory(dir.File("scan.tarnix.lines.csv"));
  const RunResult result = dir.Run("", "", "--anode Cu --lines scan.xy");
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(FailureLine(result.err, "scan.xy"), "") << result.err;
  EXPECT_FALSE(dir.Exists("scan.tarnix.xye"));
}

// Data that would be read wrong is refused with its reason and leaves no result.
TEST(HostileFilesTest, DataReadWrongIsRefused) {
  XrdmlOptions omega;
  omega.axis = "Omega";
  XrdmlOptions phi;
  phi.axis = "Phi";
  XrdmlOptions short_list;
  short_list.listed_positions = 1000;
  const EvenScan scan = Counts(2001);
  struct Case {
    const char* name;
    const char* file;
    std::string content;
    const char* reason;
  };
  const Case cases[] = {
      {"an omega scan (rocking curve)", "rocking.xrdml", XrdmlText({scan}, omega),
       "Scan 1 of rocking.xrdml runs along Omega, not along 2-theta \\(an Omega scan is a rocking curve\\): "
       "only "
       "scans along 2Theta or Gonio are corrected\\."},
      {"a phi scan", "phi.xrdml", XrdmlText({scan}, phi), "Scan 1 of phi.xrdml runs along Phi, .*"},
      {"1000 positions for 2001 counts", "short.xrdml", XrdmlText({scan}, short_list),
       "Scan 1 of short.xrdml lists 1000 2-theta positions for 2001 counts; each count needs its "
       "position\\."},
      {"an error column on some lines only", "partial.xy", "20 100 10\n20.02 400 20\n20.04 9\n20.06 10 3\n",
       "Line 3 of partial.xy has no third number \\(a standard error\\), but line 1 has one: give every "
       "point "
       "its error, or none \\(then the errors are those of counts\\)\\."},
      {"an error column from the second line on", "late.xy",
       "# 2theta counts\n20 100\n20.02 400 20\n20.04 9 3\n",
       "Line 2 of late.xy has no third number \\(a standard error\\), but line 3 has one: .*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkDir dir;
    dir.Write(c.file, c.content);
    const RunResult result = dir.Run("", "", std::string("--anode Cu ") + c.file);
    EXPECT_EQ(result.status, 1);
    const std::string line = FailureLine(result.err, c.file);
    EXPECT_TRUE(std::regex_match(line, std::regex(std::string("tarnix: ") + c.file + ": " + c.reason)))
        << result.err;
    EXPECT_EQ(dir.List(), std::vector<std::string>{c.file});
  }
}

// A file of several scans whose second result cannot be put in place leaves neither.
TEST(HostileFilesTest, AFileOfSeveralScansIsWrittenWholeOrNotAtAll) {
  WorkDir dir;
  dir.Write("ranges.raw", BrukerRaw3Bytes({Counts(), Counts()}));
  fs::create_directories(dir.File("ranges.2.tarnix.xye/in-the-way"));
  const RunResult result = dir.Run("", "", "--anode Cu ranges.raw");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(FailureLine(result.err, "ranges.raw").find("Could not replace"), std::string::npos) << result.err;
  EXPECT_FALSE(dir.Exists("ranges.1.tarnix.xye"));
  EXPECT_EQ(Temporaries(dir.path()), std::vector<std::string>());
}

// A picture is an extra: without gnuplot, or with its destination in the way, the result stays, a warning
// gives the reason, and the run succeeds.
TEST(HostileFilesTest, APictureThatCannotBeMadeLeavesTheResult) {
  struct Case {
    const char* name;
    std::string shell_prefix;
    bool picture_in_the_way;
    const char* warning;
  };
  const Case cases[] = {
      {"no gnuplot", "PATH=/nonexistent", false,
       "Warning: no picture of scan.tarnix.xye: the picture needs gnuplot, which is not installed \\(Debian: "
       "apt-get install gnuplot-nox\\)"},
      {"a directory where the picture goes", "", true,
       "Warning: no picture of scan.tarnix.xye: Could not replace scan.tarnix.png: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkDir dir;
    dir.Write("scan.xy", XyText(Counts()));
    if (c.picture_in_the_way) fs::create_directories(dir.File("scan.tarnix.png/in-the-way"));
    const RunResult result = dir.Run("", c.shell_prefix, "--anode Cu --plot scan.xy");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    bool warned = false;
    for (const std::string& line : Lines(result.err))
      warned = warned || std::regex_match(line, std::regex(c.warning));
    EXPECT_TRUE(warned) << result.err;
    EXPECT_NE(dir.Read("scan.tarnix.xye").find("# Tarnix"), std::string::npos);
    EXPECT_EQ(Temporaries(dir.path()), std::vector<std::string>());
  }
}

// A descriptor 0, 1 or 2 that the caller closed never goes to a file: a pattern file opened on 0 was
// overwritten by the reader's pipe ("The file is empty"), one on 1 or 2 failed with "Bad file
// descriptor", and a result file opened there would take the program's output. With each closed, both
// kinds of run write what they write with all three open.
TEST(HostileFilesTest, ClosedStandardDescriptorsNeverHoldAFile) {
  WorkDir dir;
  dir.Write("p.xy", XyText(Counts(301)));
  dir.Write("data.txt", XyText(Counts(301)));
  ASSERT_EQ(dir.Run("", "", "p.xy").status, 0);
  ASSERT_EQ(dir.Run("1\n").status, 0);
  // The date of the run is the only line that may differ.
  const auto without_date = [&dir](const std::string& name) {
    std::string kept;
    for (const std::string& line : Lines(dir.Read(name)))
      if (line.rfind("# date: ", 0) != 0) kept += line + "\n";
    return kept;
  };
  const std::string pattern_result = without_date("p.tarnix.xye");
  const std::string classic_result = dir.Read("tarnix.txt");
  for (const char* closing : {"<&-", ">&-", "2>&-"}) {
    SCOPED_TRACE(closing);
    fs::remove(dir.File("p.tarnix.xye"));
    fs::remove(dir.File("tarnix.txt"));
    // sh starts the program as "$0" with the descriptor closed, inside the streams that Run captures.
    const std::string closed = std::string("sh -c 'exec \"$0\" \"$@\" ") + closing + "'";
    const RunResult pattern = dir.Run("", closed, "p.xy");
    EXPECT_EQ(pattern.status, 0) << pattern.err;
    EXPECT_EQ(without_date("p.tarnix.xye"), pattern_result);
    const RunResult classic = dir.Run("1\n", closed);
    EXPECT_EQ(classic.status, 0) << classic.err;
    EXPECT_EQ(dir.Read("tarnix.txt"), classic_result);
  }
}

}  // namespace
}  // namespace tarnix_test
