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
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("open " + path + ": " + ErrnoText(errno ? errno : ENOENT));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return Error("read " + path + ": " + ErrnoText(errno ? errno : EIO));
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
    if (s.value < 0 || s.value > s.max)
      return Error(std::string(s.key) + ": " + std::to_string(s.value) + " is out of range (1 to " +
                   std::to_string(s.max) + ", or 0 for the default)");
  }
  return {};
}

CommandLine ParseCommandLine(const std::vector<std::string>& args, const std::string& program_name) {
  CommandLine cl;
  std::string usage = "Usage of " + program_name + ":\n  -c string\n    \tConfig filename (default \"" +
                      std::string(kDefaultConfigFile) + "\")\n";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') break;  // first non-option ends the options
    size_t dashes = a[1] == '-' ? 2 : 1;
    if (dashes == 2 && a.size() == 2) break;  // "--" ends the options
    std::string name = a.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      cl.exit_status = 2;
      cl.message = "bad flag syntax: " + a + "\n" + usage;
      return cl;
    }
    std::string value;
    bool has_value = false;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    if (name == "h" || name == "help") {
      cl.exit_status = 2;
      cl.message = usage;
      return cl;
    }
    if (name != "c") {
      cl.exit_status = 2;
      cl.message = "flag provided but not defined: -" + name + "\n" + usage;
      return cl;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) {
        cl.exit_status = 2;
        cl.message = "flag needs an argument: -c\n" + usage;
        return cl;
      }
      value = args[++i];
    }
    cl.config_file = value;
  }
  return cl;
}

Error GetOutboundIP(std::string& address) {
  namespace net = boost::asio;
  net::io_context io;
  net::ip::udp::socket sock(io);
  boost::system::error_code ec;
  net::ip::udp::endpoint target(net::ip::make_address(kOutboundProbeAddress), 80);
  sock.open(target.protocol(), ec);
  if (!ec) sock.connect(target, ec);
  if (ec) {
    return Error("cannot reach " + std::string(kOutboundProbeAddress) + " to learn the outbound address: " +
                 ec.message());
  }
  auto local = sock.local_endpoint(ec);
  if (ec) return Error(ec.message());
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
  cfg.CxVNCSetup = "\\\\" + ip + "\\" + cfg.CxVNCSetup;
  return out;
}

}  // namespace Calvorex
