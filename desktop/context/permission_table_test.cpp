/*
 * Checks the permission table built for the web windows. A command is granted only when the window
 * label and the command name each match an entry byte for byte. The table must also hold exactly
 * two labels, each with a fixed number of entries.
 */
#include <gtest/gtest.h>

#include "context/app_context.h"

namespace vemora {
namespace {

TEST(PermissionTable, GrantsOnlyTheExactNameToTheExactLabel) {
  const auto table = permission_table();
  struct Case {
    const char* label;
    const char* command;
    bool granted;
  } cases[] = {
      {"main", "get_device_name", true},
      {"main", "save_downloaded_file", true},
      {"main", "start_dragging", true},
      {"main", "listen", true},
      {"message-notifications", "listen", true},
      {"message-notifications", "open_message_notification", true},
      {"message-notifications", "get_device_name", false},
      {"main", "message_notifications", false},
      {"main", "set_notification_hovered", false},
      {"main", "Get_Device_Name", false},    // letter case counts
      {"main", "get_device_name ", false},
      {"main", "get_device", false},
      {"Main", "get_device_name", false},
      {"main", "emit", false},
      {"main", "set_size", false},           // window operations not in the grant
      {"", "listen", false},
      {"settings", "listen", false},
  };
  for (const auto& c : cases) {
    // One loop covers every case, so the trace names the label and command of the case that fails.
    SCOPED_TRACE(std::string(c.label) + " / " + c.command);
    EXPECT_EQ(shell::is_granted(table, c.label, c.command), c.granted);
  }
  EXPECT_EQ(table.size(), 2u);
  // These counts pin the whole grant: adding a command to a label's list, or dropping one, fails
  // here until the expected sum changes with it.
  EXPECT_EQ(table.at("main").size(), 22u + 5u + 2u);
  EXPECT_EQ(table.at("message-notifications").size(), 4u + 2u);
}

}  // namespace
}  // namespace vemora
