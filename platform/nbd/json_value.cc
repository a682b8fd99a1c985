#include "platform/nbd/json_value.h"

#include <cstdint>

namespace platform::nbd {

// Recursive descent over the text; nesting is bounded so hostile input cannot exhaust the stack.
class JsonParser {
 public:
  explicit JsonParser(std::string_view text) : text_(text) {}

  std::optional<JsonValue> document() {
    JsonValue value;
    if (!parse_value(value, 0)) {
      return std::nullopt;
    }
    skip_space();
    return at_ == text_.size() ? std::optional<JsonValue>(std::move(value)) : std::nullopt;
  }

 private:
  static constexpr int kMaxDepth = 64;

  void skip_space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' ||
                                  text_[at_] == '\r' || text_[at_] == '\t')) {
      ++at_;
    }
  }

  bool take(char c) {
    skip_space();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  bool take_word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) {
      return false;
    }
    at_ += word.size();
    return true;
  }

  bool parse_value(JsonValue& value, int depth) {
    skip_space();
    if (at_ >= text_.size() || depth > kMaxDepth) {
      return false;
    }
    const char c = text_[at_];
    if (c == '{') {
      return parse_object(value, depth);
    }
    if (c == '[') {
      return parse_array(value, depth);
    }
    if (c == '"') {
      value.kind_ = JsonValue::Kind::kString;
      return parse_string(value.text_);
    }
    if (c == 't' || c == 'f') {
      value.kind_ = JsonValue::Kind::kBoolean;
      value.text_ = c == 't' ? "true" : "false";
      return take_word(value.text_);
    }
    if (c == 'n') {
      return take_word("null");
    }
    return parse_number(value);
  }

  bool parse_number(JsonValue& value) {
    const std::size_t start = at_;
    while (at_ < text_.size() && std::string_view("+-0123456789.eE").find(text_[at_]) !=
                                     std::string_view::npos) {
      ++at_;
    }
    value.kind_ = JsonValue::Kind::kNumber;
    value.text_ = std::string(text_.substr(start, at_ - start));
    return at_ > start;
  }

  bool parse_array(JsonValue& value, int depth) {
    value.kind_ = JsonValue::Kind::kArray;
    ++at_;
    if (take(']')) {
      return true;
    }
    do {
      JsonValue item;
      if (!parse_value(item, depth + 1)) {
        return false;
      }
      value.items_.push_back(std::move(item));
    } while (take(','));
    return take(']');
  }

  bool parse_object(JsonValue& value, int depth) {
    value.kind_ = JsonValue::Kind::kObject;
    ++at_;
    if (take('}')) {
      return true;
    }
    do {
      std::string name;
      JsonValue member;
      skip_space();
      if (!parse_string(name) || !take(':') || !parse_value(member, depth + 1)) {
        return false;
      }
      value.members_[name] = std::move(member);
    } while (take(','));
    return take('}');
  }

  static void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xc0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
      out += static_cast<char>(0xe0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    }
  }

  bool parse_hex4(std::uint32_t& code) {
    if (at_ + 4 > text_.size()) {
      return false;
    }
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) {
        return false;
      }
      code = code * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  bool parse_escape(std::string& out) {
    const char c = text_[at_++];
    const std::string_view plain = "\"\\/bfnrt";
    const std::string_view meant = "\"\\/\b\f\n\r\t";
    if (const std::size_t index = plain.find(c); index != std::string_view::npos) {
      out += meant[index];
      return true;
    }
    std::uint32_t code = 0;
    if (c != 'u' || !parse_hex4(code)) {
      return false;
    }
    // A surrogate stands for a character outside this reader's interest: kept as U+FFFD.
    append_utf8(out, code >= 0xd800 && code < 0xe000 ? 0xfffd : code);
    return true;
  }

  bool parse_string(std::string& out) {
    if (at_ >= text_.size() || text_[at_] != '"') {
      return false;
    }
    ++at_;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') {
        return true;
      }
      if (c != '\\') {
        out += c;
      } else if (at_ >= text_.size() || !parse_escape(out)) {
        return false;
      }
    }
    return false;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

std::optional<JsonValue> JsonValue::parse(std::string_view text) {
  return JsonParser(text).document();
}

const JsonValue* JsonValue::member(const std::string& name) const {
  const auto found = members_.find(name);
  return found == members_.end() ? nullptr : &found->second;
}

}  // namespace platform::nbd
