// libFuzzer target: the forwarding session state file as the start-up load
// decodes it. What decodes must encode to a file that decodes to the same
// table and encodes to the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "calvorex/nat_sessions.hpp"
#include "fuzz/fuzz_support.hpp"

using Calvorex::InfoNatStruct;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<InfoNatStruct> sessions;
  if (Calvorex::Error e = Calvorex::DecodeNatFile(text, sessions)) {
    FUZZ_CHECK(sessions.empty());  // a bad file leaves the table as it was
    return 0;
  }
  // Invalid UTF-8 in a text becomes U+FFFD when written; from the written
  // file on, the table is stable.
  std::string file = Calvorex::EncodeNatFile(sessions);
  std::vector<InfoNatStruct> back;
  FUZZ_CHECK(!Calvorex::DecodeNatFile(file, back));
  FUZZ_CHECK(back.size() == sessions.size());
  for (size_t i = 0; i < back.size(); ++i) {
    FUZZ_CHECK(back[i].StartRC == sessions[i].StartRC);
    FUZZ_CHECK(back[i].ItemPort == sessions[i].ItemPort && back[i].BindPort == sessions[i].BindPort);
  }
  std::string again = Calvorex::EncodeNatFile(back);
  std::vector<InfoNatStruct> third;
  FUZZ_CHECK(!Calvorex::DecodeNatFile(again, third));
  FUZZ_CHECK(third == back && Calvorex::EncodeNatFile(third) == again);
  return 0;
}
