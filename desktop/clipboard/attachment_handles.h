#pragma once
// Files pasted into the composer, readable by handle without being copied.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>

#include "common/guarded.h"

namespace vemora {

struct AttachmentEntry {
  std::filesystem::path path;      // canonical path at registration (links resolved)
  unsigned __int128 modified = 0;  // fingerprint at registration, nanoseconds since 1970
  std::uint64_t size = 0;          // fingerprint at registration, bytes
};

// Managed state: handle text -> registered file. Entries are added when the
// clipboard's files are read and removed only on release.
struct AttachmentHandles {
  Guarded<std::unordered_map<std::string, AttachmentEntry>> entries;
};

// The next handle number, process-wide: 1, 2, 3, ... never reused or reset.
std::uint64_t next_attachment_handle();

}  // namespace vemora
