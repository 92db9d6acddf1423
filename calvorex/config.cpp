/*
 * Carries out the start-up sequence and the steps it is made of. StartProject reads the command
 * line, loads the JSON file, checks the numeric limits, fills empty settings and learns the
 * outbound address, and it returns at the first step that fails. Failures travel back as Error
 * values or an exit status, so ending the process is left to the caller.
 */
#include "calvorex/config.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "calvorex/text.hpp"
#include "platform/paths.hpp"

namespace Calvorex {

namespace {

std::string ErrnoText(int err) { return LowerFirst(std::strerror(err)); }

// Any routable address outside the local network serves: the connect of a
// UDP socket only picks the route, nothing is sent.
constexpr const char* kOutboundProbeAddress = "8.8.8.8";

}  // namespace

Error ReadWholeFile(const std::string& path, std::string& out) {
  // A failed open need not set errno, so a stale value is cleared first and ENOENT stands in when
  // it stays 0.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("cannot open " + path + ": " + ErrnoText(errno ? errno : ENOENT));
  std::ostringstream ss;
  ss << in.rdbuf();
  // Only the input stream is tested: an empty file sets the fail bit of ss, but it is a valid
  // result and gives an empty text.
  if (in.bad()) return Error("cannot read " + path + ": " + ErrnoText(errno ? errno : EIO));
  out = std::move(ss).str();
  return {};
}

void ApplyPlatformDefaults(ConfigStruct& cfg) {
  if (cfg.LsDriver.empty()) cfg.LsDriver = Platform::DefaultLsDriver();
  if (cfg.PathPowershell.empty()) cfg.PathPowershell = Platform::DefaultPowershell();
  if (cfg.CxBinDir.empty()) cfg.CxBinDir = Platform::DefaultCxBinDir();
  if (cfg.LsVersionFile.empty()) cfg.LsVersionFile = Platform::DefaultLsVersionFile();
}

Error CheckHttpSettings(const ConfigStruct& cfg) {
  constexpr int64_t kDayMs = 86'400'000;
  struct Setting {
    const char* key;
    int64_t value;
    int64_t max;
  } settings[] = {
      {"http_handshake_timeout_ms", cfg.HttpHandshakeTimeoutMs, kDayMs},
      {"http_head_timeout_ms", cfg.HttpHeadTimeoutMs, kDayMs},
      {"http_body_timeout_ms", cfg.HttpBodyTimeoutMs, kDayMs},
      {"http_write_timeout_ms", cfg.HttpWriteTimeoutMs, kDayMs},
      {"http_idle_timeout_ms", cfg.HttpIdleTimeoutMs, kDayMs},
      {"http_max_connections", cfg.HttpMaxConnections, 1'000'000},
      {"rc_probe_interval_ms", cfg.RcProbeIntervalMs, 60'000},
  };
  for (const auto& s : settings) {
    // 0 passes because it selects the default. The first bad entry in table order is reported;
    // later ones are not looked at.
    if (s.value < 0 || s.value > s.max)
      return Error(std::string(s.key) + ": " + std::to_string(s.value) + " is out of range (1 to " +
                   std::to_string(s.max) + ", or 0 for the default)");
  }
  return {};
}

Error GetOutboundIP(std::string& address) {
  namespace net = boost::asio;
  net::io_context io;
  net::ip::udp::socket sock(io);
  boost::system::error_code ec;
  net::ip::udp::endpoint target(net::ip::make_address(kOutboundProbeAddress), 80);
  sock.open(target.protocol(), ec);
  // Connecting gives the socket its local address, which local_endpoint reads below. It is skipped
  // after a failed open so that ec keeps that error.
  if (!ec) sock.connect(target, ec);
  if (ec) {
    return Error("cannot reach " + std::string(kOutboundProbeAddress) +
                 " to learn the outbound address: " + LowerFirst(ec.message()));
  }
  auto local = sock.local_endpoint(ec);
  if (ec) return Error("cannot learn the outbound address: " + LowerFirst(ec.message()));
  address = local.address().to_string();
  return {};
}

StartupConfig StartProject(const std::vector<std::string>& args, const std::string& program_name) {
  StartupConfig out;
  CommandLine cl = ParseCommandLine(args, program_name);
  if (cl.exit_status != 0) {
    out.exit_status = cl.exit_status;
    out.message = std::move(cl.message);
    return out;
  }
  ConfigStruct& cfg = out.config;
  if (Error e = LoadConfig(cfg, cl.config_file)) {
    ApplLog(e, kConfigReadError, kError);
    out.exit_status = 2;
    return out;
  }
  if (Error e = CheckHttpSettings(cfg)) {
    ApplLog(e, kConfigReadError, kError);
    out.exit_status = 2;
    return out;
  }
  ApplyPlatformDefaults(cfg);
  std::string ip;
  if (Error e = GetOutboundIP(ip)) {
    ProcessLog::Print(e.Text());
    out.exit_status = 1;
    return out;
  }
  // Builds a network path to this machine: share\setup.exe becomes two backslashes, the address,
  // then \share\setup.exe. The setting must therefore begin with the share name, without a leading
  // backslash.
  cfg.CxVNCSetup = "\\\\" + ip + "\\" + cfg.CxVNCSetup;
  return out;
}

}  // namespace Calvorex
