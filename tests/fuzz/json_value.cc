// The preview JSON reader on any bytes. Property: what it reads, written back as compact JSON,
// reads again to the same text.
#include "preview/json_value.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  preview::JsonReader reader(input);
  for (int i = 0; i < 4; ++i) {
    preview::JsonValue value;
    auto more = reader.Next(&value);
    if (!more.ok() || !*more) break;
    std::string text = preview::CompactJson(value);
    preview::JsonReader again(text);
    preview::JsonValue copy;
    auto reread = again.Next(&copy);
    if (!reread.ok() || !*reread || preview::CompactJson(copy) != text) __builtin_trap();
    preview::JsonValue none;
    auto end = again.Next(&none);
    if (!end.ok() || *end) __builtin_trap();
  }
  return 0;
}
