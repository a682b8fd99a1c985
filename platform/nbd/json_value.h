// A JSON document as a tree of values: enough to read what qemu-img reports. Strings are
// UTF-8 with their escapes resolved; numbers are kept as their text.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::nbd {

class JsonValue {
 public:
  enum class Kind { kNull, kBoolean, kNumber, kString, kArray, kObject };

  // The document in `text`; nullopt when it is not one JSON value.
  static std::optional<JsonValue> parse(std::string_view text);

  Kind kind() const { return kind_; }
  // A string's value, a number's text, "true" or "false"; empty for the others.
  const std::string& text() const { return text_; }
  const std::vector<JsonValue>& items() const { return items_; }
  // The member `name` of an object; nullptr when there is none or this is no object.
  const JsonValue* member(const std::string& name) const;
  bool is_true() const { return kind_ == Kind::kBoolean && text_ == "true"; }

 private:
  friend class JsonParser;
  Kind kind_ = Kind::kNull;
  std::string text_;
  std::vector<JsonValue> items_;
  std::map<std::string, JsonValue> members_;
};

}  // namespace platform::nbd
