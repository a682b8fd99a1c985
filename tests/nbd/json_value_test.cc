// The JSON reader under the backing-chain check: qemu-img's report read as it is meant, file
// names with their escapes resolved, and malformed or too deeply nested text refused rather
// than misread.
#include <gtest/gtest.h>

#include <string>

#include "platform/nbd/json_value.h"

namespace nbd_tests {
namespace {

using platform::nbd::JsonValue;

TEST(JsonValue, ReadsQemuImgsReportWithEscapedNames) {
  const auto chain = JsonValue::parse(R"([
    {"filename": "/vm/a \"b\"\\c\u00e9.qcow2", "format": "qcow2", "encrypted": true,
     "virtual-size": 33554432, "backing-filename": null,
     "format-specific": {"type": "qcow2", "data": {"extents": [1, 2.5e3, -1]}}}
  ])");
  ASSERT_TRUE(chain);
  ASSERT_EQ(chain->kind(), JsonValue::Kind::kArray);
  ASSERT_EQ(chain->items().size(), 1u);
  const JsonValue& file = chain->items()[0];
  EXPECT_EQ(file.member("filename")->text(), "/vm/a \"b\"\\c\xc3\xa9.qcow2");
  EXPECT_TRUE(file.member("encrypted")->is_true());
  EXPECT_EQ(file.member("virtual-size")->text(), "33554432");
  EXPECT_EQ(file.member("backing-filename")->kind(), JsonValue::Kind::kNull);
  EXPECT_EQ(file.member("missing"), nullptr);
  EXPECT_EQ(file.member("format-specific")->member("data")->member("extents")->items().size(),
            3u);
}

TEST(JsonValue, MalformedTextIsRefused) {
  const std::string nested(100, '[');
  for (const std::string& text :
       {std::string(""), std::string("{"), std::string("[1,]"), std::string("{\"a\" 1}"),
        std::string("\"unterminated"), std::string("\"bad \\x escape\""),
        std::string("[1] trailing"), std::string("tru"), nested + std::string(100, ']')}) {
    EXPECT_FALSE(JsonValue::parse(text)) << text.substr(0, 20);
  }
}

}  // namespace
}  // namespace nbd_tests
