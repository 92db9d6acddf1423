/*
 * Checks the exact text of the tool path, argument list and PsExec command line for given
 * settings. Only the functions that build them are called, so no process is started.
 */
#include "calvorexRC/deployment.hpp"

#include <gtest/gtest.h>

namespace Calvorex {
namespace {

TEST(Deployment, ArgumentsInOrder) {
  ConfigStruct cfg;
  cfg.CxBinDir = "/opt/calvorex/bin/";
  cfg.CxVNCSetup = "\\\\10.1.2.3\\share\\vnc\\setup.exe";
  cfg.CxVNCUnins = "C:\\Program Files\\vnc\\unins000.exe";
  GetInput in;
  in.aduser = "dom\\admin";
  // The blank and the quote show that the password is passed on unchanged as a list element of its
  // own, without quoting.
  in.adpassword = "p a\"ss";
  EXPECT_EQ(RunAsToolPath(cfg), "/opt/calvorex/bin/cpau.exe");
  EXPECT_EQ(DeploymentArguments(in, "PC01", cfg, DeploymentKind::kInstall),
            (std::vector<std::string>{"-u", "dom\\admin", "-p", "p a\"ss", "-ex",
                                      "PsExec.exe -accepteula -nobanner -n 60 \\\\PC01 -c "
                                      "\\\\10.1.2.3\\share\\vnc\\setup.exe /VERYSILENT /SUPPRESSMSGBOXES "
                                      "/NORESTART /FORCECLOSEAPPLICATIONS",
                                      "-hide", "-k", "-wait", "-nowarn"}));
  EXPECT_EQ(DeploymentCommandLine("PC01", cfg, DeploymentKind::kRemove),
            "PsExec.exe -accepteula -nobanner -n 60 \\\\PC01 C:\\Program Files\\vnc\\unins000.exe /VERYSILENT "
            "/SUPPRESSMSGBOXES /NORESTART /FORCECLOSEAPPLICATIONS");
}

// The target stays one argument of PsExec's command line, whatever the item.
TEST(Deployment, TargetQuoting) {
  ConfigStruct cfg;
  cfg.CxVNCUnins = "u.exe";
  struct Case {
    const char* item;
    const char* target;  // as it appears in the command line
  } cases[] = {
      {"PC01", "\\\\PC01"}, {"PC 01", "\"\\\\PC 01\""},       {"PC\" -s cmd.exe \"", "\"\\\\PC\\\" -s cmd.exe \\\"\""},
      {"PC\\", "\\\\PC\\"}, {"PC 01\\", "\"\\\\PC 01\\\\\""}, {"", "\\\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DeploymentCommandLine(c.item, cfg, DeploymentKind::kRemove),
              std::string("PsExec.exe -accepteula -nobanner -n 60 ") + c.target +
                  " u.exe /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /FORCECLOSEAPPLICATIONS")
        << c.item;
  }
}

}  // namespace
}  // namespace Calvorex
