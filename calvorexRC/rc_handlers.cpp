#include "calvorexRC/rc_handlers.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "calvorex/appl_log.hpp"
#include "calvorex/common_records.hpp"
#include "calvorex/nat_sessions.hpp"
#include "calvorex/probes.hpp"
#include "calvorex/secrets.hpp"
#include "calvorex/vnc_setup.hpp"
#include "calvorexRC/deployment.hpp"
#include "calvorexRC/live_sessions.hpp"
#include "calvorexRC/nat_activation.hpp"
#include "calvorexRC/session_guard.hpp"
#include "calvorexRC/vnc_removal.hpp"
#include "web/bind.hpp"
#include "web/reply.hpp"

namespace Calvorex {
namespace {

constexpr int kInstallProbes = 60;

// The log text without its level prefix ("INFO: "), as replies carry it.
std::string WithoutLevel(const std::string& logged) {
  auto colon = logged.find(": ");
  return colon == std::string::npos ? logged : logged.substr(colon + 2);
}

// 406 for an empty item or a body that cannot be bound; nullopt when the
// request may go on with `in` filled.
std::optional<Web::Response> ReadRequest(const Web::Request& req, const std::string& item, GetInput& in) {
  if (item.empty()) return Web::MessageReply(req, 406, ApplLog("Message not acceptable", kError));
  if (auto err = Web::Bind(req, in)) {
    return Web::MessageReply(req, 406, ApplLog(Error(err->Text()), "Message not acceptable", kError));
  }
  return std::nullopt;
}

bool IsStandard(const GetInput& in, const ConfigStruct& cfg) {
  return in.remote_port == 0 || in.remote_port == cfg.VncTavixPort;
}

InfoNatStruct ReplyRecord(const std::string& item, int64_t item_port, int64_t port, const std::string& bind_ip,
                          const std::string& logged) {
  InfoNatStruct r;
  r.ItemName = item;
  r.ItemPort = item_port;
  r.BindPort = port;
  r.BindIP = bind_ip;
  r.StartRC.Time = NowLocal();
  r.Message = WithoutLevel(logged);
  return r;
}

// The pair's local port, its forwarding activated unless its listener
// already answers. The listener probe runs outside the table lock, so the
// choice is confirmed under the lock before activating: a start for another
// PC may have taken the same free port meanwhile, and this one must then not
// take that PC's live listener for its own. *failed: the activation's text
// when its listener could not be opened.
int64_t LocalPortFor(const std::string& item, int64_t remote_port, const std::string& bind_ip, const ConfigStruct& cfg,
                     std::optional<std::string>* failed) {
  const std::string local_host = bind_ip.empty() ? "localhost" : bind_ip;
  int64_t port = GetNatPort(item, remote_port, cfg);
  for (;;) {
    const bool alive = CheckListener(local_host, static_cast<int>(port));
    NatTable::Locked table = NatSessions().Lock();
    if (const int64_t now = table.NatPort(item, remote_port, cfg); now != port) {
      port = now;
      continue;
    }
    if (!alive) {
      auto [text, err] = NatActivation(table, cfg, item, remote_port, bind_ip, port);
      if (err) *failed = text;
    }
    return port;
  }
}

}  // namespace

Web::Handler StartRC(const ConfigStruct& config) {
  return [cfg = config](const Web::Request& req) -> Web::Response {
    const std::string item = req.Param("item");
    ApplLog("Connecting to " + item, kInfo);
    GetInput in;
    if (auto refused = ReadRequest(req, item, in)) return *refused;
    // The password travels to the run-as tool on its command line; whatever
    // of the run reaches a log line or reply has it masked.
    const SecretScope secrets({in.adpassword, in.new_password});
    // A port the forwarder would have to truncate would relay to another port.
    if (!IsStandard(in, cfg) && (in.remote_port < 1 || in.remote_port > 65535)) {
      Error err("remote_port " + std::to_string(in.remote_port) + " is not a TCP port");
      return Web::MessageReply(req, 406, ApplLog(err, "Message not acceptable", kError));
    }

    int64_t remote_port = in.remote_port;
    std::optional<std::string> failed;
    // Lives until the reply is built; the tool itself ends at its deadline.
    std::unique_ptr<Deployment> installation;
    if (IsStandard(in, cfg)) {
      ApplLog("Standard remote port", kInfo);
      remote_port = cfg.VncTavixPort;
      const int vnc = static_cast<int>(cfg.VncTavixPort);
      if (in.aduser.empty() || in.adpassword.empty()) {
        return Web::MessageReply(req, 400, ApplLog("Miss Username and password", kError));
      }
      if (auto missing = SetupMissing(cfg.CxVNCSetup)) {
        return Web::MessageReply(req, 424, ApplLog(*missing, "Error: File " + cfg.CxVNCSetup + " not found", kError));
      }
      if (CheckListener(item, vnc)) {
        ApplLog("VNC on " + item + " already present", kInfo);
      } else {
        installation = Deployment::Start(in, item, cfg, DeploymentKind::kInstall);
        ApplLog(installation->StartError(), "Installation running", kInfo);
        for (int i = 0; i < kInstallProbes; ++i) {
          if (CheckListener(item, vnc)) break;
          std::this_thread::sleep_for(ProbePause(cfg));
        }
        if (!CheckListener(item, vnc)) {
          return Web::MessageReply(req, 500,
                                   ApplLog("VNC installation on " + item + " is terminated with errors", kError));
        }
        ApplLog("VNC installation on " + item + " is terminated", kInfo);
      }
    }

    const int64_t local_port = LocalPortFor(item, remote_port, in.ip_bind, cfg, &failed);
    if (failed) return Web::MessageReply(req, 500, *failed);
    // A session that a limit ends has its VNC server removed with these.
    if (IsStandard(in, cfg)) KeepRemovalCredentials(item, remote_port, in);
    const std::string logged = ApplLog(
        "Client " + item + ":" + std::to_string(remote_port) + " reachable on port " + std::to_string(local_port),
        kInfo);
    return Web::JsonReply(req, 200, ReplyRecord(item, remote_port, local_port, in.ip_bind, logged));
  };
}

Web::Handler StopRC(const ConfigStruct& config) {
  return [cfg = config](const Web::Request& req) -> Web::Response {
    const std::string item = req.Param("item");
    ApplLog("Disconnecting to " + item, kInfo);
    GetInput in;
    if (auto refused = ReadRequest(req, item, in)) return *refused;
    // The password travels to the run-as tool on its command line; whatever
    // of the run reaches a log line or reply has it masked.
    const SecretScope secrets({in.adpassword, in.new_password});

    bool known = false;
    for (const auto& s : NatSessionsSnapshot()) known = known || s.ItemName == item;
    if (!known) return Web::MessageReply(req, 404, ApplLog("Item " + item + " not found", kError));

    int64_t port = in.remote_port;
    VncRemoval removal;  // its tool lives until the reply is built
    if (IsStandard(in, cfg)) {
      ApplLog("Standard remote port", kInfo);
      port = cfg.VncTavixPort;
      if (in.aduser.empty() || in.adpassword.empty()) {
        return Web::MessageReply(req, 400, ApplLog("Miss Username and password", kError));
      }
      removal = RemoveVnc(in, item, cfg);
      if (!removal.silent) return Web::MessageReply(req, 500, removal.logged);
    }

    {
      NatTable::Locked table = NatSessions().Lock();
      table.Close(item, port);
      table.Delete(item, port);
      table.Save(cfg);
    }
    const std::string logged = ApplLog("Listener on " + item + ":" + std::to_string(port) + " is terminated", kInfo);
    return Web::JsonReply(req, 200, ReplyRecord(item, port, 0, "", logged));
  };
}

Web::Handler StateRC() {
  return [](const Web::Request& req) { return Web::JsonReply(req, 200, NatSessionsSnapshot()); };
}

Web::Handler SessionsRC() {
  return [](const Web::Request& req) { return Web::JsonReply(req, 200, DescribeLiveSessions()); };
}

Web::Handler StateItemRC() {
  return [](const Web::Request& req) {
    const std::string item = req.Param("item");
    std::vector<InfoNatStruct> found;
    if (item.empty()) return Web::JsonReply(req, 406, found);
    for (auto& s : NatSessionsSnapshot()) {
      if (s.ItemName == item) found.push_back(std::move(s));
    }
    return Web::JsonReply(req, found.empty() ? 404 : 200, found);
  };
}

Web::Handler ItemReachability() {
  return [](const Web::Request& req) {
    const std::string item = req.Param("item");
    if (item.empty()) return Web::MessageReply(req, 406, ApplLog("Item name " + item + " not valid", kInfo));
    if (CheckReachability(item)) return Web::MessageReply(req, 200, ApplLog("Item " + item + " reachable", kInfo));
    return Web::MessageReply(req, 404, ApplLog("Item " + item + " unreachable", kInfo));
  };
}

}  // namespace Calvorex
