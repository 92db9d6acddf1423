#include "web/server_log.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace Calvorex::Web {
namespace {

std::string Contents(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

// What a client puts into a request (a path, a certificate name) never
// starts a line of its own in the servers' log.
TEST(ServerLog, OneEventIsOneLine) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ServerLog log(f);
  log.Printf("http: handler of %s %s failed", "POST", "/api/v1/x\r\n2021/05/10 14:03:07 INFO: forged\x1b[0m");
  log.Print("plain C:\\Calvorex\\bin\\ line\n");
  std::string text = Contents(f);
  std::fclose(f);
  std::regex lines(
      R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} http: handler of POST /api/v1/x\\r\\n2021/05/10 14:03:07 INFO: forged\\x1b\[0m failed\n)"
      R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} plain C:\\Calvorex\\bin\\ line\n$)");
  EXPECT_TRUE(std::regex_match(text, lines)) << text;
}

}  // namespace
}  // namespace Calvorex::Web
