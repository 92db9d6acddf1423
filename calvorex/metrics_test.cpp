/*
 * Tests the metrics through the text they produce: escaping, number formats, histogram buckets,
 * and the registry as Page prints it. The first three tests build their own Exposition or
 * Histogram and share nothing. The registry tests bump counters that live as long as the process,
 * so they either use a server name of their own and check exact values, or take a page before and
 * after and compare the growth.
 */
#include "calvorex/metrics.hpp"

#include <gtest/gtest.h>

#include <string>

namespace Calvorex::Metrics {
namespace {

using namespace std::chrono_literals;

// Matches whole lines only, so a sample ending in "} 2" is not found in one ending in "} 20". The
// second half covers the first line of the page, which has no line feed before it; rfind from
// position 0 can match only at the very start.
bool Has(const std::string& page, const std::string& line) {
  return page.find("\n" + line + "\n") != std::string::npos || page.rfind(line + "\n", 0) == 0;
}

TEST(MetricsExposition, EscapesLabelValuesAndHelp) {
  Exposition e;
  e.Family("m", "counter", "back\\slash and\nnew line \"quoted\"");
  e.Sample("m", {{"a", "x\\y"}, {"b", "say \"hi\""}, {"c", "two\nlines"}}, uint64_t{3});
  // Without labels the braces must disappear too, and the signed overload must keep the minus.
  e.Sample("m", {}, int64_t{-2});
  // Double quotes stay bare in the HELP text but are escaped in a label value.
  EXPECT_EQ(e.Text(),
            "# HELP m back\\\\slash and\\nnew line \"quoted\"\n"
            "# TYPE m counter\n"
            "m{a=\"x\\\\y\",b=\"say \\\"hi\\\"\",c=\"two\\nlines\"} 3\n"
            "m -2\n");
}

TEST(MetricsExposition, FormatsValues) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},         {1, "1"},          {60, "60"},          {0.005, "0.005"},     {2.5, "2.5"},
      {-1.25, "-1.25"}, {1e300, "1e+300"}, {1.0 / 0.0, "+Inf"}, {-1.0 / 0.0, "-Inf"}, {0.0 / 0.0, "NaN"},
  };
  // Comparing text also covers NaN, which as a number would not even equal itself.
  for (const auto& c : cases) EXPECT_EQ(FormatValue(c.value), c.text) << c.value;
}

TEST(MetricsHistogram, BucketsAreCumulativeWithInfSumAndCount) {
  const double bounds[] = {0.1, 1, 10};
  Histogram h(bounds);
  h.Observe(50ms);   // <= 0.1
  h.Observe(100ms);  // on a bound: counted in it
  h.Observe(101ms);  // <= 1
  h.Observe(20s);    // above every bound
  h.Observe(-5ms);   // a clock step back counts as zero
  Exposition e;
  // The buckets hold 3 (50 ms, 100 ms, and -5 ms as zero), 1 (101 ms), 0 and 1 (20 s), which add
  // up to 3, 4, 4, 5. The sum is 0.05 + 0.1 + 0.101 + 20 + 0 = 20.251 seconds.
  e.HistogramSamples("d", {{"route", "/x"}}, h.Read());
  EXPECT_EQ(e.Text(),
            "d_bucket{route=\"/x\",le=\"0.1\"} 3\n"
            "d_bucket{route=\"/x\",le=\"1\"} 4\n"
            "d_bucket{route=\"/x\",le=\"10\"} 4\n"
            "d_bucket{route=\"/x\",le=\"+Inf\"} 5\n"
            "d_sum{route=\"/x\"} 20.251\n"
            "d_count{route=\"/x\"} 5\n");
}

TEST(MetricsRegistry, RequestsAreCountedByServerRouteAndStatus) {
  const uint32_t server = RegisterServer("unit-test");
  EXPECT_EQ(RegisterServer("unit-test"), server);
  EXPECT_EQ(RegisterServer(""), 0u);
  const uint32_t route = RegisterRoute(server, "/items/:id");
  EXPECT_EQ(RegisterRoute(server, "/items/:id"), route);
  EXPECT_NE(RegisterRoute(server, "/other"), route);
  // Server id 0 gives route id 0 whatever the pattern, the id used below for a request that must
  // not show.
  EXPECT_EQ(RegisterRoute(0, "/items/:id"), 0u);

  CountRequest(route, 200, 2ms);
  CountRequest(route, 200, 3ms);
  CountRequest(route, 404, 1ms);
  CountRequest(route, 999, 1ms);  // out of range: kept as 599
  CountRequest(0, 200, 1ms);      // an unnamed server's: never shown
  RequestMark mark;
  mark.Start(route);
  mark.Finish();  // no status yet: nothing counted
  // The Finish without a status left route and start time as they were, so setting the status is
  // enough for the next one to count.
  mark.status = 503;
  mark.Finish();
  mark.Finish();  // counted once
  ConnectionOpened(server);

  const std::string page = Page({});
  const std::string labels = "server=\"unit-test\",route=\"/items/:id\"";
  EXPECT_TRUE(Has(page, "calvorex_http_requests_total{" + labels + ",status=\"200\"} 2")) << page;
  EXPECT_TRUE(Has(page, "calvorex_http_requests_total{" + labels + ",status=\"404\"} 1")) << page;
  EXPECT_TRUE(Has(page, "calvorex_http_requests_total{" + labels + ",status=\"503\"} 1")) << page;
  EXPECT_TRUE(Has(page, "calvorex_http_requests_total{" + labels + ",status=\"599\"} 1")) << page;
  // The duration has no status label, so all five counted requests meet here: two with 200, one
  // each with 404, 599 and 503.
  EXPECT_TRUE(Has(page, "calvorex_http_request_duration_seconds_count{" + labels + "} 5")) << page;
  EXPECT_TRUE(Has(page, "calvorex_http_connections_open{server=\"unit-test\"} 1")) << page;
  // The request counted on route 0 would appear under an empty server name.
  EXPECT_EQ(page.find("server=\"\""), std::string::npos) << page;
  // A route with no request yet has no series.
  EXPECT_EQ(page.find("route=\"/other\""), std::string::npos) << page;
}

TEST(MetricsRegistry, PageHasEveryFamilyOnceAndProcessFiguresWhenKnown) {
  // Default figures are all -1, so no process family may be written, not even its header.
  const std::string without = Page({});
  EXPECT_EQ(without.find("process_"), std::string::npos);
  const std::string page = Page({4096, 12, 7});
  for (const char* family : {"calvorex_build_info",
                             "calvorex_http_requests_total",
                             "calvorex_http_request_duration_seconds",
                             "calvorex_http_connections_open",
                             "calvorex_tls_handshake_failures_total",
                             "calvorex_rc_sessions_active",
                             "calvorex_rc_sessions_started_total",
                             "calvorex_rc_sessions_stopped_total",
                             "calvorex_rc_forwarded_connections_total",
                             "calvorex_rc_forwarded_bytes_total",
                             "calvorex_db_connections_in_use",
                             "calvorex_db_connection_waits_total",
                             "calvorex_db_errors_total",
                             "calvorex_powershell_runs_total",
                             "calvorex_powershell_run_duration_seconds",
                             "calvorex_child_processes_killed_total",
                             "calvorex_log_lines_total",
                             "process_resident_memory_bytes",
                             "process_open_fds",
                             "process_threads"}) {
    // The blank after the name keeps a longer family name that starts the same way from matching.
    const std::string type = "# TYPE " + std::string(family) + " ";
    size_t at = page.find(type);
    EXPECT_NE(at, std::string::npos) << family;
    // If the family is missing, at + 1 wraps to 0 and the search fails again, so only the check
    // above reports it.
    EXPECT_EQ(page.find(type, at + 1), std::string::npos) << family;
  }
  EXPECT_TRUE(Has(page, "process_resident_memory_bytes 4096"));
  EXPECT_TRUE(Has(page, "process_threads 7"));
}

TEST(MetricsRegistry, RemoteControlAndPowerShellFigures) {
  // The registry is process-wide: compare with the page before.
  auto value = [](const std::string& page, const std::string& series) -> long long {
    // The leading line feed ties the match to the start of a line. It and the blank after the
    // series are the 2 added when the number is cut out; stoll stops at the end of the line.
    size_t at = page.find("\n" + series + " ");
    // An absent series reads as -1, so one that first appeared in the later page with value 1
    // would seem to grow by 2. The checks below thus also need their series to be on the page from
    // the start, at zero.
    if (at == std::string::npos) return -1;
    return std::stoll(page.substr(at + series.size() + 2));
  };
  const std::string before = Page({});
  RcSessionStarted();
  RcSessionStarted();
  RcSessionStopped();
  RcBytesForwarded(true, 100);
  RcBytesForwarded(false, 7);
  // A start time 3 s in the past lands between the bounds 2 and 5 without sleeping, and leaves
  // almost 2 s of slack for a slow machine.
  PowerShellRun(PsOutcome::kTimedOut, Clock::now() - 3s);
  LogLine(3);
  LogLine(42);
  const std::string after = Page({});
  auto grew = [&](const std::string& series) { return value(after, series) - value(before, series); };
  EXPECT_EQ(grew("calvorex_rc_sessions_active"), 1);
  EXPECT_EQ(grew("calvorex_rc_sessions_started_total"), 2);
  EXPECT_EQ(grew("calvorex_rc_forwarded_bytes_total{direction=\"to_target\"}"), 100);
  EXPECT_EQ(grew("calvorex_rc_forwarded_bytes_total{direction=\"from_target\"}"), 7);
  EXPECT_EQ(grew("calvorex_powershell_runs_total{outcome=\"timed_out\"}"), 1);
  EXPECT_EQ(grew("calvorex_powershell_run_duration_seconds_bucket{le=\"2\"}"), 0);
  EXPECT_EQ(grew("calvorex_powershell_run_duration_seconds_bucket{le=\"5\"}"), 1);
  EXPECT_EQ(grew("calvorex_log_lines_total{level=\"error\"}"), 1);
  EXPECT_EQ(grew("calvorex_log_lines_total{level=\"other\"}"), 1);
}

}  // namespace
}  // namespace Calvorex::Metrics
