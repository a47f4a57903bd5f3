/*
 * Tests the message cache's JSON reading and writing against expected records and exact error
 * messages. A table of named cases drives read_cached_message_list over raw JSON text, covering
 * both record forms, key order, absent and null fields, the limits of seq and malformed lists. The
 * remaining tests check key lookup, the exact compact text written, and that written lists read
 * back equal through both JSON flavours. The helpers derive every expected record from one
 * reference record, so the expected values and the JSON texts stay in step.
 */
#include "message_cache/json.h"

#include <gtest/gtest.h>

namespace vemora::core {
namespace {

using nlohmann::json;

// The object form of the record full() returns. It serves both as reader input and as the exact
// text the writer must produce in field order.
const char* kFull =
    R"({"id":"m1","conversationId":"c1","senderUserId":"u1","seq":7,"text":"hi","acceptedAt":"2024-05-01T10:00:00Z","messageJson":"{\"x\":1}"})";

CachedMessage full() { return {"m1", "c1", "u1", 7, "hi", "2024-05-01T10:00:00Z", std::string(R"({"x":1})")}; }

// Replaces seq and messageJson in full(). messageJson keeps full()'s value unless one is given,
// and std::nullopt gives the record the reader makes from a null or absent messageJson.
CachedMessage with_seq(std::int64_t seq, std::optional<std::string> message_json = std::string(R"({"x":1})")) {
  CachedMessage m = full();
  m.seq = seq;
  m.message_json = std::move(message_json);
  return m;
}

// A one-element list: the object form with `seq` replaced by `seq_text`.
std::string list_with_seq(const std::string& seq_text) {
  // The seq text is spliced in raw, so the JSON can hold values outside int64, such as
  // 9223372036854775808, or non-integers such as 12.0 and 1e3.
  return R"([{"id":"m1","conversationId":"c1","senderUserId":"u1","seq":)" + seq_text +
         R"(,"text":"hi","acceptedAt":"2024-05-01T10:00:00Z","messageJson":"{\"x\":1}"}])";
}

TEST(ReadCachedMessageList, Cases) {
  struct Case {
    std::string name;
    std::string input;
    std::vector<CachedMessage> records;  // expected when `error` is empty
    // An expected error is matched as a prefix of the actual one, so a case may pin only the
    // leading part. For example, the unsigned-maximum case checks just "element 0: invalid value
    // for `seq`".
    std::string error;
  };
  // The record the reader yields when messageJson is null or absent, or is left out of a
  // six-element array.
  CachedMessage no_json = full();
  no_json.message_json.reset();
  // Every expected error inside a list starts with read_list's "element N: " prefix. The last two
  // cases fail before any element is read, so they have no prefix.
  const Case cases[] = {
      {"empty list", "[]", {}, ""},
      {"object form", std::string("[") + kFull + "]", {full()}, ""},
      {"keys in any order, unknown keys ignored",
       R"([{"messageJson":"{\"x\":1}","extra":{"deep":[1,2]},"acceptedAt":"2024-05-01T10:00:00Z","text":"hi","seq":7,)"
       R"("senderUserId":"u1","conversationId":"c1","id":"m1","ID":5}])",
       {full()},
       ""},
      {"messageJson null",
       R"([{"id":"m1","conversationId":"c1","senderUserId":"u1","seq":7,"text":"hi","acceptedAt":"2024-05-01T10:00:00Z","messageJson":null}])",
       {no_json},
       ""},
      {"messageJson absent",
       R"([{"id":"m1","conversationId":"c1","senderUserId":"u1","seq":7,"text":"hi","acceptedAt":"2024-05-01T10:00:00Z"}])",
       {no_json},
       ""},
      {"empty texts are texts",
       R"([{"id":"","conversationId":"","senderUserId":"","seq":1,"text":"","acceptedAt":""}])",
       {{"", "", "", 1, "", "", std::nullopt}},
       ""},
      {"seq -5", list_with_seq("-5"), {with_seq(-5)}, ""},
      {"seq 0", list_with_seq("0"), {with_seq(0)}, ""},
      {"seq at the signed maximum", list_with_seq("9223372036854775807"), {with_seq(INT64_MAX)}, ""},
      {"seq at the signed minimum", list_with_seq("-9223372036854775808"), {with_seq(INT64_MIN)}, ""},
      {"seq one above the signed maximum",
       list_with_seq("9223372036854775808"),
       {},
       "element 0: invalid value for `seq`: 9223372036854775808 is above the largest signed 64-bit integer "
       "9223372036854775807"},
      {"seq the unsigned maximum", list_with_seq("18446744073709551615"), {}, "element 0: invalid value for `seq`"},
      {"seq with a fraction",
       list_with_seq("12.0"),
       {},
       "element 0: invalid type for `seq`: expected a signed 64-bit integer, got the floating-point number `12.0`"},
      {"seq with an exponent",
       list_with_seq("1e3"),
       {},
       "element 0: invalid type for `seq`: expected a signed 64-bit integer, got the floating-point number"},
      {"seq as a string",
       list_with_seq("\"5\""),
       {},
       "element 0: invalid type for `seq`: expected a signed 64-bit integer, got a string"},
      {"seq null",
       list_with_seq("null"),
       {},
       "element 0: invalid type for `seq`: expected a signed 64-bit integer, got null"},
      {"missing acceptedAt",
       R"([{"id":"m1","conversationId":"c1","senderUserId":"u1","seq":7,"text":"hi"}])",
       {},
       "element 0: missing field `acceptedAt`"},
      {"the first missing field in field order is named",
       R"([{"text":"hi","id":"m1"}])",
       {},
       "element 0: missing field `conversationId`"},
      {"missing seq",
       R"([{"id":"m1","conversationId":"c1","senderUserId":"u1","text":"hi","acceptedAt":"a"}])",
       {},
       "element 0: missing field `seq`"},
      {"a wrong type is named before a missing field",
       R"([{"id":1}])",
       {},
       "element 0: invalid type for `id`: expected a string, got the integer `1`"},
      {"messageJson as an object",
       R"([{"id":"m1","conversationId":"c1","senderUserId":"u1","seq":7,"text":"hi","acceptedAt":"a","messageJson":{}}])",
       {},
       "element 0: invalid type for `messageJson`: expected a string or null, got an object"},
      {"text null",
       R"([{"id":"m1","conversationId":"c1","senderUserId":"u1","seq":7,"text":null,"acceptedAt":"a"}])",
       {},
       "element 0: invalid type for `text`: expected a string, got null"},
      {"array form, seven elements", R"([["m1","c1","u1",7,"hi","2024-05-01T10:00:00Z","{\"x\":1}"]])", {full()}, ""},
      {"array form, messageJson null", R"([["m1","c1","u1",7,"hi","2024-05-01T10:00:00Z",null]])", {no_json}, ""},
      {"array form, six elements", R"([["m1","c1","u1",7,"hi","2024-05-01T10:00:00Z"]])", {no_json}, ""},
      {"array form, five elements",
       R"([["m1","c1","u1",7,"hi"]])",
       {},
       "element 0: invalid length 5, expected struct CachedMessage with 7 elements"},
      {"array form, empty",
       R"([[]])",
       {},
       "element 0: invalid length 0, expected struct CachedMessage with 7 elements"},
      {"array form, eight elements",
       R"([["m1","c1","u1",7,"hi","a",null,"more"]])",
       {},
       "element 0: invalid length 8, expected struct CachedMessage with 7 elements"},
      {"array form, seq with a fraction",
       R"([["m1","c1","u1",7.5,"hi","a"]])",
       {},
       "element 0: invalid type for `seq`: expected a signed 64-bit integer, got the floating-point number `7.5`"},
      {"array form, text as a number",
       R"([["m1","c1","u1",7,8,"a"]])",
       {},
       "element 0: invalid type for `text`: expected a string, got the integer `8`"},
      {"both forms in one list",
       std::string("[") + kFull + R"(,["m2","c1","u1",8,"yo","b"]])",
       {full(), {"m2", "c1", "u1", 8, "yo", "b", std::nullopt}},
       ""},
      {"an element that is neither object nor array",
       std::string("[") + kFull + ",42]",
       {},
       "element 1: invalid type: expected struct CachedMessage (an object or an array), got the integer `42`"},
      {"a later bad element refuses the whole list",
       std::string("[") + kFull + "," + kFull + R"(,{"id":"m3"}])",
       {},
       "element 2: missing field `conversationId`"},
      {"not a list", kFull, {}, "invalid type: expected an array of struct CachedMessage, got an object"},
      {"null instead of a list", "null", {}, "invalid type: expected an array of struct CachedMessage, got null"},
  };
  for (const Case& c : cases) {
    // All cases run inside this one test, so each failing assertion is labelled with its case
    // name.
    SCOPED_TRACE(c.name);
    // Only nlohmann::json is parsed here; reading through ordered_json is covered by the
    // round-trip test.
    auto read = read_cached_message_list(json::parse(c.input));
    if (c.error.empty()) {
      // A case that should succeed but fails stops the whole test here and prints the reader's
      // message.
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(*read, c.records);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().substr(0, c.error.size()), c.error) << read.error();
    }
  }
}

TEST(CachedMessageFieldId, MapsTheSevenKeysExactly) {
  EXPECT_EQ(cached_message_field_id("conversationId"), CachedMessageField::ConversationId);
  EXPECT_EQ(cached_message_field_id("messageJson"), CachedMessageField::MessageJson);
  // Lookup is exact: snake_case, a different letter case, the empty key and a key that only begins
  // with "id" are all refused.
  for (const char* other : {"conversation_id", "Seq", "", "message_json", "idx"}) {
    EXPECT_EQ(cached_message_field_id(other), std::nullopt) << other;
  }
}

TEST(WriteCachedMessage, CompactObjectInFieldOrder) {
  // The quote, the newline and the non-ASCII text test escaping. dump() escapes the quote and the
  // newline but writes the non-ASCII characters as raw UTF-8.
  CachedMessage m{"m1", "c\"1", "u1", -5, "你好\n", "2024-05-01T10:00:00Z", std::nullopt};
  EXPECT_EQ(
      write_cached_message(m).dump(),
      R"({"id":"m1","conversationId":"c\"1","senderUserId":"u1","seq":-5,"text":"你好\n","acceptedAt":"2024-05-01T10:00:00Z","messageJson":null})");
  EXPECT_EQ(write_cached_message_list({}).dump(), "[]");
  // The second expected record is list_with_seq's text with its leading bracket dropped; its
  // trailing bracket then closes the whole list.
  EXPECT_EQ(write_cached_message_list({full(), with_seq(INT64_MAX)}).dump(),
            std::string("[") + kFull + "," + list_with_seq("9223372036854775807").substr(1));
}

TEST(WriteCachedMessage, ReadsBackAsTheSameRecords) {
  // The third record has an empty-string messageJson, which must come back as a string rather than
  // as null.
  std::vector<CachedMessage> records{full(), with_seq(INT64_MIN, std::nullopt), {"", "", "", 0, "", "", ""}};
  auto text = write_cached_message_list(records).dump();
  auto read = read_cached_message_list(json::parse(text));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, records);
  // Reading the same text again through ordered_json exercises the other template instantiation of
  // the reader.
  auto read_ordered = read_cached_message_list(nlohmann::ordered_json::parse(text));
  ASSERT_TRUE(read_ordered) << read_ordered.error();
  EXPECT_EQ(*read_ordered, records);
}

}  // namespace
}  // namespace vemora::core
