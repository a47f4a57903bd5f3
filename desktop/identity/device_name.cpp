// The name this computer gives itself when signing in.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "common/utf8.h"
#include "identity/identity_key.h"

namespace vemora {

// Takes the first source that is non-null and valid UTF-8; only the system host name must also be
// non-empty, so an empty COMPUTERNAME still wins. With none usable, the default name is wrapped
// the same way.
std::string device_name_from(const char* computername, const char* hostname, const char* system_host_name) {
  std::string name = "计算机";
  if (computername != nullptr && is_valid_utf8(computername)) {
    name = computername;
  } else if (hostname != nullptr && is_valid_utf8(hostname)) {
    name = hostname;
  } else if (system_host_name != nullptr && *system_host_name != '\0' && is_valid_utf8(system_host_name)) {
    name = system_host_name;
  }
  return "Linux (" + name + ")";
}

std::string get_device_name() {
  char host[HOST_NAME_MAX + 1] = {};
  // Passing one byte less than the zeroed buffer keeps the name terminated even if gethostname
  // truncates it.
  const bool have_host = ::gethostname(host, sizeof host - 1) == 0;
  return device_name_from(std::getenv("COMPUTERNAME"), std::getenv("HOSTNAME"), have_host ? host : nullptr);
}

}  // namespace vemora
