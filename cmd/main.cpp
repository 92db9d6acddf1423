// calvorexMain: hands the service object to the platform's service wrapper.
// --version, --check-config and -h/--help are answered here, before the
// wrapper writes its first line.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "calvorex/appl_log.hpp"
#include "cmd/build_info.hpp"
#include "cmd/check_config.hpp"
#include "cmd/options.hpp"
#include "cmd/program.hpp"
#include "platform/memory.hpp"
#include "platform/service.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string name = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "calvorex";

  using Action = Calvorex::EntryOptions::Action;
  Calvorex::EntryOptions options = Calvorex::ParseEntryOptions(args, name);
  switch (options.action) {
    case Action::kHelp:
      std::fputs(Calvorex::Usage(name).c_str(), stderr);
      return 2;
    case Action::kBadOptions:
      std::fputs(options.message.c_str(), stderr);
      return 2;
    case Action::kVersion:
      std::fputs(Calvorex::VersionText(name).c_str(), stdout);
      return 0;
    case Action::kCheckConfig:
      return Calvorex::CheckConfigFile(options.config_file, std::cout) ? 0 : 2;
    case Action::kRun:
      break;
  }

  Calvorex::Platform::TuneAllocator();
  Calvorex::Program program(std::move(args), name);
  if (Calvorex::Error e = Calvorex::Platform::RunService(program)) {
    Calvorex::ApplLog(e, "Unable to start", Calvorex::kError);
    Calvorex::ProcessLog::Print(e.Text());
    std::fflush(nullptr);
    std::_Exit(1);
  }
  std::fflush(nullptr);
  std::_Exit(0);  // tasks still running end with the process
}
