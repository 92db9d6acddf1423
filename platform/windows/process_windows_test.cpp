// The Windows runner against real children: cmd.exe with its built-in
// commands, and ping as a grandchild that the deadline must take down too.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/process.hpp"

namespace Calvorex::Platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

ProcessSpec Spec(std::string program, std::vector<std::string> args, std::string input,
                 std::chrono::milliseconds deadline) {
  ProcessSpec spec;
  spec.program = std::move(program);
  spec.args = std::move(args);
  spec.stdin_data = std::move(input);
  spec.deadline = deadline;
  return spec;
}

TEST(RunProcessWindows, OutputOnBothStreamsInTurnsDoesNotBlock) {
  // More than a pipe holds, written to standard output, then standard
  // error, then standard output again.
  // In the working directory: cmd.exe reads its command line raw, so the
  // name must need no quoting.
  std::string path = "calvorex-process-test-" + std::to_string(GetCurrentProcessId()) + ".txt";
  std::string text;
  for (int i = 0; text.size() < 1'000'000; ++i) text += "line " + std::to_string(i) + "\r\n";
  std::ofstream(path, std::ios::binary) << text;
  auto r =
      RunProcess(Spec("cmd.exe", {"/d", "/c", "type " + path + " & type " + path + " 1>&2 & type " + path}, "", 300s));
  DeleteFileA(path.c_str());
  EXPECT_FALSE(r.start_error) << r.start_error.Text();
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.out == text + text);
  EXPECT_TRUE(r.err == text);
}

// Past the cap on either stream the job goes at once: ping, still holding
// the pipes, would otherwise keep the run for two minutes.
TEST(RunProcessWindows, OutputPastItsCapKillsTheTree) {
  std::string path = "calvorex-overflow-test-" + std::to_string(GetCurrentProcessId()) + ".txt";
  std::string text;
  for (int i = 0; text.size() < 1'000'000; ++i) text += "line " + std::to_string(i) + "\r\n";
  std::ofstream(path, std::ios::binary) << text;
  struct Case {
    const char* label;
    std::string command;
    int overflow;
  } cases[] = {
      {"standard output", "type " + path + " & ping -n 120 127.0.0.1 >nul", 1},
      {"standard error", "type " + path + " 1>&2 & ping -n 120 127.0.0.1 >nul", 2},
  };
  for (const auto& c : cases) {
    ProcessSpec spec;
    spec.program = "cmd.exe";
    spec.args = {"/d", "/c", c.command};
    spec.deadline = 300s;
    spec.max_output = 100'000;
    auto start = Clock::now();
    auto r = RunProcess(spec);
    EXPECT_LT(Clock::now() - start, 20s) << c.label;
    EXPECT_EQ(r.output_overflow, c.overflow) << c.label;
    EXPECT_FALSE(r.timed_out) << c.label;
    EXPECT_EQ(r.exit_code, -1) << c.label;
    const std::string& kept = c.overflow == 1 ? r.out : r.err;
    EXPECT_TRUE(kept == text.substr(0, 100'000)) << c.label;
  }
  DeleteFileA(path.c_str());
}

TEST(RunProcessWindows, InputExitCodeAndStartFailure) {
  auto r = RunProcess(Spec("cmd.exe", {"/d", "/c", "set /p line=& call echo got %line%& exit 7"}, "hello\r\n", 60s));
  EXPECT_EQ(r.out, "got hello\r\n");
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_FALSE(r.input_error);

  r = RunProcess(Spec("calvorex-no-such-program.exe", {}, "x", 0ms));
  ASSERT_TRUE(r.start_error);
  EXPECT_EQ(r.start_error.Text(),
            "cannot start \"calvorex-no-such-program.exe\": no program of that name in the folders of PATH");
  EXPECT_EQ(r.exit_code, -1);
}

TEST(RunProcessWindows, DeadlineKillsTheTree) {
  auto start = Clock::now();
  auto r = RunProcess(Spec("cmd.exe", {"/d", "/c", "ping -n 120 127.0.0.1 >nul"}, "", 1500ms));
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_LT(Clock::now() - start, 20s);
}

TEST(RunProcessWindows, StopKillsTheTreeBeforeTheDeadline) {
  ProcessSpec spec;
  spec.program = "cmd.exe";
  spec.args = {"/d", "/c", "ping -n 120 127.0.0.1"};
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
  // ping holds the output pipe: the call returns only once the job took it down.
  EXPECT_LT(Clock::now() - start, 20s);
  EXPECT_TRUE(r.stopped);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, -1);
}

}  // namespace
}  // namespace Calvorex::Platform
