// The POSIX runner against real children started through /bin/sh.
#include "platform/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

namespace Calvorex::Platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

ProcessResult Sh(const std::string& script, std::string stdin_data = "", std::chrono::milliseconds deadline = 0ms) {
  ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", script};
  spec.stdin_data = std::move(stdin_data);
  spec.deadline = deadline;
  return RunProcess(spec);
}

// The process's open pipes: what a run opens. (Other descriptors come and
// go on their own: the database pool closes idle connections in the
// background.)
int CountOpenPipes() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char target[64] = {0};
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
    n += len > 0 && std::string_view(target, static_cast<size_t>(len)).substr(0, 5) == "pipe:";
  }
  closedir(d);
  return n;
}

// Gone, or a zombie nobody reaps (a container's init may not).
bool ProcessGone(pid_t pid) {
  for (int i = 0; i < 100; ++i) {
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    if (close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(RunProcess, MegabytesThroughStdinAndBothOutputStreams) {
  std::string input;
  for (int i = 0; input.size() < 3'000'000; ++i) input += "line " + std::to_string(i) + "\n";
  auto r = Sh("tee /dev/stderr", input);
  EXPECT_FALSE(r.start_error);
  EXPECT_FALSE(r.input_error);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.size(), input.size());
  EXPECT_TRUE(r.out == input);
  EXPECT_TRUE(r.err == input);

  // Alternating writes to both streams, 5 MB each, and the exit status.
  r =
      Sh("i=0; while [ $i -lt 50 ]; do head -c 100000 /dev/zero | tr '\\0' a;"
         " head -c 100000 /dev/zero | tr '\\0' b >&2; i=$((i+1)); done; exit 3");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, std::string(5'000'000, 'a'));
  EXPECT_EQ(r.err, std::string(5'000'000, 'b'));
}

// A stream that passes its cap ends the run at once: the program and what
// it started are killed, the first max_output bytes kept. Exactly the cap,
// on either stream, is no overflow.
TEST(RunProcess, OutputPastItsCapKillsTheWholeTree) {
  char pid_file[] = "/tmp/calvorex-overflow-XXXXXX";
  close(mkstemp(pid_file));
  const std::string sleeper = std::string("sleep 100 & echo $! > ") + pid_file + "; ";
  struct Case {
    const char* label;
    std::string script;
    size_t max_output;
    int overflow;
    const char* filler;
  } cases[] = {
      {"endless stdout", sleeper + "exec yes", 1 << 20, 1, "y\n"},
      {"endless stderr", sleeper + "yes >&2", 1 << 20, 2, "y\n"},
      {"one byte over", sleeper + "head -c 4097 /dev/zero | tr '\\0' z; sleep 100", 4096, 1, "z"},
  };
  for (const auto& c : cases) {
    ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", c.script};
    spec.deadline = 60s;
    spec.max_output = c.max_output;
    auto start = Clock::now();
    auto r = RunProcess(spec);
    EXPECT_LT(Clock::now() - start, 10s) << c.label;
    EXPECT_EQ(r.output_overflow, c.overflow) << c.label;
    EXPECT_FALSE(r.timed_out) << c.label;
    EXPECT_EQ(r.exit_code, -1) << c.label;
    const std::string& flooded = c.overflow == 1 ? r.out : r.err;
    EXPECT_EQ(flooded.size(), c.max_output) << c.label;
    EXPECT_EQ(flooded.find_first_not_of(c.filler), std::string::npos) << c.label;
    EXPECT_LE(flooded.capacity(), c.max_output) << c.label;
    std::ifstream pid(pid_file);
    pid_t sleeping = 0;
    pid >> sleeping;
    ASSERT_GT(sleeping, 0) << c.label;
    EXPECT_TRUE(ProcessGone(sleeping)) << c.label;
  }
  unlink(pid_file);

  // Exactly max_output bytes on both streams: the whole output, no overflow.
  ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", "head -c 5000 /dev/zero | tr '\\0' o; head -c 5000 /dev/zero | tr '\\0' e >&2"};
  spec.max_output = 5000;
  auto r = RunProcess(spec);
  EXPECT_EQ(r.output_overflow, 0);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, std::string(5000, 'o'));
  EXPECT_EQ(r.err, std::string(5000, 'e'));
}

TEST(RunProcess, InputIsClosedAfterWritingAndArgumentsReachTheProgramUnchanged) {
  auto r = Sh("cat", "", 10s);  // returns only because input is closed
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(r.timed_out);
  ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", "cat; printf '[%s]' \"$0\" \"$1\"", "a b", "$x;'\"`"};
  spec.stdin_data = "in\n";
  r = RunProcess(spec);
  EXPECT_EQ(r.out, "in\n[a b][$x;'\"`]");
}

TEST(RunProcess, DeadlineKillsTheWholeTree) {
  auto start = Clock::now();
  auto r = Sh("sleep 100 & echo $!; sleep 100", "", 300ms);
  auto took = Clock::now() - start;
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_LT(took, 5s);
  pid_t grandchild = std::stoi(r.out);
  EXPECT_TRUE(ProcessGone(grandchild)) << grandchild;
}

TEST(RunProcess, StopKillsTheWholeTreeBeforeTheDeadline) {
  ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", "sleep 100 & echo $!; sleep 100"};
  spec.deadline = 100s;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  spec.stop = stop;
  std::thread later([&] {
    std::this_thread::sleep_for(300ms);
    stop->store(true);
  });
  auto start = Clock::now();
  auto r = RunProcess(spec);
  later.join();
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_TRUE(r.stopped);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_TRUE(ProcessGone(std::stoi(r.out))) << r.out;
}

TEST(RunProcess, WhatTheProgramLeavesRunningIsKilledWhenItEnds) {
  // A background child that keeps the output pipe open: the program's own
  // output is returned after the grace, and the child does not survive.
  auto start = Clock::now();
  auto r = Sh("sleep 100 & echo $!; echo done", "", 20s);
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  std::istringstream lines(r.out);
  std::string pid_line, done;
  std::getline(lines, pid_line);
  std::getline(lines, done);
  EXPECT_EQ(done, "done");
  EXPECT_TRUE(ProcessGone(std::stoi(pid_line)));
}

TEST(RunProcess, ProgramThatClosesItsOutputEarlyIsWaitedFor) {
  auto r = Sh("echo early; exec >&- 2>&-; sleep 0.3; exit 4", "", 20s);
  EXPECT_EQ(r.out, "early\n");
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_FALSE(r.timed_out);
}

TEST(RunProcess, StartFailures) {
  struct Case {
    const char* label;
    const char* program;
    const char* error;
  } cases[] = {
      {"not on the search path", "calvorex-no-such-program",
       "cannot start \"calvorex-no-such-program\": no program of that name in the folders of PATH"},
      {"missing path", "/nonexistent/pwsh", "cannot start \"/nonexistent/pwsh\": no such file or directory"},
      {"not a program", "", ""},
  };
  // A file with execute permission but no program in it.
  char script[] = "/tmp/calvorex-proc-XXXXXX";
  int fd = mkstemp(script);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd,
                  "\x7f"
                  "ELF junk",
                  9),
            9);
  close(fd);
  chmod(script, 0755);
  std::string not_program_error = std::string("cannot start \"") + script + "\": exec format error";
  cases[2] = {"not a program", script, not_program_error.c_str()};
  for (const auto& c : cases) {
    ProcessSpec spec;
    spec.program = c.program;
    spec.stdin_data = "x";
    auto r = RunProcess(spec);
    EXPECT_TRUE(r.start_error) << c.label;
    EXPECT_EQ(r.start_error.Text(), c.error) << c.label;
    EXPECT_EQ(r.exit_code, -1) << c.label;
  }
  unlink(script);
}

TEST(RunProcess, NoDescriptorLeaksIntoTheChildOrOutOfTheRun) {
  // A descriptor opened without close-on-exec, as other code might.
  int stray = open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  int before = CountOpenPipes();
  auto r = Sh("ls /proc/$$/fd");
  EXPECT_EQ(r.out, "0\n1\n2\n");
  Sh("exit 0", std::string(1 << 20, 'x'));  // input the child never reads
  ProcessSpec missing;
  missing.program = "/nonexistent/x";
  RunProcess(missing);
  Sh("sleep 100", "", 50ms);
  EXPECT_EQ(CountOpenPipes(), before);
  close(stray);
}

TEST(RunProcess, UnreadInputIsReportedWithoutKillingTheCaller) {
  auto r = Sh("exit 0", std::string(1 << 20, 'x'));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.input_error);
  // How much the pipe took before the program ended varies; the total does not.
  EXPECT_THAT(r.input_error.Text(),
              testing::MatchesRegex("the program stopped reading its standard input after [0-9]+ of 1048576 bytes"));
}

}  // namespace
}  // namespace Calvorex::Platform
