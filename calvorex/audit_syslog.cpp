/*
 * Sends audit lines to a syslog receiver from a background thread. Make parses the address and
 * starts the sender, Send only appends to a bounded queue, and Run takes lines out one by one,
 * wraps them in the form the address calls for and delivers them. The queue, the stop flag and the
 * drop count are shared under the mutex, while the sockets belong to the thread alone. Destruction
 * sets the flag and joins the thread, which goes on delivering for a limited time first.
 */
#include "calvorex/audit_syslog.hpp"

#include <utility>  // before Asio (Boost 1.74 with GCC 12)

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include "calvorex/appl_log.hpp"
#include "calvorex/dial.hpp"
#include "calvorex/host_resolver.hpp"
#include "calvorex/text.hpp"
#include "platform/host_name.hpp"
#include "platform/local_datagram.hpp"

namespace Calvorex::Audit {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// authpriv (10) * 8 + notice (5)
constexpr const char* kPriority = "<85>";
// Enough for a burst of actions while a receiver restarts; each line is
// well under a kilobyte.
constexpr size_t kQueueLimit = 4096;
// Applies to look-up, connect and write separately, so one TCP attempt may take about three times
// as long.
constexpr auto kStepTimeout = std::chrono::seconds(2);
// Checked between lines only: a delivery already under way can run past it.
constexpr auto kDrainTime = std::chrono::seconds(1);

// RFC 5424 HOSTNAME: printable US-ASCII without blanks, at most 255 characters.
std::string HeaderToken(std::string text) {
  // RFC 5424 writes a missing value as "-"; an empty token would shift the fields after it.
  if (text.empty()) return "-";
  if (text.size() > 255) text.resize(255);
  for (char& c : text) {
    // Bytes from 0x80 up are replaced whether char is signed (they are negative, so below the
    // blank) or unsigned (they are above '~').
    if (c <= ' ' || c > '~') c = '_';
  }
  return text;
}

}  // namespace

// Writes *out only on success, so the caller's value survives an error.
Error ParseSyslogAddress(std::string_view text, SyslogAddress* out) {
  SyslogAddress a;
  const std::string shown(text);
  if (text.rfind("unix:", 0) == 0) {
    a.kind = SyslogAddress::Kind::kUnix;
    a.path = std::string(text.substr(5));
    if (a.path.empty()) return Error(shown + ": the socket path is missing");
    *out = std::move(a);
    return {};
  }
  if (text.rfind("udp://", 0) == 0) {
    a.kind = SyslogAddress::Kind::kUdp;
  } else if (text.rfind("tcp://", 0) == 0) {
    a.kind = SyslogAddress::Kind::kTcp;
  } else {
    return Error(shown + ": expected unix:<path>, udp://<host>:<port> or tcp://<host>:<port>");
  }
  std::string_view rest = text.substr(6);
  // The last colon separates the port, as an IPv6 host has colons of its own: "[::1]:514" gives
  // host "[::1]" and port "514", and the brackets are dropped below.
  size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) return Error(shown + ": the port is missing");
  std::string_view host = rest.substr(0, colon);
  std::string_view port = rest.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return Error(shown + ": the host is missing");
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // Comparing end rejects trailing text such as "514x"; an empty port, a sign or a number too
  // large for unsigned already sets ec.
  if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
    return Error(shown + ": the port must be a number from 1 to 65535");
  }
  a.host = std::string(host);
  a.port = static_cast<uint16_t>(value);
  *out = std::move(a);
  return {};
}

// The "1" is the protocol version, and the two "-" stand for the absent process id and structured
// data: "<85>1 time host calvorex - audit - line".
std::string SyslogMessage(std::string_view line, const TimeValue& now, std::string_view host) {
  std::string m = kPriority;
  m += "1 ";
  m += FormatRfc3339(now, 6);
  m += ' ';
  m += HeaderToken(std::string(host));
  m += " calvorex - audit - ";
  m += line;
  return m;
}

std::string LocalSyslogMessage(std::string_view line, const TimeValue& now) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int64_t local = now.seconds + now.offset;
  int64_t days = local / 86400;
  int64_t secs = local % 86400;
  // Division rounds toward zero, so times before 1970 need a correction: -1 gives day 0 and second
  // -1, which becomes day -1 and second 86399, that is 23:59:59 on the day before.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  int64_t y = 0;
  unsigned m = 1, d = 1;
  CivilFromDays(days, &y, &m, &d);
  char stamp[32];
  // The day is padded with a blank, not a zero, as this form expects. For example, second 50587 of
  // the day prints as 14:03:07.
  std::snprintf(stamp, sizeof stamp, "%s %2u %02d:%02d:%02d ", kMonths[(m - 1) % 12], d, static_cast<int>(secs / 3600),
                static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  std::string m_text = kPriority;
  m_text += stamp;
  m_text += "calvorex: ";
  m_text += line;
  return m_text;
}

// Octet counting puts the length in bytes in front, so "hello" becomes "5 hello". With line feed
// framing the message must hold no line feed itself, or the receiver would see two.
std::string FrameForStream(const std::string& message, bool lf_framing) {
  if (lf_framing) return message + "\n";
  return std::to_string(message.size()) + " " + message;
}

// The thread's sockets; a TCP connection is kept between messages.
struct SyslogSender::Connection {
  asio::io_context io;
  asio::ip::udp::socket udp{io};
  asio::ip::tcp::socket tcp{io};
};

Error SyslogSender::Make(const std::string& address, bool lf_framing, std::unique_ptr<SyslogSender>* out) {
  SyslogAddress a;
  if (Error e = ParseSyslogAddress(address, &a)) return e;
  // The constructor is private, which rules out std::make_unique here.
  out->reset(new SyslogSender(std::move(a), lf_framing));
  return {};
}

SyslogSender::SyslogSender(SyslogAddress address, bool lf_framing)
    : address_(std::move(address)), lf_framing_(lf_framing), connection_(std::make_unique<Connection>()) {
  Platform::HostName(host_name_);
  // Started last, because Run reads host_name_ without a lock and uses the queue and the
  // connection at once.
  thread_ = std::thread([this] { Run(); });
}

SyslogSender::~SyslogSender() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so that the change cannot fall between Run's check of the condition and
    // its wait, where the wake-up would be lost.
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void SyslogSender::Send(std::string line) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The lines already queued keep their place and the new one is only counted; Run reports the
    // count with the next line it takes.
    if (queue_.size() >= kQueueLimit) {
      ++dropped_;
      return;
    }
    queue_.push_back(std::move(line));
  }
  cv_.notify_one();
}

void SyslogSender::Run() {
  bool failing = false;
  std::optional<Clock::time_point> drain_until;
  for (;;) {
    std::string line;
    uint64_t dropped = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // The deadline is fixed once, when the thread first sees the stop flag, and does not move
      // with later lines.
      if (stopping_ && !drain_until) drain_until = Clock::now() + kDrainTime;
      // An empty queue here means stopping, since the wait ends for no other reason without a
      // line. Past the deadline, the lines still queued are given up.
      if (queue_.empty() || (drain_until && Clock::now() > *drain_until)) return;
      line = std::move(queue_.front());
      queue_.pop_front();
      // Takes the count and sets it back to zero in one step under the lock, so a drop is reported
      // once.
      std::swap(dropped, dropped_);
    }
    if (dropped)
      ProcessLog::Printf("audit: %llu lines for syslog dropped, the queue was full", (unsigned long long)dropped);
    // The line has left the queue by now, so a failed delivery loses it. The message carries the
    // time of sending; the audit line inside keeps its own.
    Error e = address_.kind == SyslogAddress::Kind::kUnix
                  ? Platform::SendLocalDatagram(address_.path, LocalSyslogMessage(line, NowLocal()))
                  : Deliver(SyslogMessage(line, NowLocal(), host_name_));
    if (e && !failing) ProcessLog::Print("audit: syslog delivery failed: " + e.Text());
    if (!e && failing) ProcessLog::Print("audit: syslog delivery works again");
    failing = static_cast<bool>(e);
  }
}

Error SyslogSender::Deliver(const std::string& message) {
  Connection& c = *connection_;
  const std::string where = address_.host + ":" + std::to_string(address_.port);

  if (address_.kind == SyslogAddress::Kind::kUdp) {
    // Looked up again for every datagram, so a changed host address is followed without a restart.
    ResolveResult r = ResolveHost(address_.host, Clock::now() + kStepTimeout);
    if (r.error) return Error("cannot send to udp://" + where + ": " + r.error.Text());
    asio::ip::udp::endpoint ep(r.addresses.front(), address_.port);
    boost::system::error_code ec;
    // A socket opened for IPv4 cannot send to an IPv6 address or the reverse, so a change of
    // family needs a new one.
    if (c.udp.is_open() && c.udp.local_endpoint(ec).protocol() != ep.protocol()) c.udp.close(ec);
    if (!c.udp.is_open()) c.udp.open(ep.protocol(), ec);
    if (!ec) c.udp.send_to(asio::buffer(message), ep, 0, ec);
    if (ec) {
      // The text is taken first because close overwrites ec.
      const std::string why = LowerFirst(ec.message());
      c.udp.close(ec);
      return Error("cannot send to udp://" + where + ": " + why);
    }
    return {};
  }

  const std::string framed = FrameForStream(message, lf_framing_);
  // A kept connection the receiver has dropped fails only on a later write:
  // one retry on a fresh connection.
  Error last;
  for (int attempt = 0; attempt < 2; ++attempt) {
    boost::system::error_code ec;
    if (c.tcp.is_open()) {
      // The receiver never writes: anything readable is its close (or reset).
      char byte;
      // Non-blocking, so that this test read cannot wait: would_block means the connection is open
      // and quiet, while an end of stream, an error or a byte leads to a new connection.
      c.tcp.non_blocking(true, ec);
      c.tcp.receive(asio::buffer(&byte, 1), 0, ec);
      if (ec != asio::error::would_block) c.tcp.close(ec);
    }
    if (!c.tcp.is_open()) {
      // The look-up and the connect have a step's time each.
      ResolveResult r = ResolveHost(address_.host, Clock::now() + kStepTimeout);
      // Failing to resolve or connect returns at once; only a write error leads to the second
      // attempt.
      if (r.error) return Error("cannot connect to tcp://" + where + ": " + r.error.Text());
      if (Error e = ConnectAny(c.io, c.tcp, r.addresses, address_.port, Clock::now() + kStepTimeout)) return e;
    }
    bool done = false;
    // The handler refers to ec and done of this pass, and the write to framed, so the operation
    // must not outlive them. A write that times out therefore goes through AbandonStep before the
    // return.
    asio::async_write(c.tcp, asio::buffer(framed), [&](const boost::system::error_code& e, size_t) {
      ec = e;
      done = true;
    });
    if (!RunUntil(c.io, done, Clock::now() + kStepTimeout)) {
      AbandonStep(c.io, c.tcp, done);
      return Error("cannot write to tcp://" + where + ": the receiver took nothing for " +
                   std::to_string(kStepTimeout.count()) + " s");
    }
    if (!ec) return {};
    last = Error("cannot write to tcp://" + where + ": " + LowerFirst(ec.message()));
    c.tcp.close(ec);
  }
  // Reached only when both attempts ended in a write error; the second one is reported.
  return last;
}

}  // namespace Calvorex::Audit
