// calvorexMain: hands the service object to the platform's service wrapper.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "calvorex/appl_log.hpp"
#include "cmd/program.hpp"
#include "platform/memory.hpp"
#include "platform/service.hpp"

int main(int argc, char** argv) {
  Calvorex::Platform::TuneAllocator();
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string name = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "calvorex";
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
