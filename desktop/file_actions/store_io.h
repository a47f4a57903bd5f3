#pragma once
// File primitives of the downloaded-file store and the clipboard staging area.
// None of them follows a symbolic link in the last component: the store never
// makes links, so a link found there was planted and is not ours to follow.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vemora {

// `n` random ASCII letters and digits.
std::string random_alnum(std::size_t n);

// The whole content of a small regular file; nullopt when it is missing, not
// a regular file or unreadable.
std::optional<std::string> read_record(const std::filesystem::path& path);

// Replaces `path` with a private file holding `data` (written beside it and
// renamed over it, so the old record stays whole on a failure); false on any failure.
bool write_record(const std::filesystem::path& path, std::string_view data);

// Creates `path` as a new private file (never over an existing name: EEXIST)
// open for writing, and holds an exclusive lock on it until it is closed.
// The start-up sweep of another instance passes over a locked temporary file,
// so a temporary file keeps this lock until it is renamed into place.
// -1 on failure, with errno set.
int create_locked_temp(const std::filesystem::path& path);

// True when `name` is the name of a temporary file beside the records of a
// file's store folder: a record's name (`filename`, `export.json`, or
// `content` for the content being stored) followed by ".tmp" and six letters
// or digits (`content.tmpAb12Cd`). Nothing a sender names is kept in that
// folder, so no stored file takes such a name.
bool is_store_temp_name(std::string_view name);

// True when `name` has the form of the temporary files earlier versions wrote
// into a `content` folder: ".tmp" and six letters or digits. A received file
// may have such a name too, so the name alone proves nothing.
bool is_old_content_temp_name(std::string_view name);

// Removes the regular file `name` in the open folder `dir` unless a writer
// holds its lock (see create_locked_temp), it was renamed away meanwhile, or
// `keep` (given the opened file) answers true; links are left alone. True
// when it was removed.
bool remove_unlocked_temp_at(int dir, const std::string& name, const std::function<bool(int fd)>& keep = nullptr);

// Writes all of `data` to an open descriptor; false on any failure.
bool write_all(int fd, std::span<const std::uint8_t> data);

// Copies the content of the regular file `from` to the entry `to`: written to
// a new file in the folder of `to`, synced, and renamed over the name, so a
// failure part-way leaves an existing `to` whole and no partial file behind.
// A link at `to` is replaced by the copy, never written through; another kind
// of entry there (a folder, a pipe) is refused. A new `to` gets the ordinary
// mode of the user's files (0666 less the umask), not the stored file's
// private one: it is the user's own copy outside the store; a replaced file
// keeps its permission bits.
bool copy_file_content(const std::filesystem::path& from, const std::filesystem::path& to);

// True when `path` is a folder and not a link to one.
bool is_plain_dir(const std::filesystem::path& path);

// True when `path` is a regular file and not a link to one.
bool is_plain_file(const std::filesystem::path& path);

// Reads exactly `length` bytes at `start` from the file at `path`, opening and
// closing it within the call. The failure says which step failed.
struct RangeReadTexts {
  const char* open;
  const char* seek;
  const char* read;
};
std::optional<std::vector<std::uint8_t>> read_file_range(const std::filesystem::path& path, std::uint64_t start,
                                                         std::uint64_t length, const RangeReadTexts& texts,
                                                         std::string& error);

// The most one ranged read may cover: 4 MiB.
inline constexpr std::uint64_t kMaxReadWindow = 0x400000;

}  // namespace vemora
