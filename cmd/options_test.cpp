// The entry's options: which of them stop before the service starts, and
// which are left to the service (which reads the same options again).
#include "cmd/options.hpp"

#include <gtest/gtest.h>

namespace Calvorex {
namespace {

using Action = EntryOptions::Action;

// Each row goes through ReadOptions too, so the table pins the parsing as well as the choice of
// action. For example, -nope alone gives kRun, but with --check-config before it the same mistake
// gives kBadOptions.
TEST(EntryOptionsTest, ActionsAndConfigFile) {
  struct Case {
    std::vector<std::string> args;
    Action action;
    std::string config_file;
  } cases[] = {
      {{}, Action::kRun, "../cfg/calvorex.conf"},
      {{"-c", "x.conf"}, Action::kRun, "x.conf"},
      {{"-nope"}, Action::kRun, "../cfg/calvorex.conf"},  // the service's parser reports it, as before
      {{"-h"}, Action::kHelp, "../cfg/calvorex.conf"},
      {{"--help"}, Action::kHelp, "../cfg/calvorex.conf"},
      {{"-c", "x.conf", "-help"}, Action::kHelp, "x.conf"},
      {{"--version"}, Action::kVersion, "../cfg/calvorex.conf"},
      {{"-version"}, Action::kVersion, "../cfg/calvorex.conf"},
      {{"--check-config"}, Action::kCheckConfig, "../cfg/calvorex.conf"},
      {{"--check-config", "-c", "a.conf"}, Action::kCheckConfig, "a.conf"},
      {{"-c=b.conf", "--check-config"}, Action::kCheckConfig, "b.conf"},
      {{"--c", "--check-config"}, Action::kRun, "--check-config"},         // a value, not an option
      {{"file", "--check-config"}, Action::kRun, "../cfg/calvorex.conf"},  // options ended before it
      {{"--", "--version"}, Action::kRun, "../cfg/calvorex.conf"},
      {{"--check-config", "-nope"}, Action::kBadOptions, "../cfg/calvorex.conf"},
      {{"--check-config", "-c"}, Action::kBadOptions, "../cfg/calvorex.conf"},
      {{"--version=1"}, Action::kBadOptions, "../cfg/calvorex.conf"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    // Names the failing row by its arguments; the row without arguments leaves the trace empty.
    SCOPED_TRACE(joined);
    EntryOptions o = ParseEntryOptions(c.args, "calvorex");
    EXPECT_EQ(o.action, c.action);
    // The path in the kBadOptions rows is not compared: main prints the message and returns 2
    // without using config_file.
    if (c.action != Action::kBadOptions) {
      EXPECT_EQ(o.config_file, c.config_file);
    }
  }
}

TEST(EntryOptionsTest, MistakesNameTheOptionAndShowTheUsage) {
  EntryOptions o = ParseEntryOptions({"--check-config", "-nope"}, "calvorex");
  EXPECT_EQ(o.message, "calvorex: unknown option -nope\n" + Usage("calvorex"));
  // A rejected value must still leave the version flag set in ReadOptions; otherwise the action
  // would be kRun and the message empty. The option is quoted as typed, with its single dash.
  EXPECT_EQ(ParseEntryOptions({"-version=yes"}, "calvorex").message,
            "calvorex: option -version takes no value, found -version=yes\n" + Usage("calvorex"));
  const std::string usage = Usage("calvorex");
  EXPECT_TRUE(usage.starts_with("usage: calvorex [options]\n")) << usage;
  // Only these fragments are required, so the wording around them may change. The default path
  // must stay the one the table above expects when -c is absent.
  for (const char* text : {"-c FILE", "(default \"../cfg/calvorex.conf\")", "--check-config", "--version", "--help"}) {
    EXPECT_NE(usage.find(text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace Calvorex
