/*
 * Checks a configuration file before the agent is started with it and prints the findings.
 * CheckConfig reads and decodes the file, then passes the decoded settings through a series of
 * checks that append to one shared list of results. Only an unreadable or undecodable file ends
 * the run early; otherwise a failed check does not stop the later ones, so one run shows the
 * problems together. CheckConfigFile prints that list and turns it into a pass or fail. The checks
 * touch the real machine: they bind ports, open files and create a probe file in folders.
 */
#include "cmd/check_config.hpp"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>

#include "calvorex/appl_log.hpp"
#include "calvorex/config.hpp"
#include "calvorexLS/odbc_drivers.hpp"
#include "calvorexLS/query_catalogue.hpp"
#include "calvorexRC/session_guard.hpp"
#include "platform/limits.hpp"
#include "platform/paths.hpp"
#include "platform/programs.hpp"

namespace Calvorex {
namespace {

using Status = CheckResult::Status;

std::string Lower(std::string s) {
  // The cast to unsigned char matters: tolower is undefined for negative values, which bytes above
  // 127 have where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Counts the single-character insertions, deletions and replacements that turn a into b, keeping
// one row of the usual table. When round i starts, row[j] holds the distance from the first i - 1
// characters of a to the first j of b. For example, "crt" and "cert" are 1 apart.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // Saved before it is overwritten, because the old row[j] is the diagonal neighbour of the
      // next column.
      size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Takes the names from the description of ConfigStruct itself, so a field added there is known
// here without a second list to maintain.
std::vector<std::string> ConfigKeys() {
  std::vector<std::string> keys;
  for (std::string_view k : Json::kRecordDesc<ConfigStruct>.fields.Keys()) keys.emplace_back(k);
  return keys;
}

// Collects the findings in the order the checks run, which is also the order in which they are
// printed.
class Checks {
 public:
  void Ok(const std::string& check, const std::string& text) { results.push_back({Status::kOk, check, text}); }
  void Warn(const std::string& check, const std::string& text) { results.push_back({Status::kWarning, check, text}); }
  void Fail(const std::string& check, const std::string& text) { results.push_back({Status::kFailed, check, text}); }
  std::vector<CheckResult> results;
};

// ---- keys ----

void CheckKeys(const std::set<std::string>& present, Checks& c) {
  std::vector<std::string> known = ConfigKeys();
  bool any = false;
  for (const std::string& key : present) {
    // Only the file's key is lowered, so the match relies on the described keys being lower case.
    if (std::find(known.begin(), known.end(), Lower(key)) != known.end()) continue;
    std::string likely = LikelyKey(key);
    c.Fail("keys", "unknown key \"" + key + "\"" + (likely.empty() ? "" : " (did you mean \"" + likely + "\"?)"));
    any = true;
  }
  if (!any) c.Ok("keys", "every key is known");
}

// Tells a setting that is absent from one that is present but empty. The decoded value is empty in
// both cases, so the lowered key names from the file decide the wording.
void CheckRequired(const ConfigStruct& cfg, const std::set<std::string>& present_lower, Checks& c) {
  struct Required {
    const char* key;
    // Refers into cfg without copying, so the table must not outlive it.
    const std::string& value;
  };
  std::vector<Required> required = {
      {"apiversion", cfg.ApiVersion},
      {"appl_listen_port", cfg.ApplListenPort},
      {"mngr_listen_port", cfg.MngrListenPort},
      {"cert", cfg.Cert},
      {"key", cfg.Key},
      {"client_ca", cfg.ClientCa},
      {"mngr_user", cfg.MngrUser},
      {"mngr_password", cfg.MngrPassword},
      {"query_file", cfg.QueryFile},
      {"cx_json_file", cfg.CxJsonFile},
  };
  // The inventory database: a whole connection string, or the server and
  // database the agent builds one from.
  if (cfg.LsConnectionString.empty()) {
    // Asked for only without a connection string; with one, neither setting is required.
    required.push_back({"ls_server", cfg.LsServer});
    required.push_back({"ls_dbname", cfg.LsDBName});
  }
  bool any = false;
  for (const auto& r : required) {
    if (!r.value.empty()) continue;
    bool there = present_lower.count(r.key) != 0;
    c.Fail("required", std::string(r.key) + (there ? " is empty" : " is missing"));
    any = true;
  }
  if (!any) c.Ok("required", "every required setting is present");
}

// ---- ports ----

// Binds the port as the agent's listener does (every interface, IPv6 with
// IPv4 mapped, IPv4 alone without IPv6) and lets it go at once.
Error PortFree(uint16_t port) {
  namespace net = boost::asio;
  using tcp = net::ip::tcp;
  // From here on a step runs only while ec is clear, so the error returned is the first one met.
  net::io_context io;
  tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  tcp::endpoint ep(tcp::v6(), port);
  acceptor.open(tcp::v6(), ec);
  // Has to be set before the bind, which fixes whether the socket takes IPv4 as well.
  if (!ec) acceptor.set_option(net::ip::v6_only(false), ec);
  if (ec) {
    acceptor.close(ec);
    // Drops the error of the IPv6 attempt; otherwise the IPv4 steps below would be skipped or
    // blamed for it.
    ec = {};
    ep = tcp::endpoint(tcp::v4(), port);
    acceptor.open(tcp::v4(), ec);
  }
  // Follows the platform's listener setting, so that the trial bind is judged under the same
  // address reuse rule.
  if (!ec && Platform::ListenerReusesAddress()) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(1, ec);
  if (ec) return Error(Lower(ec.message()));
  return {};
}

bool ParsePort(const std::string& text, uint16_t& port) {
  // The digit test keeps out signs and spaces, and the length limit keeps stoul from throwing on a
  // huge number. "99999" passes here and fails the range test below. On failure port is left as it
  // was.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  unsigned long value = std::stoul(text);
  if (value < 1 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

void CheckPorts(const ConfigStruct& cfg, Checks& c) {
  struct Listener {
    const char* key;
    const std::string& value;
  } listeners[] = {{"appl_listen_port", cfg.ApplListenPort}, {"mngr_listen_port", cfg.MngrListenPort}};
  // Holds numbers rather than text, so "8443" and "08443" count as the same port. PortFree alone
  // could not see such a clash, as it releases the first port before trying the second.
  std::set<uint16_t> seen;
  for (const auto& l : listeners) {
    if (l.value.empty()) continue;  // reported as required
    uint16_t port = 0;
    if (!ParsePort(l.value, port)) {
      c.Fail("ports", std::string(l.key) + " \"" + l.value + "\" is not a port number from 1 to 65535");
    } else if (!seen.insert(port).second) {
      c.Fail("ports", std::string(l.key) + " " + l.value + " is the other server's port too");
    } else if (Error e = PortFree(port)) {
      c.Fail("ports", std::string(l.key) + " " + l.value + " cannot be listened on: " + e.Text());
    } else {
      c.Ok("ports", std::string(l.key) + " " + l.value + " is free");
    }
  }
  struct Number {
    const char* key;
    int64_t value;
  } numbers[] = {{"first_nat_port", cfg.FirstNatPort}, {"vnc_tavix_port", cfg.VncTavixPort}};
  for (const auto& n : numbers) {
    // Zero is accepted here, unlike for the listening ports, and a good value adds no line to the
    // results.
    if (n.value < 0 || n.value > 65535)
      c.Fail("ports", std::string(n.key) + " " + std::to_string(n.value) + " is not a port number (0 to 65535)");
  }
}

// ---- limits ----

// The start refuses these values with the same errors (StartProject,
// ConfigureSessionGuard).
void CheckLimits(const ConfigStruct& cfg, Checks& c) {
  // These two report failures only; values in range leave no trace in the results.
  if (Error e = CheckHttpSettings(cfg)) c.Fail("http", e.Text());
  if (Error e = CheckSessionGuardSettings(cfg)) c.Fail("guardrails", e.Text());
}

// ---- TLS ----

struct BioFree {
  // This deleter and the two below let unique_ptr release OpenSSL objects through the library's
  // own functions on every way out of a check.
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Returns the oldest error in the thread's queue and empties the rest, so that a later check does
// not report an error left over from this one.
std::string OpenSslError() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "no PEM data found";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// Reads a PEM file whole; an error text when it cannot be read.
Error ReadPem(const std::string& path, std::string& text) { return ReadWholeFile(path, text); }

// Reads certificates in file order until none is returned, so the front of the result is the first
// one in the file. An empty result means that no certificate could be read.
std::vector<X509Ptr> Certificates(const std::string& pem) {
  std::vector<X509Ptr> certs;
  // The BIO reads straight from pem's memory without copying it, so pem must stay alive and
  // unchanged until the loop is done.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  while (X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) certs.emplace_back(x);
  ERR_clear_error();  // the end of the file reads as an error
  return certs;
}

// Prefers the common name and falls back to the whole subject, so that a certificate without a
// common name can still be told apart in the messages.
std::string SubjectName(X509* cert) {
  char buf[256] = {0};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, buf, sizeof buf);
  if (buf[0] != '\0') return std::string("CN=") + buf;
  BIO* mem = BIO_new(BIO_s_mem());
  X509_NAME_print_ex(mem, X509_get_subject_name(cert), 0, XN_FLAG_RFC2253);
  char* data = nullptr;
  long len = BIO_get_mem_data(mem, &data);
  // The BIO's data has no terminating zero and belongs to the BIO, so it is copied by length
  // before the BIO is freed.
  std::string text(data, static_cast<size_t>(len));
  BIO_free(mem);
  return text.empty() ? "(no subject)" : text;
}

void CheckValidity(const std::string& key, X509* cert, Checks& c) {
  std::string who = key + " " + SubjectName(cert);
  int days = 0, seconds = 0;
  // A positive result means that the start date lies in the future.
  if (X509_cmp_current_time(X509_get0_notBefore(cert)) > 0) {
    c.Fail("tls", who + " is not valid yet");
    return;
  }
  // A null start time stands for now, so days and seconds count from now to the expiry and turn
  // negative once it has passed.
  if (!ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notAfter(cert))) {
    c.Fail("tls", who + ": its expiry date cannot be read");
    return;
  }
  // Both parts are needed, because days is 0 for the last day before expiry and for the first day
  // after it. Five hours past expiry gives days 0 and seconds -18000, which reads as "expired 0
  // days ago".
  if (days < 0 || (days == 0 && seconds <= 0)) {
    c.Fail("tls", who + " expired " + std::to_string(-days) + " days ago");
  } else if (days < kCertificateWarningDays) {
    c.Warn("tls", who + " expires in " + std::to_string(days) + " days");
  } else {
    c.Ok("tls", who + ": " + std::to_string(days) + " days until expiry");
  }
}

// Loads the certificate chain, key and client CAs separately, then compares what could be loaded.
// Empty paths are passed over, as CheckRequired has reported them. A file that fails leaves its
// variable empty, which makes the later steps skip it instead of failing a second time.
void CheckTls(const ConfigStruct& cfg, Checks& c) {
  std::string cert_pem, key_pem, ca_pem;
  std::vector<X509Ptr> chain, cas;
  std::unique_ptr<EVP_PKEY, KeyFree> key;
  if (!cfg.Cert.empty()) {
    if (Error e = ReadPem(cfg.Cert, cert_pem)) {
      c.Fail("tls", "cert: " + e.Text());
    } else if ((chain = Certificates(cert_pem)).empty()) {
      c.Fail("tls", "cert " + cfg.Cert + " holds no PEM certificate");
    }
  }
  if (!cfg.Key.empty()) {
    if (Error e = ReadPem(cfg.Key, key_pem)) {
      c.Fail("tls", "key: " + e.Text());
    } else {
      std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())));
      key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
      if (!key) c.Fail("tls", "key " + cfg.Key + " holds no unencrypted PEM private key (" + OpenSslError() + ")");
    }
  }
  if (!cfg.ClientCa.empty()) {
    if (Error e = ReadPem(cfg.ClientCa, ca_pem)) {
      c.Fail("tls", "client_ca: " + e.Text());
    } else if ((cas = Certificates(ca_pem)).empty()) {
      c.Fail("tls", "client_ca " + cfg.ClientCa + " holds no PEM certificate");
    }
  }
  // Without both halves there is nothing to compare, and the missing one has its own message
  // already.
  if (!chain.empty() && key) {
    // Compares with the first certificate in the file, so the agent's own certificate has to stand
    // before its issuers.
    if (X509_check_private_key(chain.front().get(), key.get()) == 1) {
      c.Ok("tls", "key matches the certificate");
    } else {
      // A mismatch leaves an error in OpenSSL's queue, which OpenSslError would otherwise pick up
      // later.
      ERR_clear_error();
      c.Fail("tls", "key " + cfg.Key + " does not match the certificate " + cfg.Cert);
    }
  }
  // Covers the whole chain: an expired intermediate certificate is a failure just as an expired
  // server certificate is.
  for (const auto& x : chain) CheckValidity("cert", x.get(), c);
  for (const auto& x : cas) CheckValidity("client_ca", x.get(), c);
}

// ---- catalogue, programs, driver, folders ----

void CheckCatalogue(const ConfigStruct& cfg, Checks& c) {
  if (cfg.QueryFile.empty()) return;  // reported as required
  std::string text;
  if (Error e = ReadWholeFile(cfg.QueryFile, text)) {
    c.Fail("catalogue", e.Text());
    return;
  }
  std::vector<QueryStruct> entries;
  if (auto je = Json::FromJson(text, entries)) {
    c.Fail("catalogue", cfg.QueryFile + ": " + je.Text());
    return;
  }
  std::set<std::string> keys;
  for (const auto& e : entries) {
    // An entry with an empty query counts as missing, since its key alone would give a route
    // nothing to run.
    if (!e.Value.empty()) keys.insert(e.Key);
  }
  std::string missing;
  // Gathers the missing keys into one message, so that the catalogue can be completed in one go.
  for (const std::string& k : CatalogueKeysInUse()) {
    if (!keys.count(k)) missing += (missing.empty() ? "" : ", ") + k;
  }
  if (!missing.empty()) {
    c.Fail("catalogue", cfg.QueryFile + " lacks " + missing);
  } else {
    c.Ok("catalogue", cfg.QueryFile + ": " + std::to_string(entries.size()) + " entries, every key the routes use");
  }
}

void CheckDriver(const ConfigStruct& cfg, Checks& c) {
  // A connection string takes precedence: ls_driver is not looked at when one is set.
  std::string driver = cfg.LsConnectionString.empty() ? cfg.LsDriver : DriverOfConnectionString(cfg.LsConnectionString);
  if (driver.empty()) {
    c.Ok("odbc", "the connection string names no driver (a data source name); not checked");
    return;
  }
  // A slash or backslash marks the driver as a path to a library, which is looked for on disk; a
  // plain name is looked up among the registered drivers instead.
  if (driver.find_first_of("/\\") != std::string::npos) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(driver, ec))
      c.Ok("odbc", "driver library " + driver + " exists");
    else
      c.Fail("odbc", "driver library " + driver + " does not exist");
    return;
  }
  std::vector<std::string> names;
  if (Error e = RegisteredOdbcDrivers(names)) {
    c.Fail("odbc", e.Text());
    return;
  }
  for (const auto& n : names) {
    // Compared without regard to case, so "sqlite3" finds a driver registered as "SQLite3".
    if (Lower(n) == Lower(driver)) {
      c.Ok("odbc", "driver \"" + driver + "\" is registered");
      return;
    }
  }
  std::string known;
  for (const auto& n : names) known += (known.empty() ? "" : ", ") + n;
  c.Fail("odbc", "driver \"" + driver + "\" is not registered (registered: " + (known.empty() ? "none" : known) + ")");
}

void CheckPrograms(const ConfigStruct& cfg, Checks& c) {
  if (auto found = Platform::FindProgram(cfg.PathPowershell)) {
    c.Ok("programs", "PowerShell host " + *found);
  } else {
    c.Fail("programs", "PowerShell host \"" + cfg.PathPowershell + "\" not found (path_powershell)");
  }
  // Joined without a separator, so CxBinDir must end in one by the time it gets here.
  std::string runas = cfg.CxBinDir + "cpau.exe";
  std::error_code ec;
  // With the error_code form a path that cannot be examined counts as not found instead of
  // throwing.
  if (std::filesystem::is_regular_file(runas, ec)) {
    c.Ok("programs", "run-as tool " + runas);
  } else {
    c.Fail("programs", "run-as tool " + runas + " not found (cx_bin_dir)");
  }
}

// Creates and removes a file of its own in folder.
Error FolderWritable(const std::filesystem::path& folder) {
  // Really creates a file, because permission bits alone do not show a read-only mount or a full
  // disk quota. A file already bearing the probe's name would be emptied and removed.
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return Error("not a folder");
  std::filesystem::path probe = folder / ".calvorex-check-config";
  std::FILE* f = std::fopen(probe.string().c_str(), "wb");
  if (f == nullptr) return Error("cannot create a file there");
  std::fclose(f);
  // The result of the removal is ignored: the folder has already proved writable.
  std::filesystem::remove(probe, ec);
  return {};
}

void CheckFolders(const ConfigStruct& cfg, Checks& c) {
  // The log path is a constant, so this folder is checked whatever the configuration says.
  std::filesystem::path log = std::filesystem::path(kLogFilePath).parent_path();
  if (Error e = FolderWritable(log))
    c.Fail("folders", "log folder " + log.string() + ": " + e.Text());
  else
    c.Ok("folders", "log folder " + log.string() + " is writable");
  if (cfg.CxJsonFile.empty()) return;  // reported as required
  std::filesystem::path state = std::filesystem::path(cfg.CxJsonFile).parent_path();
  // A bare file name such as "state.json" has no parent path and means the current folder.
  if (state.empty()) state = ".";
  if (Error e = FolderWritable(state))
    c.Fail("folders", "state folder " + state.string() + " (cx_json_file): " + e.Text());
  else
    c.Ok("folders", "state folder " + state.string() + " is writable");
}

}  // namespace

// The keys that CheckCatalogue demands. A key that a route begins to use has to be added here too,
// or a catalogue without it passes the check. The list is built on the first call and lives until
// the process ends, so callers may keep the reference.
const std::vector<std::string>& CatalogueKeysInUse() {
  static const std::vector<std::string> keys = {
      // the full asset record and its sub-records
      "LSAssetFullId", "LSAssetFullName", "LSAssetFullIdSccm", "LSAssetFullNameSccm", "ScanBySccm",
      "LSAssetRegistryData", "LSLinuxEnclosure", "LSMacHwOverview", "LsLocalAdmin", "LSAssetHardDisk",
      "LSAssetHardDiskLinux", "LSAssetNetworkAdapter", "LSAssetNetworkAdapterLinux", "LSAssetMsServices",
      "LSAssetSoftware", "LSAssetQuickFixEngineering",
      // the asset lists
      "LSAllAssetFull", "Sccm", "LSAllAssetID", "LSAllAssetIDSccm",
      // users
      "LSUserSmall", "LSUserFull", "LSUserLogon",
      // reports
      "LSSameSerialNumber", "LSVerifyAntivirus", "LsSpeedTest", "LsSpeedTestAssetID", "LsSpeedTestValue",
      "LsSoftwareAllInfo",
      // scan statistics
      "TotAssetActive", "TotAssetError", "TotOnlySCCMAsset", "TotAssetScan"};
  return keys;
}

// Suggests the known key nearest to a mistyped one, or returns an empty string when none is near
// enough. On a tie the earlier key in ConfigKeys order stays.
std::string LikelyKey(const std::string& unknown) {
  std::string best;
  // With the strict comparison below, 3 admits at most two edits: "quer_fil" still leads to
  // "query_file", which needs two insertions.
  size_t best_distance = 3;
  for (const std::string& key : ConfigKeys()) {
    size_t d = EditDistance(Lower(unknown), key);
    if (d < best_distance) {
      best_distance = d;
      best = key;
    }
  }
  return best;
}

// Runs the checks and returns their findings without printing anything. The order of the calls
// matters around ApplyPlatformDefaults, which may change cfg.
std::vector<CheckResult> CheckConfig(const std::string& file) {
  Checks c;
  std::string text;
  if (Error e = ReadWholeFile(file, text)) {
    c.Fail("file", e.Text());
    return c.results;
  }
  ConfigStruct cfg;
  if (auto je = Json::FromJson(text, cfg)) {
    c.Fail("file", file + " does not decode: " + je.Text());
    return c.results;
  }
  c.Ok("file", file + " decodes");

  // The file is parsed a second time for its key names, because the decoded record shows neither
  // unknown keys nor whether an empty setting was written at all. The original spelling serves the
  // messages about unknown keys, the lowered one the lookup in CheckRequired.
  std::set<std::string> present, present_lower;
  rapidjson::Document doc;
  doc.Parse(text.data(), text.size());
  if (!doc.HasParseError() && doc.IsObject()) {
    // Member iterators, not GetObject(): windows.h makes that name a macro.
    for (auto m = doc.MemberBegin(); m != doc.MemberEnd(); ++m) {
      present.insert(m->name.GetString());
      present_lower.insert(Lower(m->name.GetString()));
    }
  }
  // These two checks come before ApplyPlatformDefaults so that they judge what the file says; the
  // checks after it see the settings as adjusted there.
  CheckRequired(cfg, present_lower, c);
  CheckKeys(present, c);
  ApplyPlatformDefaults(cfg);
  CheckPorts(cfg, c);
  CheckLimits(cfg, c);
  CheckTls(cfg, c);
  CheckCatalogue(cfg, c);
  CheckDriver(cfg, c);
  CheckPrograms(cfg, c);
  CheckFolders(cfg, c);
  return c.results;
}

bool CheckConfigFile(const std::string& file, std::ostream& out) {
  int failed = 0, warned = 0;
  for (const auto& r : CheckConfig(file)) {
    const char* mark = r.status == Status::kOk ? "ok  " : r.status == Status::kWarning ? "WARN" : "FAIL";
    out << mark << " " << r.check << ": " << r.text << "\n";
    // The comparison adds 1 when true and 0 when false.
    failed += r.status == Status::kFailed;
    warned += r.status == Status::kWarning;
  }
  if (failed) {
    out << failed << (failed == 1 ? " check" : " checks") << " failed\n";
  } else {
    out << "configuration ok"
        << (warned ? " (" + std::to_string(warned) + (warned == 1 ? " warning)" : " warnings)") : "") << "\n";
  }
  out.flush();
  // Warnings are counted in the closing line but do not make the result false.
  return failed == 0;
}

}  // namespace Calvorex
