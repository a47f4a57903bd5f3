// The declared commands against the table the page relies on: every name with
// its body, its parameters in binding order, the thread it runs on and the
// windows that may call it; and the permission table made from them.
#include "app/commands.h"

#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "bridge/binding.h"
#include "common/window_labels.h"
#include "context/app_context.h"
#include "shell/fake/fake_application.h"

namespace vemora {
namespace {

using S = ParamSpec::Source;

// The helpers build the ParamSpec each declaration is expected to hold: a source, a name and a
// type label. State specs name the managed state the body takes, and Json specs name the key read
// from the request body. App, Raw and Caller specs always have the same name and type, so they
// take no argument.
ParamSpec state(std::string_view name) { return {S::State, name, "state"}; }
ParamSpec app() { return {S::App, "app", "app"}; }
ParamSpec text(std::string_view key) { return {S::Json, key, "text"}; }
ParamSpec boolean(std::string_view key) { return {S::Json, key, "boolean"}; }
ParamSpec u64(std::string_view key) { return {S::Json, key, "u64"}; }
ParamSpec record(std::string_view key, std::string_view type) { return {S::Json, key, type}; }
ParamSpec raw() { return {S::Raw, "request", "raw"}; }
ParamSpec caller() { return {S::Caller, "caller", "caller"}; }

// One row of the table: the command's name, its parameters in binding order, the thread it runs on
// and the single window label allowed to call it.
struct Expected {
  std::string_view name;
  std::vector<ParamSpec> params;
  RunOn run;
  std::string_view caller;
};

// Short aliases keep most rows of the table on one line.
constexpr auto kMain = kMainWindow;
constexpr auto kPopup = kPopupWindow;
constexpr auto kOnMain = RunOn::MainThread;

// Built once, as a function-local static. The 42 rows are 37 for the main window and 5 for the
// popup, which gives the counts the permission test checks. Six rows run Deferred, five run on a
// Worker and the rest run on the main thread.
const std::vector<Expected>& expected_table() {
  static const std::vector<Expected> table = {
      {"cache_messages", {state("cache"), record("messages", "CachedMessage[]")}, kOnMain, kMain},
      {"cached_messages", {state("cache"), text("conversationId")}, kOnMain, kMain},
      {"load_identity_key", {app(), state("path")}, RunOn::Worker, kMain},
      {"save_identity_key", {app(), state("path"), text("secret"), text("public")}, RunOn::Worker, kMain},
      {"protect_wrapping_key", {app(), text("key")}, RunOn::Worker, kMain},
      {"unprotect_wrapping_key", {app(), raw()}, RunOn::Worker, kMain},
      {"get_device_name", {}, kOnMain, kMain},
      {"clipboard_text", {app()}, kOnMain, kMain},
      {"clipboard_files", {app(), state("handles")}, kOnMain, kMain},
      {"release_attachment", {state("handles"), text("handle")}, kOnMain, kMain},
      {"read_attachment_range", {state("handles"), text("handle"), u64("start"), u64("end")}, kOnMain, kMain},
      {"copy_text_to_clipboard", {app(), text("text")}, kOnMain, kMain},
      {"copy_file_to_clipboard", {app(), raw()}, kOnMain, kMain},
      {"cached_file_exists", {app(), text("userId"), text("fileId")}, kOnMain, kMain},
      {"read_downloaded_file", {app(), text("userId"), text("fileId"), u64("start"), u64("end")}, kOnMain, kMain},
      {"open_downloaded_file", {app(), text("userId"), text("fileId")}, kOnMain, kMain},
      {"reveal_downloaded_file", {app(), text("userId"), text("fileId")}, RunOn::Deferred, kMain},
      {"store_downloaded_file", {app(), raw()}, kOnMain, kMain},
      {"save_downloaded_file", {app(), text("userId"), text("fileId")}, RunOn::Deferred, kMain},
      {"message_notifications", {state("state")}, kOnMain, kPopup},
      {"set_notification_session", {app(), state("state"), text("sessionId"), boolean("hideContent")}, kOnMain, kMain},
      {"set_notification_privacy", {app(), state("state"), text("sessionId"), boolean("hideContent")}, kOnMain, kMain},
      {"set_notification_hovered", {app(), state("state"), boolean("hovered")}, kOnMain, kPopup},
      {"set_notification_card_areas", {app(), record("areas", "CardArea[]")}, kOnMain, kPopup},
      {"show_message_notification",
       {app(), state("state"), record("notification", "MessageNotification")},
       kOnMain,
       kMain},
      {"open_message_notification", {app(), state("state"), text("id")}, kOnMain, kPopup},
      {"clear_notification_session", {app(), state("state"), text("sessionId")}, kOnMain, kMain},
      {"dismiss_message_notification", {app(), state("state"), text("id")}, kOnMain, kPopup},
      {"dismiss_conversation_notifications", {app(), state("state"), text("conversationId")}, kOnMain, kMain},
      {"lan_peer_create", {state("peers"), caller()}, kOnMain, kMain},
      {"lan_peer_create_channel",
       {state("peers"), caller(), text("peerId"), text("label"), boolean("ordered")},
       kOnMain,
       kMain},
      {"lan_peer_create_offer", {state("peers"), app(), caller(), text("peerId")}, RunOn::Deferred, kMain},
      {"lan_peer_create_answer", {state("peers"), app(), caller(), text("peerId")}, RunOn::Deferred, kMain},
      {"lan_peer_set_local",
       {state("peers"), app(), caller(), text("peerId"), text("type"), text("sdp")},
       RunOn::Deferred,
       kMain},
      {"lan_peer_set_remote",
       {state("peers"), app(), caller(), text("peerId"), text("type"), text("sdp")},
       RunOn::Deferred,
       kMain},
      {"lan_peer_add_candidate",
       {state("peers"), caller(), text("peerId"), text("candidate"), u64("sdpMLineIndex")},
       kOnMain,
       kMain},
      {"lan_channel_send_text",
       {state("peers"), caller(), text("peerId"), text("channelId"), text("text")},
       kOnMain,
       kMain},
      {"lan_channel_send_bytes", {state("peers"), caller(), raw()}, kOnMain, kMain},
      {"lan_channel_receive", {state("peers"), caller(), text("peerId"), text("channelId")}, kOnMain, kMain},
      {"lan_channel_close", {state("peers"), caller(), text("peerId"), text("channelId")}, kOnMain, kMain},
      {"lan_peer_close", {state("peers"), caller(), text("peerId")}, kOnMain, kMain},
      {"set_window_theme", {app(), text("theme")}, RunOn::Worker, kMain},
  };
  return table;
}

// Renders the list as "name:type " pairs. For example, {state("cache"), text("conversationId")}
// becomes "cache:state conversationId:text ".
std::string describe(const std::vector<ParamSpec>& params) {
  std::string out;
  for (const auto& p : params) out += std::string(p.name) + ":" + std::string(p.type) + " ";
  return out;
}

// Equal sizes, with every name of the table found, mean the registry holds exactly these commands,
// because declare refuses a name given twice.
TEST(DeclaredCommands, EachHasItsBodyBindingThreadAndCallers) {
  const CommandRegistry registry = application_commands();
  ASSERT_EQ(registry.all().size(), expected_table().size());
  for (const Expected& e : expected_table()) {
    SCOPED_TRACE(std::string(e.name));
    const CommandDeclaration* c = registry.find(e.name);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->name, e.name);
    // The readable comparison comes first, so a failure shows which names or types differ before
    // the exact ParamSpec comparison.
    EXPECT_EQ(describe(c->params), describe(e.params));
    EXPECT_EQ(c->params, e.params);
    EXPECT_EQ(c->run, e.run);
    // Each command must list exactly one caller window, the one in its row.
    EXPECT_EQ(c->callers, std::vector<std::string>{std::string(e.caller)});
    // Only the body slot that matches the run mode is checked: `deferred` for Deferred, `sync` for
    // MainThread and Worker.
    if (c->run == RunOn::Deferred) {
      EXPECT_TRUE(c->deferred);
    } else {
      EXPECT_TRUE(c->sync);
    }
  }
}

// The bodies really bind what the declaration says: called with nothing, each
// refuses naming its first parameter that the call must supply.
TEST(DeclaredCommands, BindingRefusesTheFirstMissingParameterInOrder) {
  const CommandRegistry registry = application_commands();
  for (const CommandDeclaration& c : registry.all()) {
    SCOPED_TRACE(c.name);
    // Only State and Json parameters can be missing from an empty call. App, Raw and Caller come
    // from the invocation itself, so a command without State or Json parameters, such as
    // get_device_name, is skipped.
    auto first = std::find_if(c.params.begin(), c.params.end(),
                              [](const ParamSpec& p) { return p.source == S::State || p.source == S::Json; });
    if (first == c.params.end()) continue;
    shell::fake::FakeApplication empty;  // no managed state at all
    // The call comes from "main" with the body "{}", an empty JSON object, so every Json key is
    // absent.
    shell::Call call{"main", c.name, {false, {'{', '}'}}, {}};
    auto in = std::make_shared<Invocation>(empty, std::move(call));
    std::optional<CommandResult> result;
    // The result is checked straight after the call, so a deferred body must report the refusal
    // before `deferred` returns.
    if (c.run == RunOn::Deferred) {
      c.deferred(in, [&](CommandResult r) { result = std::move(r); });
    } else {
      result = c.sync(*in);
    }
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    // The error must name the parameter in backticks. For cache_messages, whose first parameter is
    // state("cache"), that is "`cache`".
    EXPECT_NE(result->error().find("`" + std::string(first->name) + "`"), std::string::npos) << result->error();
  }
}

TEST(DeclaredCommands, LookupIsByTheExactNameWithinFourteenToThirtyFourBytes) {
  const CommandRegistry registry = application_commands();
  // The near misses differ by letter case, a trailing space, a missing letter, a missing or extra
  // suffix, or are empty. "listen" is a shell operation and not a declared command.
  for (const char* name : {"Get_device_name", "get_device_name ", "get_device_nam", "get_device", "", "listen",
                           "dismiss_conversation_notifications_"}) {
    EXPECT_EQ(registry.find(name), nullptr) << name;
  }
  CommandRegistry fresh;
  // The limits match the shortest and longest declared names: cache_messages has 14 bytes and
  // dismiss_conversation_notifications has 34. Both 10 and 35 fall outside them.
  EXPECT_THROW(fresh.declare(command("short_name", {kMain}, [] {})), std::logic_error);  // 10 bytes
  EXPECT_THROW(fresh.declare(command(std::string(35, 'x'), {kMain}, [] {})), std::logic_error);
  // Fourteen bytes is accepted. The repeat of the same name throws, and the first declaration
  // stays findable.
  fresh.declare(command(std::string(14, 'x'), {kMain}, [] {}));
  EXPECT_THROW(fresh.declare(command(std::string(14, 'x'), {kMain}, [] {})), std::logic_error);  // twice
  EXPECT_NE(fresh.find(std::string(14, 'x')), nullptr);
}

TEST(PermissionTable, MadeFromTheDeclarationsPlusTheShellsOwnOperations) {
  // The table is built from the registry's grants, one list of allowed names per window label.
  const auto table = permission_table(application_commands().grants());
  struct Case {
    const char* label;
    const char* command;
    bool granted;
  } cases[] = {
      {"main", "get_device_name", true},
      {"main", "save_downloaded_file", true},
      {"main", "unprotect_wrapping_key", true},
      {"message-notifications", "unprotect_wrapping_key", false},
      {"main", "start_dragging", true},
      {"main", "listen", true},
      {"message-notifications", "listen", true},
      {"message-notifications", "open_message_notification", true},
      {"message-notifications", "get_device_name", false},
      {"main", "set_window_theme", true},
      {"message-notifications", "set_window_theme", false},
      {"main", "message_notifications", false},
      {"main", "set_notification_hovered", false},
      {"message-notifications", "set_notification_card_areas", true},
      {"main", "set_notification_card_areas", false},
      {"main", "Get_Device_Name", false},  // letter case counts
      {"main", "get_device_name ", false},
      {"main", "get_device", false},
      {"Main", "get_device_name", false},
      {"main", "emit", false},
      {"main", "set_size", false},  // window operations not in the grant
      {"", "listen", false},
      {"settings", "listen", false},
  };
  // Labels and names are compared exactly. An undeclared label such as "settings" or "" gets
  // nothing, and a window operation outside the grant, such as set_size, is refused even for main.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " / " + c.command);
    EXPECT_EQ(shell::is_granted(table, c.label, c.command), c.granted);
  }
  EXPECT_EQ(table.size(), 2u);
  // Each count is the window's rows in the table (37 for main, 5 for the popup) plus the shell's
  // own operations granted to that window. For main these include start_dragging and listen; the
  // popup gets listen.
  EXPECT_EQ(table.at("main").size(), 37u + 5u + 2u);
  EXPECT_EQ(table.at("message-notifications").size(), 5u + 2u);
  const std::set<std::string> main(table.at("main").begin(), table.at("main").end());
  // Equal sizes after dropping duplicates show that no name appears twice, for example a declared
  // command that also appears among the shell operations.
  EXPECT_EQ(main.size(), table.at("main").size()) << "a name granted twice";
}

}  // namespace
}  // namespace vemora
