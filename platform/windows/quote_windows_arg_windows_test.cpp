// QuoteWindowsArg against the real parsers: CommandLineToArgvW in this
// process, and a child process whose C runtime and CommandLineToArgvW must
// both give back exactly the arguments that were quoted.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "platform/windows/win_text.hpp"

namespace Calvorex::Platform {
namespace {

// Arguments that take every branch of the quoting: nothing to quote, blanks,
// quotes, backslash runs before a quote, at the end and elsewhere, and text
// beyond ASCII.
const std::vector<std::string> kTrickyArgs = {
    "",
    "plain",
    "two words",
    R"(C:\Program Files\Calvorex\bin\)",
    R"(C:\dir\)",
    R"(\\server\share\setup.exe)",
    R"(say "hi")",
    R"(")",
    R"("")",
    R"(\")",
    R"(\\")",
    R"(a\\\"b)",
    R"(ends with backslashes\\\)",
    "tab\tinside",
    "line\nfeed",
    "P@ss w0rd;\"quoted\"\\",
    "-Command -",
    "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac",
};

std::string CommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line = QuoteWindowsArg(program);
  for (const std::string& a : args) line += " " + QuoteWindowsArg(a);
  return line;
}

std::vector<std::string> ShellSplit(const std::string& command_line) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(Win::Widen(command_line).c_str(), &argc);
  std::vector<std::string> out;
  if (!argv) return out;
  for (int i = 1; i < argc; ++i) out.push_back(Win::Narrow(argv[i]));
  LocalFree(argv);
  return out;
}

// Random arguments over the characters the rules treat specially.
std::vector<std::string> RandomArgs(std::mt19937& rng, size_t count) {
  static const std::vector<std::string> kAlphabet = {"a", " ", "\t", "\"", "\\", "\\\\", "\xc3\xa9", "x"};
  std::uniform_int_distribution<size_t> len(0, 8), pick(0, kAlphabet.size() - 1);
  std::vector<std::string> out;
  for (size_t i = 0; i < count; ++i) {
    std::string a;
    for (size_t n = len(rng); n > 0; --n) a += kAlphabet[pick(rng)];
    out.push_back(a);
  }
  return out;
}

TEST(QuoteWindowsArgOnWindows, CommandLineToArgvWGivesTheArgumentsBack) {
  EXPECT_EQ(ShellSplit(CommandLine("prog.exe", kTrickyArgs)), kTrickyArgs);
  std::mt19937 rng(20240611);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> args = RandomArgs(rng, 1 + round % 5);
    std::string line = CommandLine("prog.exe", args);
    ASSERT_EQ(ShellSplit(line), args) << "command line: " << line;
  }
}

std::wstring HelperPath() {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"argv_echo.exe";
}

// Runs the helper with the command line and returns what it printed.
std::string RunHelper(const std::wstring& command_line) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &sa, 0)) return "CreatePipe failed";
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = write_end;
  si.hStdError = write_end;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  std::wstring mutable_line = command_line;
  std::wstring program = HelperPath();
  BOOL started =
      CreateProcessW(program.c_str(), mutable_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  CloseHandle(write_end);
  std::string out;
  if (started) {
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(read_end, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
    WaitForSingleObject(pi.hProcess, 30000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  } else {
    out = "CreateProcess failed: " + Win::ErrorText(GetLastError());
  }
  CloseHandle(read_end);
  return out;
}

std::string Hex(const std::string& s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// What the helper must print when it gets args: both parsers agree on them.
std::string Expected(const std::string& program, const std::vector<std::string>& args) {
  std::string list = std::to_string(args.size() + 1) + "\n" + Hex(program) + "\n";
  for (const std::string& a : args) list += Hex(a) + "\n";
  return "crt " + list + "shell " + list;
}

std::string WithoutCarriageReturns(std::string s) {
  std::erase(s, '\r');
  return s;
}

TEST(QuoteWindowsArgOnWindows, ChildProcessReceivesTheArgumentsExactly) {
  std::string program = Win::Narrow(HelperPath());
  std::vector<std::string> args = kTrickyArgs;
  std::mt19937 rng(7);
  for (const std::string& a : RandomArgs(rng, 60)) args.push_back(a);
  std::string line = CommandLine(program, args);
  EXPECT_EQ(WithoutCarriageReturns(RunHelper(Win::Widen(line))), Expected(program, args)) << "command line: " << line;
}

}  // namespace
}  // namespace Calvorex::Platform
