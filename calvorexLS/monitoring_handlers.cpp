/*
 * Builds the handlers that answer three monitoring requests, each turning its outcome into a JSON
 * reply. The self-test looks for a file, then tries a loopback TCP port, then compares the account
 * a PowerShell command reports, and it answers at the first failure, so a later check runs only
 * once the earlier ones have passed. The version handler reads its file on every request and
 * leaves the parsing to ExtractLsVersion. Handlers hold copies of what they were built with, so
 * they don't depend on the lifetime of the constructor's arguments.
 */
#include "calvorexLS/monitoring_handlers.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cctype>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "calvorex/appl_log.hpp"
#include "calvorex/vnc_setup.hpp"
#include "calvorexLS/statistics.hpp"
#include "platform/sockets.hpp"
#include "web/reply.hpp"

namespace Calvorex {
namespace {

using boost::asio::ip::tcp;

constexpr auto kApiConnectTimeout = std::chrono::seconds(3);

// Whether 127.0.0.1:<port> accepts a TCP connection within the time-out.
// Nothing is sent; the connection is closed at once.
bool ApiServerAnswers(const std::string& port_text) {
  // The whole text must be a port number: "80x" stops before the end, an empty text is an error,
  // and 70000 parses but is out of range. Parsing into a wider type than the port's lets the range
  // be tested before the cast.
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port == 0 || port > 65535) return false;
  boost::asio::io_context io;
  tcp::socket socket(io);
  tcp::endpoint ep(boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
  if (Platform::OpenNonInheritable(socket, ep.protocol())) return false;
  bool done = false;
  boost::system::error_code result;
  socket.async_connect(ep, [&](const boost::system::error_code& e) {
    result = e;
    done = true;
  });
  io.run_for(kApiConnectTimeout);
  // The connect handler writes to locals of this function, so on a time-out it must still be run
  // before they go away. restart clears a stopped state, in which run would return at once.
  if (!done) {
    boost::system::error_code ignored;
    socket.close(ignored);  // the pending connect ends as aborted
    io.restart();
    io.run();
    return false;
  }
  boost::system::error_code ignored;
  socket.close(ignored);
  return !result;
}

// Lower case for account names: ASCII, and the Latin-1 capitals (UTF-8
// C3 80..9E but for the multiplication sign) that Western European names use.
std::string LowerAccountText(std::string s) {
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 'A' && c <= 'Z') {
      s[i] = static_cast<char>(c + 32);
    } else if (c == 0xC3 && i + 1 < s.size()) {
      // C3 89 becomes C3 A9, the same step of 32 as for ASCII. The second byte is then passed
      // over; a C3 at the very end stays as it is.
      auto n = static_cast<unsigned char>(s[i + 1]);
      if (n >= 0x80 && n <= 0x9E && n != 0x97) s[i + 1] = static_cast<char>(n + 0x20);
      ++i;
    }
  }
  return s;
}

bool VersionChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
}

}  // namespace

std::optional<std::string> ExtractLsVersion(std::string_view text) {
  // When "Schema" or a second "=" is absent, find gives npos and substr keeps everything up to the
  // end.
  std::string_view head = text.substr(0, text.find("Schema"));
  size_t eq = head.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view piece = head.substr(eq + 1);
  piece = piece.substr(0, piece.find('='));
  std::string version;
  for (char c : piece) {
    if (VersionChar(c)) version.push_back(c);
  }
  return version;
}

Web::Handler GetAgentStatus(const ConfigStruct& config, PsExec exec) {
  return [cfg = config, exec = std::move(exec)](const Web::Request& req) {
    const std::string prefix = "[v" + cfg.SwVersion + "] ";
    if (auto missing = SetupMissing(cfg.CxVNCSetup)) {
      return Web::MessageReply(req, 424, ApplLog(*missing, prefix + "File " + cfg.CxVNCSetup + " not found", kError));
    }
    if (!ApiServerAnswers(cfg.ApplListenPort)) {
      return Web::MessageReply(req, 500, ApplLog(Error("CX Server Down"), prefix + "Calvorex Service Stopped", kError));
    }
    // The error is tested before the output, which means nothing after a failed run. The name is
    // then searched for anywhere in the output, so a domain before it or a line end after it does
    // no harm.
    PsResult who = exec("whoami", {});
    if (who.error) return Web::MessageReply(req, 500, ApplLog(who.error, prefix + "Run powershell", kError));
    // Only the output is lowered: a configured name with capitals never matches.
    if (LowerAccountText(who.output).find(cfg.ApplSvcUser) == std::string::npos) {
      return Web::MessageReply(req, 500,
                               ApplLog(prefix + "Service start with wrong user (" + QuoteOutput(who.output) +
                                           ") expected " + cfg.ApplSvcUser,
                                       kError));
    }
    return Web::MessageReply(req, 200, ApplLog(prefix + "All test compleated correctly", kInfo));
  };
}

Web::Handler GetLsVersion(std::string version_file) {
  return [path = std::move(version_file)](const Web::Request& req) {
    std::string text;
    std::optional<std::string> version;
    // A read error leaves version empty, so it ends in the 500 below. An "=" with nothing usable
    // after it gives an empty version, which is still a 200.
    if (!ReadWholeFile(path, text)) version = ExtractLsVersion(text);
    // A file without any "=" holds no version to report: answered like an
    // unreadable one.
    if (!version) return Web::MessageReply(req, 500, ApplLog("Unable to read lansweeperfile file", kError));
    return Web::MessageReply(req, 200, ApplLog("LS Version " + *version, kInfo));
  };
}

Web::Handler Statistics(const ConfigStruct& config) {
  return [cfg = config](const Web::Request& req) {
    StatisticsResult r = GetStatistics(cfg, req.Query("item"));
    // Any other status goes out unchanged with its message, which is not logged here.
    if (r.Status == 200) return Web::JsonReply(req, 200, r.Record);
    return Web::MessageReply(req, r.Status, r.Message);
  };
}

}  // namespace Calvorex
