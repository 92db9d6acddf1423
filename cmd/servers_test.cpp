// The API server's TLS contexts made ahead, side by side.
#include "cmd/servers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include <boost/asio/ssl/context.hpp>

namespace Calvorex {
namespace {

TEST(PrebuiltTlsContextsTest, HandsOutEachMadeContextOnceThenMakesMore) {
  // Atomic because the factory runs make on three threads at once.
  std::atomic<int> made{0};
  Web::TlsContextFactory make = [&made]() {
    ++made;
    return std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
  };
  Web::TlsContextFactory factory = PrebuiltTlsContexts(make, 3);
  EXPECT_EQ(made.load(), 3) << "made before the server asks";

  std::set<boost::asio::ssl::context*> seen;
  for (int i = 0; i < 3; ++i) {
    auto c = factory();
    ASSERT_TRUE(c);
    // All three contexts exist before the loop starts, so their addresses differ even though each
    // is released at the end of its pass.
    EXPECT_TRUE(seen.insert(c.get()).second) << "context " << i << " handed out twice";
  }
  EXPECT_EQ(made.load(), 3);
  auto extra = factory();
  ASSERT_TRUE(extra);
  EXPECT_EQ(made.load(), 4) << "past the made ones, one more per call";
}

// The first two calls take the stored nulls from the pool and the third calls make again. A null
// in the pool counts as an entry and is not retried.
TEST(PrebuiltTlsContextsTest, AFailedContextStaysAFailure) {
  Web::TlsContextFactory factory =
      PrebuiltTlsContexts([]() { return std::shared_ptr<boost::asio::ssl::context>(); }, 2);
  EXPECT_FALSE(factory());
  EXPECT_FALSE(factory());
  EXPECT_FALSE(factory());
}

}  // namespace
}  // namespace Calvorex
