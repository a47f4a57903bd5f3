/*
 * Tests the card JSON forms and code-point trimming. Writing is checked against exact text.
 * Reading runs a table of JSON inputs, each expecting either a whole card, compared field by field
 * with sequence included, or a refusal containing a given fragment.
 */
#include "notifications/message_notification.h"

#include <gtest/gtest.h>

namespace vemora {
namespace {

TEST(MessageNotificationJson, WritesSixKeysWithoutSequence) {
  // The last value, 42, is the sequence, which must not appear in the written text.
  MessageNotification card{"m1", "c1", "s1", "Alice", "hi", 7, 42};
  // The wire text itself: the page reads the keys in this order.
  EXPECT_EQ(write_message_notification(card).dump(),
            R"({"id":"m1","conversationId":"c1","sessionId":"s1","title":"Alice","body":"hi","unreadCount":7})");
  // An empty list writes as an empty array.
  EXPECT_EQ(write_message_notification_list({}).dump(), "[]");
  MessageNotification second{"m2", "c2", "s1", "Bob", "yo", 0, 43};
  EXPECT_EQ(write_message_notification_list({card, second}).dump(),
            R"([{"id":"m1","conversationId":"c1","sessionId":"s1","title":"Alice","body":"hi","unreadCount":7},)"
            R"({"id":"m2","conversationId":"c2","sessionId":"s1","title":"Bob","body":"yo","unreadCount":0}])");
  EXPECT_EQ(write_open_conversation_payload({"c1", "s1"}).dump(), R"({"conversationId":"c1","sessionId":"s1"})");
}

struct ReadCase {
  const char* name;
  const char* json;
  // Expected card on success, or a fragment of the refusal reason.
  std::optional<MessageNotification> card;
  const char* reason = "";
};
// Prints a case by its name, so gtest output names the failing case instead of dumping its bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadNotification : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadNotification, ReadsOrRefuses) {
  const ReadCase& c = GetParam();
  // Json::parse throws on malformed text, so every case's json must be valid JSON.
  auto got = read_message_notification(Json::parse(c.json));
  if (c.card) {
    ASSERT_TRUE(got) << got.error();
    // The defaulted == compares sequence too, which holds because both readers set it to 0.
    EXPECT_EQ(*got, *c.card);
  } else {
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find(c.reason), std::string::npos) << got.error();
  }
}

// The cards a successful read should yield: kCard carries the unread count 3 from the input,
// kCardOne the default of 1.
const MessageNotification kCard{"m1", "c1", "s1", "T", "B", 3, 0};
const MessageNotification kCardOne{"m1", "c1", "s1", "T", "B", 1, 0};

// 18446744073709551615 is the largest unsigned 64-bit value and is accepted; one more is refused
// with the unsigned wording. Arrays of four or zero elements fail the lower length check and seven
// the upper one. Both messages name the six-element struct.
INSTANTIATE_TEST_SUITE_P(
    Forms, ReadNotification,
    testing::Values(
        ReadCase{"object",
                 R"({"id":"m1","conversationId":"c1","sessionId":"s1","title":"T","body":"B","unreadCount":3})", kCard},
        ReadCase{
            "object_any_order_extra_keys_and_sequence_ignored",
            R"({"unreadCount":3,"body":"B","sequence":99,"x":[1],"title":"T","sessionId":"s1","conversationId":"c1","id":"m1"})",
            kCard},
        ReadCase{"object_unread_default",
                 R"({"id":"m1","conversationId":"c1","sessionId":"s1","title":"T","body":"B"})", kCardOne},
        ReadCase{
            "object_unread_max",
            R"({"id":"m1","conversationId":"c1","sessionId":"s1","title":"T","body":"B","unreadCount":18446744073709551615})",
            MessageNotification{"m1", "c1", "s1", "T", "B", 18446744073709551615ull, 0}},
        ReadCase{"object_missing_body", R"({"id":"m1","conversationId":"c1","sessionId":"s1","title":"T"})",
                 std::nullopt, "`body`"},
        ReadCase{"object_number_id", R"({"id":1,"conversationId":"c1","sessionId":"s1","title":"T","body":"B"})",
                 std::nullopt, "expected a string"},
        ReadCase{"object_null_title", R"({"id":"m1","conversationId":"c1","sessionId":"s1","title":null,"body":"B"})",
                 std::nullopt, "expected a string"},
        ReadCase{"object_negative_unread",
                 R"({"id":"m1","conversationId":"c1","sessionId":"s1","title":"T","body":"B","unreadCount":-1})",
                 std::nullopt, "unsigned"},
        ReadCase{"object_fraction_unread",
                 R"({"id":"m1","conversationId":"c1","sessionId":"s1","title":"T","body":"B","unreadCount":1.0})",
                 std::nullopt, "unsigned"},
        ReadCase{"object_exponent_unread",
                 R"({"id":"m1","conversationId":"c1","sessionId":"s1","title":"T","body":"B","unreadCount":1e3})",
                 std::nullopt, "unsigned"},
        ReadCase{
            "object_too_large_unread",
            R"({"id":"m1","conversationId":"c1","sessionId":"s1","title":"T","body":"B","unreadCount":18446744073709551616})",
            std::nullopt, "unsigned"},
        ReadCase{"object_string_unread",
                 R"({"id":"m1","conversationId":"c1","sessionId":"s1","title":"T","body":"B","unreadCount":"3"})",
                 std::nullopt, "unsigned"},
        ReadCase{"array_six", R"(["m1","c1","s1","T","B",3])", kCard},
        ReadCase{"array_five_unread_default", R"(["m1","c1","s1","T","B"])", kCardOne},
        ReadCase{"array_four", R"(["m1","c1","s1","T"])", std::nullopt, "struct MessageNotification with 6 elements"},
        ReadCase{"array_empty", R"([])", std::nullopt, "struct MessageNotification with 6 elements"},
        ReadCase{"array_seven", R"(["m1","c1","s1","T","B",3,0])", std::nullopt, "invalid length 7"},
        ReadCase{"array_bad_element", R"(["m1","c1",5,"T","B"])", std::nullopt, "expected a string"},
        ReadCase{"string", R"("m1")", std::nullopt, "struct MessageNotification"},
        ReadCase{"null", R"(null)", std::nullopt, "struct MessageNotification"}),
    [](const auto& info) { return std::string(info.param.name); });

// Uses multi-byte code points of four and of three bytes. A limit of 0 yields an empty string, and
// empty input stays empty at any limit.
TEST(CutCodePoints, CountsCodePointsNotBytes) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // one code point, four bytes
  std::string many;
  for (int i = 0; i < 5; ++i) many += emoji;
  // Five four-byte code points cut to three keep twelve bytes, showing the cut counts code points,
  // not bytes.
  EXPECT_EQ(cut_code_points(many, 3), emoji + emoji + emoji);
  EXPECT_EQ(cut_code_points("漢字かな", 2), "漢字");
  EXPECT_EQ(cut_code_points("abc", 3), "abc");
  EXPECT_EQ(cut_code_points("abc", 0), "");
  EXPECT_EQ(cut_code_points("", 5), "");
}

}  // namespace
}  // namespace vemora
