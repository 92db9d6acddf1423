/*
 * Checks which offered ids are kept, what replaces the others and that new ids differ.
 */
#include "web/request_id.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace Calvorex::Web {
namespace {

TEST(RequestId, KeepsASafeCallerIdAndReplacesAnyOther) {
  // Exactly at the limit of 64, so kept; with one more "a" it is replaced.
  const std::string longest(kMaxRequestIdLength, 'a');
  for (const std::string& kept : {std::string("abc"), std::string("A-z_0.9"), longest}) {
    EXPECT_EQ(RequestIdFor(kept), kept);
  }
  // The fixed 4 and [89ab] follow from the bits NewRandomUuid forces: b[6] ends up in 0x40 to
  // 0x4f, b[8] in 0x80 to 0xbf.
  const std::regex uuid4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (const std::string& replaced : {std::string(""), longest + "a", std::string("a b"), std::string("a\r\nX-Evil: 1"),
                                      std::string("id;drop"), std::string("caf\xc3\xa9"), std::string("a/b")}) {
    const std::string id = RequestIdFor(replaced);
    EXPECT_TRUE(std::regex_match(id, uuid4)) << replaced << " -> " << id;
  }
}

TEST(RequestId, NewIdsDoNotRepeat) {
  std::set<std::string> seen;
  // insert reports false for an id already seen, and the assertion stops at the first. One
  // thread's generator makes all of them.
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(seen.insert(NewRandomUuid()).second);
}

}  // namespace
}  // namespace Calvorex::Web
