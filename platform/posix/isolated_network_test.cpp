// Some unit tests look names up and send ICMP echoes (probes, asset
// reachability). They run in a network namespace of their own, made by
// tests/in_netns, which ctest puts before every test: there a lookup fails
// at once on this machine and nothing leaves it. This environment fails the
// whole run, before any test, where that does not hold: the process shares
// the machine's own network namespace, /etc/resolv.conf names a resolver
// off loopback, or a route leads through a gateway. The same check as the
// black-box tests' harness (tests/harness.py, network_problems).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace Calvorex {
namespace {

constexpr ino_t kInitNetInode = 0xEFFFFFF9;  // the kernel's fixed number for its first network namespace

// Inode numbers of the machine's own network namespace: the kernel's first
// one, and those of processes 1 and 2 where they can be read.
std::set<ino_t> MachineNamespaces() {
  std::set<ino_t> found{kInitNetInode};
  for (const char* path : {"/proc/1/ns/net", "/proc/2/ns/net"}) {
    struct stat st {};
    if (::stat(path, &st) == 0) found.insert(st.st_ino);
  }
  return found;
}

// Routes with the gateway flag (RTF_GATEWAY) in a /proc/net route table:
// flags and device are in the given columns.
void GatewayRoutes(const char* table, size_t header_lines, size_t flags_col, size_t dev_col,
                   std::vector<std::string>& problems) {
  std::ifstream in(table);
  if (!in) {
    problems.push_back(std::string(table) + " unreadable");
    return;
  }
  std::string line;
  for (size_t n = 0; std::getline(in, line); ++n) {
    if (n < header_lines) continue;
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string w; words >> w;) fields.push_back(w);
    if (fields.size() <= std::max(flags_col, dev_col)) continue;
    if (std::stoul(fields[flags_col], nullptr, 16) & 0x2) {
      problems.push_back("a route leads off the machine (via " + fields[dev_col] + ")");
    }
  }
}

std::vector<std::string> NetworkProblems() {
  std::vector<std::string> problems;
  struct stat own {};
  if (::stat("/proc/self/ns/net", &own) != 0 || MachineNamespaces().count(own.st_ino)) {
    problems.push_back("this is the machine's own network namespace");
  }
  std::ifstream resolv("/etc/resolv.conf");
  for (std::string line; std::getline(resolv, line);) {
    std::istringstream words(line);
    std::string key, server;
    if (!(words >> key >> server) || key != "nameserver") continue;
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address(server.substr(0, server.find('%')), ec);
    if (ec || !address.is_loopback()) problems.push_back("/etc/resolv.conf names the resolver " + server);
  }
  GatewayRoutes("/proc/net/route", 1, 3, 0, problems);
  GatewayRoutes("/proc/net/ipv6_route", 0, 8, 9, problems);
  return problems;
}

class IsolatedNetwork : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string joined;
    for (const auto& p : NetworkProblems()) joined += (joined.empty() ? "" : "; ") + p;
    if (!joined.empty()) {
      // A fatal failure here skips every test and fails the run.
      GTEST_FAIL() << "the tests could reach the network outside this machine: " << joined
                   << ". Run them through tests/in_netns (ctest does), e.g. tests/in_netns build/unit_tests";
    }
  }
};

[[maybe_unused]] ::testing::Environment* const kIsolatedNetwork =
    ::testing::AddGlobalTestEnvironment(new IsolatedNetwork);

}  // namespace
}  // namespace Calvorex
