#include "calvorex/audit.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "calvorex/appl_log.hpp"
#include "calvorex/audit_syslog.hpp"
#include "calvorex/secrets.hpp"
#include "json/writer.hpp"
#include "platform/log_file.hpp"

namespace Calvorex::Audit {
namespace {

std::string Hex(const unsigned char* data, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
  }
  return out;
}

ClientId ParseCertificate(const std::string& pem);

struct Trail {
  std::mutex mutex;  // guards every member
  Settings settings;
  std::FILE* file = nullptr;
  std::unique_ptr<SyslogSender> syslog;
};

Trail& TheTrail() {
  static Trail trail;
  return trail;
}

void CloseLocked(Trail& t) {
  if (t.file) std::fclose(t.file);
  t.file = nullptr;
  t.syslog.reset();
  t.settings = {};
}

}  // namespace

ClientId IdentifyCertificate(const std::string& pem) {
  // Parsing and hashing a certificate costs some 200 us (most of it in
  // OpenSSL's decoder lookups), and the portal presents the same one or two
  // certificates on every request: the last few identities are kept.
  constexpr size_t kKept = 16;
  static std::mutex mutex;
  static std::vector<std::pair<std::string, ClientId>> kept;
  static size_t next = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [text, known] : kept) {
      if (text == pem) return known;
    }
  }
  ClientId id = ParseCertificate(pem);
  std::lock_guard<std::mutex> lock(mutex);
  if (kept.size() < kKept) {
    kept.emplace_back(pem, id);
  } else {
    kept[next] = {pem, id};
    next = (next + 1) % kKept;
  }
  return id;
}

namespace {

ClientId ParseCertificate(const std::string& pem) {
  ClientId id;
  if (pem.empty()) return id;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return id;
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
  if (!cert) {
    ERR_clear_error();  // not this thread's next TLS call's concern
    return id;
  }
  char cn[256] = {};
  if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, cn, sizeof cn) > 0) {
    id.common_name = cn;
  }
  if (BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr)) {
    std::vector<unsigned char> bytes(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, bytes.data());
    id.serial = bytes.empty() ? "00" : Hex(bytes.data(), bytes.size());
    BN_free(bn);
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  if (X509_digest(cert.get(), EVP_sha256(), md, &md_len) == 1) id.sha256 = Hex(md, md_len);
  return id;
}

}  // namespace

std::string FormatLine(const Entry& e, const TimeValue& now) {
  std::string out;
  Json::Writer w(out);
  w.BeginObject();
  w.Key("time");
  w.String(FormatRfc3339(now, 3));
  w.Key("event");
  w.String(e.event);
  if (!e.request_id.empty()) {
    w.Key("request_id");
    w.String(e.request_id);
  }
  if (!e.client.common_name.empty() || !e.client.sha256.empty()) {
    w.Key("client_cn");
    w.String(e.client.common_name);
    w.Key("client_serial");
    w.String(e.client.serial);
    w.Key("client_sha256");
    w.String(e.client.sha256);
  }
  if (!e.peer.empty()) {
    w.Key("peer");
    w.String(e.peer);
  }
  if (!e.route.empty()) {
    w.Key("route");
    w.String(e.route);
  }
  w.Key("params");
  w.BeginObject();
  for (const auto& [k, v] : e.params) {
    w.Key(k);
    w.String(v);
  }
  w.EndObject();
  if (e.status != 0) {
    w.Key("status");
    w.Int(e.status);
  }
  w.Key("duration_ms");
  w.Int(e.duration_ms);
  if (e.local_port != 0) {
    w.Key("local_port");
    w.Int(e.local_port);
  }
  if (!e.target.empty()) {
    w.Key("target");
    w.String(e.target);
  }
  if (!e.reason.empty()) {
    w.Key("reason");
    w.String(e.reason);
  }
  w.EndObject();
  out.push_back('\n');
  return out;
}

Error Open(const Settings& settings) {
  std::FILE* file = nullptr;
  if (!settings.file.empty()) {
    std::string why;
    file = Platform::OpenAppendShared(settings.file, &why);
    if (!file) return Error("audit_file: " + why);
  }
  std::unique_ptr<SyslogSender> syslog;
  if (!settings.syslog.empty()) {
    if (Error e = SyslogSender::Make(settings.syslog, settings.syslog_lf_framing, &syslog)) {
      if (file) std::fclose(file);
      return Error("audit_syslog: " + e.Text());
    }
  }
  Trail& t = TheTrail();
  std::lock_guard<std::mutex> lock(t.mutex);
  CloseLocked(t);
  t.settings = settings;
  t.file = file;
  t.syslog = std::move(syslog);
  return {};
}

bool Enabled() {
  Trail& t = TheTrail();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.file || t.syslog;
}

void Record(const Entry& entry) {
  std::vector<std::string> secrets = ScopedSecrets();
  secrets.insert(secrets.end(), entry.secrets.begin(), entry.secrets.end());
  Trail& t = TheTrail();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (!t.file && !t.syslog) return;
  secrets.insert(secrets.end(), t.settings.secrets.begin(), t.settings.secrets.end());
  // Values are masked, not the line: member names and the route pattern are
  // ours, and a short secret must not mangle them.
  Entry masked = entry;
  for (std::string* v :
       {&masked.request_id, &masked.client.common_name, &masked.peer, &masked.target, &masked.reason, &masked.event}) {
    *v = MaskSecrets(std::move(*v), secrets);
  }
  for (auto& [name, value] : masked.params) value = MaskSecrets(std::move(value), secrets);
  std::string line = FormatLine(masked, NowLocal());
  if (t.file) {
    if (!Platform::WriteLine(t.file, line))
      ProcessLog::Print("audit: a line could not be written to " + t.settings.file);
  }
  if (t.syslog) {
    line.pop_back();  // the receiver frames messages itself
    t.syslog->Send(std::move(line));
  }
}

void Reopen() {
  Trail& t = TheTrail();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (t.settings.file.empty()) return;
  std::string why;
  std::FILE* file = Platform::OpenAppendShared(t.settings.file, &why);
  if (!file) {
    // Lines go on to the old handle rather than nowhere.
    ProcessLog::Print("audit: reopen failed, " + why);
    return;
  }
  if (t.file) std::fclose(t.file);
  t.file = file;
}

void Close() {
  Trail& t = TheTrail();
  std::lock_guard<std::mutex> lock(t.mutex);
  CloseLocked(t);
}

}  // namespace Calvorex::Audit
