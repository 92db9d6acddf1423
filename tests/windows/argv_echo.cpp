// Test helper for the Windows quoting round-trip: prints the arguments it was
// given as the C runtime parsed them (wmain's argv) and as CommandLineToArgvW
// parses the same command line, each argument as hex-encoded UTF-8 on a line
// of its own, so that no byte is lost or translated on the way back.
//   crt <count>
//   <hex>...
//   shell <count>
//   <hex>...
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

void PrintList(const char* label, int argc, wchar_t** argv) {
  std::printf("%s %d\n", label, argc);
  for (int i = 0; i < argc; ++i) {
    int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, utf8.data(), n, nullptr, nullptr);
    utf8.resize(utf8.size() - 1);  // the terminating zero
    for (unsigned char c : utf8) std::printf("%02x", c);
    std::printf("\n");
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  PrintList("crt", argc, argv);
  int shell_argc = 0;
  wchar_t** shell_argv = CommandLineToArgvW(GetCommandLineW(), &shell_argc);
  if (!shell_argv) return 1;
  PrintList("shell", shell_argc, shell_argv);
  LocalFree(shell_argv);
  return 0;
}
