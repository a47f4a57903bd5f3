/*
 * Holds a fixed list of the callable command names, each with its parameter descriptions in
 * binding order, built once on first use. command_table exposes the whole list, and find_command
 * looks up one entry by exact name after a length check.
 */
#include "bridge/command_table.h"

#include <algorithm>

namespace vemora {
namespace {

using S = CommandParam::Source;

// These helpers build the same source, name and type triples as the binders in binding.h, so
// entries here read like the registry's declarations. There is no caller source.
CommandParam state(std::string_view name, std::string_view type) { return {S::State, name, type}; }
CommandParam app() { return {S::App, "app", "app"}; }
CommandParam text(std::string_view key) { return {S::Json, key, "text"}; }
CommandParam boolean(std::string_view key) { return {S::Json, key, "boolean"}; }
CommandParam u64(std::string_view key) { return {S::Json, key, "u64"}; }
CommandParam raw() { return {S::Raw, "request", "raw"}; }

const std::vector<CommandInfo>& table() {
  // A function-local static is built once, on the first call, with thread-safe initialization. Its
  // string_views point at literals, so they stay valid for the program's life.
  static const std::vector<CommandInfo> commands = {
      {"cache_messages", {state("cache", "MessageCache"), {S::Json, "messages", "CachedMessage[]"}}},
      {"cached_messages", {state("cache", "MessageCache"), text("conversationId")}},
      {"load_identity_key", {state("path", "IdentityKeyPath")}},
      {"save_identity_key", {state("path", "IdentityKeyPath"), text("secret"), text("public")}},
      {"get_device_name", {}},
      {"clipboard_text", {}},
      {"clipboard_files", {state("handles", "AttachmentHandles")}},
      {"release_attachment", {state("handles", "AttachmentHandles"), text("handle")}},
      {"read_attachment_range", {state("handles", "AttachmentHandles"), text("handle"), u64("start"), u64("end")}},
      {"copy_text_to_clipboard", {text("text")}},
      {"copy_file_to_clipboard", {app(), raw()}},
      {"cached_file_exists", {app(), text("userId"), text("fileId")}},
      {"read_downloaded_file", {app(), text("userId"), text("fileId"), u64("start"), u64("end")}},
      {"open_downloaded_file", {app(), text("userId"), text("fileId")}},
      {"reveal_downloaded_file", {app(), text("userId"), text("fileId")}},
      {"store_downloaded_file", {app(), raw()}},
      {"save_downloaded_file", {app(), text("userId"), text("fileId")}, true},
      {"message_notifications", {state("state", "NotificationState")}},
      {"set_notification_session", {app(), state("state", "NotificationState"), text("sessionId"), boolean("hideContent")}},
      {"set_notification_privacy", {app(), state("state", "NotificationState"), text("sessionId"), boolean("hideContent")}},
      {"set_notification_hovered", {app(), state("state", "NotificationState"), boolean("hovered")}},
      {"show_message_notification", {app(), state("state", "NotificationState"), {S::Json, "notification", "MessageNotification"}}},
      {"open_message_notification", {app(), state("state", "NotificationState"), text("id")}},
      {"clear_notification_session", {app(), state("state", "NotificationState"), text("sessionId")}},
      {"dismiss_message_notification", {app(), state("state", "NotificationState"), text("id")}},
      {"dismiss_conversation_notifications", {app(), state("state", "NotificationState"), text("conversationId")}},
  };
  return commands;
}

}  // namespace

// The span views the static vector, so it stays valid after the call returns.
std::span<const CommandInfo> command_table() { return table(); }

const CommandInfo* find_command(std::string_view name) {
  // Every command name is 14 to 34 bytes long.
  if (name.size() < 14 || name.size() > 34) return nullptr;
  const auto& commands = table();
  // A linear scan over the 26 entries. The names are unique, so the first match is the only one.
  auto it = std::find_if(commands.begin(), commands.end(), [&](const CommandInfo& c) { return c.name == name; });
  return it == commands.end() ? nullptr : &*it;
}

}  // namespace vemora
