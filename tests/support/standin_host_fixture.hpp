// Test support: the stand-in PowerShell host (tests/standins/fake_pwsh)
// driven through the real runner, with what it received read back.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "calvorex/appl_log.hpp"
#include "calvorexAD/ps_exec.hpp"
#include "json/record.hpp"

namespace Calvorex::Testing {

struct HostRun {
  std::vector<std::string> argv;
  std::string stdin_hex;
  std::string command;
};
constexpr auto Describe(const HostRun*) {
  return Json::Record("HostRun", Json::Field("argv", &HostRun::argv), Json::Field("stdin_hex", &HostRun::stdin_hex),
                      Json::Field("command", &HostRun::command));
}

inline std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// One per test: a scratch folder, the environment that points the stand-in
// at it, and a runner bound to the stand-in. Rules: the JSON list the
// stand-in answers from (see the stand-in's header).
class StandInHost {
 public:
  explicit StandInHost(const std::string& rules_json = "[]", const std::string& directory = "") {
    char tmpl[] = "/tmp/calvorex-ad-XXXXXX";
    dir_ = mkdtemp(tmpl);
    record_ = dir_ + "/record.jsonl";
    std::ofstream(dir_ + "/rules.json") << rules_json;
    setenv("FAKE_PWSH_RECORD", record_.c_str(), 1);
    setenv("FAKE_PWSH_RULES", (dir_ + "/rules.json").c_str(), 1);
    setenv("FAKE_PWSH_DIRECTORY", directory.c_str(), 1);
  }
  ~StandInHost() {
    unsetenv("FAKE_PWSH_RECORD");
    unsetenv("FAKE_PWSH_RULES");
    unsetenv("FAKE_PWSH_DIRECTORY");
    std::filesystem::remove_all(dir_);
  }
  StandInHost(const StandInHost&) = delete;
  StandInHost& operator=(const StandInHost&) = delete;

  static std::string Program() {
    return (std::filesystem::path(CALVOREX_SOURCE_DIR) / "tests/standins/fake_pwsh").string();
  }
  static std::string DemoDirectory() {
    return (std::filesystem::path(CALVOREX_SOURCE_DIR) / "demo/ad_directory.json").string();
  }

  PsExec Exec() const {
    return [](const std::string& command, const std::vector<std::string>& secrets) {
      return RunPowerShell(Program(), command, secrets);
    };
  }

  // Every run the host saw, in order.
  std::vector<HostRun> Runs() const {
    std::vector<HostRun> runs;
    std::ifstream in(record_);
    std::string line;
    while (std::getline(in, line)) {
      runs.emplace_back();
      if (Json::FromJson(line, runs.back())) runs.back().command = "<unreadable record>";
    }
    return runs;
  }
  // The command texts the host received, exactly as written to its input.
  std::vector<std::string> Commands() const {
    std::vector<std::string> out;
    for (const auto& r : Runs()) {
      std::string in = FromHex(r.stdin_hex);
      const std::string tail = "\nexit\n";
      if (in.size() >= tail.size() && in.compare(in.size() - tail.size(), tail.size(), tail) == 0)
        in.resize(in.size() - tail.size());
      out.push_back(in);
    }
    return out;
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::string record_;
};

// Captures the log file while alive: the working directory becomes
// <tmp>/bin, so "../log/calvorex.log" is <tmp>/log/calvorex.log.
class LogCapture {
 public:
  LogCapture() {
    char tmpl[] = "/tmp/calvorex-adlog-XXXXXX";
    root_ = mkdtemp(tmpl);
    std::filesystem::create_directories(root_ / "bin");
    std::filesystem::create_directories(root_ / "log");
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(root_ / "bin");
  }
  ~LogCapture() {
    ProcessLog::RedirectToStream(stderr);
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(root_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::string Text() const {
    std::ifstream in(root_ / "log" / "calvorex.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  std::filesystem::path root_;
  std::filesystem::path old_cwd_;
};

}  // namespace Calvorex::Testing
