#include "web/request_limits.hpp"

#include <algorithm>

namespace Calvorex::Web {

namespace {
constexpr uint32_t kMinHead = 4096;   // the first read of a TLS connection takes up to this much
constexpr size_t kFieldOverhead = 4;  // ": " and CRLF
}  // namespace

bool FieldWithinLimits(std::string_view name, std::string_view value, const RequestLimits& limits, size_t* used) {
  size_t field = std::min<size_t>(limits.field, kMaxFieldSize);
  if (name.size() > field || value.size() > field) return false;
  size_t cost = name.size() + value.size() + kFieldOverhead;
  if (*used + cost > limits.head) return false;
  *used += cost;
  return true;
}

RequestLimits Effective(RequestLimits limits) {
  limits.field = std::min<uint32_t>(limits.field, static_cast<uint32_t>(kMaxFieldSize));
  limits.head = std::max(limits.head, kMinHead);
  return limits;
}

}  // namespace Calvorex::Web
