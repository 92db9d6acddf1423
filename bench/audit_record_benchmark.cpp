// The audit step of one audited request on its own: the route wrapper
// around a handler that does nothing, with the trail writing to a file
// against the same wrapper with no trail open (the anchor). The difference
// is what auditing adds to an account action (certificate identity, masking,
// one line written). Prints both medians and the difference.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "calvorex/audit.hpp"
#include "cmd/audited_routes.hpp"

namespace {

using namespace Calvorex;

std::string SelfSignedPem() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), &EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), &X509_free);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 0x5eed);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 3600);
  X509_NAME* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("portal-01"), -1, -1, 0);
  X509_set_issuer_name(x.get(), name);
  X509_set_pubkey(x.get(), key.get());
  X509_sign(x.get(), key.get(), EVP_sha256());
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_X509(bio.get(), x.get());
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

Web::Request UnlockRequest() {
  // Made once per process, before the timed loop, so key generation is not measured and both
  // benchmarks present the same certificate text.
  static const auto pem = std::make_shared<const std::string>(SelfSignedPem());
  Web::Request req;
  req.method = "POST";
  req.path = "/api/v1/ad/user/asmith/unlock";
  req.params = {{"sam", "asmith"}};
  req.headers = {{"Content-Type", "application/json"}};
  // The raw string keeps both backslashes, and JSON reads the pair as one, so the account in the
  // body is CORP\admin.
  req.body = R"({"adserver":"dc01","aduser":"CORP\\admin","adpassword":"Demo-Pa55word","new_password":"N3w-pw"})";
  req.peer_certificate_pem = pem;
  req.peer_common_name = "portal-01";
  req.remote_address = "127.0.0.1:50000";
  req.request_id = "0b3f6a2c-0000-4000-8000-000000000000";
  return req;
}

// Opening the trail, building the request and closing lie outside the timed loop. The library may
// call this several times for one benchmark, so each call picks a random file name and removes
// that file at the end.
void Run(benchmark::State& state, bool audited) {
  const auto file = std::filesystem::temp_directory_path() / ("audit-bench-" + std::to_string(std::random_device{}()));
  if (audited) Audit::Open({file.string(), "", false, {"Mngr-Pa55"}});
  Web::Handler h = Audited("POST /api/v1/ad/user/:sam/unlock", [](const Web::Request&) {
    return Web::Response{200, "text/plain", "ok"};
  });
  const Web::Request req = UnlockRequest();
  for (auto _ : state) benchmark::DoNotOptimize(h(req));
  // Closing comes first so that the trail is finished with the file before it is removed. In the
  // unaudited case this function opened no trail, and remove simply returns false for a path that
  // does not exist.
  Audit::Close();
  std::filesystem::remove(file);
}

void BM_Unaudited(benchmark::State& state) { Run(state, false); }
void BM_Audited(benchmark::State& state) { Run(state, true); }
// The median of seven repetitions is hardly moved by one slow run. Only aggregates are reported,
// and DifferenceReporter picks the median out of them.
BENCHMARK(BM_Unaudited)->MinTime(0.5)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_Audited)->MinTime(0.5)->Repetitions(7)->ReportAggregatesOnly(true);

class DifferenceReporter : public benchmark::ConsoleReporter {
 public:
  // Run in this signature is the reporter's nested type, which hides the function of the same name
  // above. The medians are kept in the members because the two benchmarks are reported in separate
  // calls.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.aggregate_name != "median") continue;
      // The time comes in the benchmark's unit, nanoseconds by default, so 45000 becomes 45 us.
      // The name then decides which member receives it.
      const double us = r.GetAdjustedRealTime() / 1e3;  // ns -> us
      (r.benchmark_name().find("Unaudited") != std::string::npos ? plain_ : audited_) = us;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("audit step (medians): audited %.1f us, unaudited %.3f us, added %.1f us per request\n", audited_,
                plain_, audited_ - plain_);
  }

 private:
  // In microseconds; a benchmark left out by a command-line filter leaves its value at 0.
  double plain_ = 0, audited_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  DifferenceReporter reporter;
  // The library borrows the reporter by pointer, so it must live until the run ends, when Finalize
  // prints the difference.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
