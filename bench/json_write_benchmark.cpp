// JSON writing throughput of a record with 200 nullable fields: our record
// writer against RapidJSON's Writer emitting the same members and values.
// Prints MB/s for both and the ratio (ours / RapidJSON).
#include <benchmark/benchmark.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <string>

#include "bench/wide_record.hpp"
#include "json/record.hpp"

namespace {

using namespace Calvorex;

// Walks the fields through Describe and picks each value by the field's C++ type, so the record
// depends only on the seed and both benchmarks write identical data.
WideRecord MakeRecord(int seed) {
  WideRecord r;
  int i = 0;
  // With seed 0 fields 0, 5, 10 and so on are NULL, with seed 1 fields 4, 9, 14: the seed shifts
  // the gaps from record to record.
  auto valid = [&](int k) { return (k + seed) % 5 != 0; };  // one in five is NULL
  auto each = [&](auto& f) {
    using T = std::decay_t<decltype(f)>;
    bool v = valid(i);
    // Field 2 with seed 1 gives 2 * 7919 + 1, so "Workstation-15839 Dell Inc.".
    if constexpr (std::is_same_v<T, NullString>)
      f = {"Workstation-" + std::to_string(i * 7919 + seed) + " Dell Inc.", v};
    else if constexpr (std::is_same_v<T, NullInt64>)
      f = {int64_t(i) * 1234567 + seed, v};
    else if constexpr (std::is_same_v<T, NullBool>)
      f = {i % 2 == 0, v};
    else
      f = {TimeValue{1600000000 + i * 3600, 0, 0}, v};
    ++i;
  };
  constexpr auto d = Describe(static_cast<const WideRecord*>(nullptr));
  // The comma fold runs left to right, which makes i the field's position in Describe's order.
  d.fields.Apply([&](const auto&... fs) { (each(r.*(fs.member)), ...); });
  return r;
}

const std::vector<WideRecord>& Records() {
  // Built once, on the first call. Both benchmarks call this before their timed loop, so building
  // the records is not measured.
  static const std::vector<WideRecord> records = [] {
    std::vector<WideRecord> v;
    for (int s = 0; s < 64; ++s) v.push_back(MakeRecord(s));
    return v;
  }();
  return records;
}

void BM_Ours(benchmark::State& state) {
  const auto& recs = Records();
  std::string out;
  size_t bytes = 0;
  for (auto _ : state) {
    out.clear();
    Json::AppendJson(out, recs);
    // The sum over all iterations becomes the bytes_per_second counter that RatioReporter reads.
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

template <class W>
void RapidValue(W& w, const NullString& v) {
  v.Valid ? w.String(v.String.data(), static_cast<rapidjson::SizeType>(v.String.size())) : w.Null();
}
template <class W>
void RapidValue(W& w, const NullInt64& v) {
  v.Valid ? w.Int64(v.Int64) : w.Null();
}
template <class W>
void RapidValue(W& w, const NullBool& v) {
  v.Valid ? w.Bool(v.Bool) : w.Null();
}
template <class W>
void RapidValue(W& w, const NullTime& v) {
  if (!v.Valid) {
    w.Null();
    return;
  }
  // The time is formatted into a temporary string first, and that cost counts towards the
  // RapidJSON side.
  std::string s = FormatRfc3339(v.Time, 0);
  w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
}

void BM_RapidJson(benchmark::State& state) {
  const auto& recs = Records();
  rapidjson::StringBuffer buf;
  size_t bytes = 0;
  constexpr auto d = Describe(static_cast<const WideRecord*>(nullptr));
  for (auto _ : state) {
    buf.Clear();
    // A Writer that has closed its root array is complete, so each iteration needs a new one; the
    // buffer is reused.
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    w.StartArray();
    for (const auto& r : recs) {
      w.StartObject();
      d.fields.Apply([&](const auto&... fs) {
        ((w.Key(fs.key.data(), static_cast<rapidjson::SizeType>(fs.key.size())), RapidValue(w, r.*(fs.member))), ...);
      });
      w.EndObject();
    }
    w.EndArray();
    bytes += buf.GetSize();
    benchmark::DoNotOptimize(buf.GetString());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// Repetitions of the pair, medians compared, so a busy machine skews both alike.
BENCHMARK(BM_Ours)->MinTime(0.5)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_RapidJson)->MinTime(0.5)->Repetitions(7)->ReportAggregatesOnly(true);

// Prints the usual console table and picks the two medians out of it for the closing ratio line.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.aggregate_name != "median") continue;
      // Decimal megabytes: 850000000 bytes per second becomes 850. A run without the counter
      // counts as 0.
      double mbps = r.counters.count("bytes_per_second") ? double(r.counters.at("bytes_per_second")) / 1e6 : 0;
      if (r.benchmark_name().find("Ours") != std::string::npos)
        ours_ = mbps;
      else
        rapid_ = mbps;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // Stays 0 when the RapidJSON benchmark was filtered out; then no ratio is printed, which also
    // avoids dividing by zero.
    if (rapid_ > 0)
      std::printf("json write (medians): ours %.0f MB/s, RapidJSON Writer %.0f MB/s, ratio %.2fx\n", ours_, rapid_,
                  ours_ / rapid_);
  }

 private:
  double ours_ = 0, rapid_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
