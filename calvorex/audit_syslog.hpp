// Delivery of audit lines to a syslog receiver (facility authpriv, severity
// notice): RFC 5424 messages (message id "audit") as datagrams over UDP, or a stream over TCP framed by octet counting
// (RFC 6587) or by a line feed, or the local form as datagrams to a local
// socket. Lines are queued and sent by a thread of
// the sender's own, so that a slow or absent receiver never holds a
// request; the queue is bounded and a full queue drops the new line.
// Delivery failures are reported on the process log, once per run of
// failures. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "calvorex/error.hpp"
#include "json/time_value.hpp"

namespace Calvorex::Audit {

struct SyslogAddress {
  enum class Kind { kUnix, kUdp, kTcp } kind = Kind::kUdp;
  std::string path;  // kUnix
  std::string host;  // kUdp, kTcp (without brackets)
  uint16_t port = 0;
};

// "unix:/dev/log", "udp://host:port", "tcp://host:port" (an IPv6 host in
// brackets). The error says what is wrong with text.
Error ParseSyslogAddress(std::string_view text, SyslogAddress* out);

// The RFC 5424 message of one line (UDP and TCP).
std::string SyslogMessage(std::string_view line, const TimeValue& now, std::string_view host);

// The message of one line for the local socket, in the form every local
// syslog daemon parses there ("<85>Dec  8 14:03:07 calvorex: line", local
// time): the daemons' local-socket parsers do not take RFC 5424.
std::string LocalSyslogMessage(std::string_view line, const TimeValue& now);

// The message as written to a TCP stream.
std::string FrameForStream(const std::string& message, bool lf_framing);

class SyslogSender {
 public:
  // Starts the sender for address; nothing is sent or connected yet.
  static Error Make(const std::string& address, bool lf_framing, std::unique_ptr<SyslogSender>* out);
  // Delivers what is queued for at most about a second (each step of a
  // delivery is bounded by two seconds), then stops the thread.
  ~SyslogSender();
  SyslogSender(const SyslogSender&) = delete;
  SyslogSender& operator=(const SyslogSender&) = delete;

  // Queues one line (without its line feed).
  void Send(std::string line);

 private:
  struct Connection;
  SyslogSender(SyslogAddress address, bool lf_framing);
  void Run();
  Error Deliver(const std::string& message);

  const SyslogAddress address_;
  const bool lf_framing_;
  std::string host_name_;
  std::unique_ptr<Connection> connection_;  // used by the thread only
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  bool stopping_ = false;
  uint64_t dropped_ = 0;  // lines lost since the last report
  std::thread thread_;
};

}  // namespace Calvorex::Audit
