/*
 * Checks Windows argument quoting against fixed expected texts and by round trip. A small splitter
 * written here undoes the quoting, so the tests run without the Windows call it imitates. One test
 * takes arguments singly, the other joins a whole list with blanks and expects the same list back,
 * which also shows that no argument runs into its neighbour.
 */
#include "platform/process.hpp"

#include <gtest/gtest.h>

namespace Calvorex::Platform {
namespace {

// Splits a command line the way CommandLineToArgvW does for arguments after
// the program name (the rules since the 2008 C runtime).
std::vector<std::string> SplitWindowsCommandLine(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (true) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < s.size()) {
      size_t bs = 0;
      while (i < s.size() && s[i] == '\\') ++bs, ++i;
      if (i < s.size() && s[i] == '"') {
        arg.append(bs / 2, '\\');
        // Before a double quote, each pair of backslashes stands for one, and an odd one left over
        // makes the quote literal: three backslashes and a quote give one backslash and a quote
        // character.
        if (bs % 2) {
          arg.push_back('"');
          ++i;
        } else if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
          // A doubled quote inside a quoted part is one literal quote, and the part stays open.
          arg.push_back('"');
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
        continue;
      }
      arg.append(bs, '\\');
      if (i >= s.size()) break;
      if (!quoted && (s[i] == ' ' || s[i] == '\t')) break;
      arg.push_back(s[i++]);
    }
    // Stored even when empty, so a bare pair of quotes yields an empty argument.
    out.push_back(arg);
  }
  return out;
}

TEST(QuoteWindowsArg, Cases) {
  struct Case {
    const char* in;
    const char* quoted;
  } cases[] = {
      {"", R"("")"},
      {"plain", "plain"},
      {R"(C:\Program Files\x)", R"("C:\Program Files\x")"},
      {R"(C:\dir\)", R"(C:\dir\)"},
      {R"(C:\dir with space\)", R"("C:\dir with space\\")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {"tab\there", "\"tab\there\""},
      {"line\nfeed", "\"line\nfeed\""},
      {R"(-Command -)", R"("-Command -")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuoteWindowsArg(c.in), c.quoted) << c.in;
    EXPECT_EQ(SplitWindowsCommandLine(QuoteWindowsArg(c.in)), std::vector<std::string>{c.in}) << c.in;
  }
}

TEST(QuoteWindowsArg, JoinedArgumentsSplitBackIntoTheSameList) {
  std::vector<std::string> args = {"-u",   R"(DOM\o'brien)", R"(p"w\ \\")",        "", R"(\\srv\share\)",
                                   "a  b", R"(\"\")",        "ä€ & | < > ^ %PATH%"};
  std::string line;
  for (const auto& a : args) line += (line.empty() ? "" : " ") + QuoteWindowsArg(a);
  EXPECT_EQ(SplitWindowsCommandLine(line), args) << line;
}

}  // namespace
}  // namespace Calvorex::Platform
