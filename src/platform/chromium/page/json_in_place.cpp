#include "platform/chromium/page/json_in_place.h"

#include <utility>
#include <vector>

#include <QUtf8StringView>

#include <rapidjson/reader.h>

#include "platform/chromium/overwrite.h"

namespace plexo::chromium {
namespace {

using nlohmann::json;

// Builds the value as the parser reports it, with an explicit stack: deep
// nesting can't exhaust the call stack. A number comes as its text and is
// read by nlohmann's parser (no secret is a number): the same type and value
// as before, and none of RapidJSON 1.1.0's conversion to double, which meets
// undefined behaviour on some texts.
class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
 public:
  bool Null() { return Add(nullptr); }
  bool Bool(bool value) { return Add(value); }
  bool RawNumber(const char* text, rapidjson::SizeType size, bool /*copy*/) {
    json number = json::parse(text, text + size, nullptr, false);
    return !number.is_discarded() && Add(std::move(number));
  }
  bool String(const char* text, rapidjson::SizeType size, bool /*copy*/) {
    return Add(std::string(text, size));
  }
  bool Key(const char* text, rapidjson::SizeType size, bool /*copy*/) {
    open_.back().key = std::string(text, size);
    return true;
  }
  bool StartObject() { return Open(json::object()); }
  bool EndObject(rapidjson::SizeType /*members*/) { return Close(); }
  bool StartArray() { return Open(json::array()); }
  bool EndArray(rapidjson::SizeType /*elements*/) { return Close(); }

  json Take() { return std::move(root_); }
  // What a parse that failed half-way had made.
  void OverwriteAll() {
    for (Level& level : open_) Overwrite(level.value);
    Overwrite(root_);
  }

 private:
  struct Level {
    json value;
    std::string key;
  };

  bool Add(json value) {
    if (open_.empty()) {
      root_ = std::move(value);
    } else if (open_.back().value.is_array()) {
      open_.back().value.push_back(std::move(value));
    } else {
      open_.back().value[open_.back().key] = std::move(value);
    }
    return true;
  }
  bool Open(json container) {
    open_.push_back({std::move(container), {}});
    return true;
  }
  bool Close() {
    json done = std::move(open_.back().value);
    open_.pop_back();
    return Add(std::move(done));
  }

  std::vector<Level> open_;
  json root_;
};

}  // namespace

std::optional<nlohmann::json> ParseJsonInPlace(std::string& text) {
  // In place, the text ends at its first NUL; JSON has none outside escapes.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  // Checked here, looked at where it lies: RapidJSON 1.1.0's own check reads
  // past the end of a text cut off inside a character.
  if (!QUtf8StringView(text.data(), static_cast<qsizetype>(text.size())).isValidUtf8()) return std::nullopt;
  constexpr unsigned kFlags =
      rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
  rapidjson::InsituStringStream stream(text.data());
  Builder builder;
  rapidjson::Reader reader;
  if (reader.Parse<kFlags>(stream, builder).IsError()) {
    builder.OverwriteAll();
    return std::nullopt;
  }
  return builder.Take();
}

}  // namespace plexo::chromium
