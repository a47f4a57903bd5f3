// Reading a 256 MiB stored download in 4 MiB windows through the
// read_downloaded_file body (open, check, seek, read and close per window),
// beside plain pread calls on one open descriptor. Both read from the page
// cache after a warm-up pass, so the ratio is the cost of the body itself.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "file_actions/attachment_dir.h"
#include "file_actions/downloaded_files.h"
#include "file_actions/stored_file.h"
#include "shell/fake/fake_application.h"

namespace {

// kSize is exactly 64 windows of kWindow, so every window is full and both pread loops can demand
// exactly kWindow bytes back.
constexpr std::uint64_t kSize = 256ull * 1024 * 1024;
constexpr std::uint64_t kWindow = 4ull * 1024 * 1024;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Takes the samples by value, so sorting leaves the caller's vector alone. It needs at least one
// sample; with the 7 timed runs it returns the 4th smallest, v[3].
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  // mkdtemp overwrites the trailing XXXXXX in place, so it needs this writable string buffer
  // rather than a temporary.
  std::string tmpl = (std::filesystem::temp_directory_path() / "vemora-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const std::filesystem::path root = tmpl;

  shell::fake::FakeApplication app;
  app.data_dir = root;
  // plain_pread and fresh_buffer_pread open folder/content/big.bin directly, so they read the same
  // bytes as the body only if write_stored_file puts the file there.
  const auto folder = *vemora::attachment_dir(app, "bench-user", "bench-file");
  {
    std::vector<std::uint8_t> bytes(kSize);
    // The cast keeps the low byte. For example, at i = 4096 the value 4096*31 + 1 = 126977 stores
    // 1, so neighbouring pages hold different bytes.
    for (std::uint64_t i = 0; i < kSize; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + (i >> 12));
    if (!vemora::write_stored_file(folder, "big.bin", bytes)) return 1;
  }
  const auto path = folder / "content" / "big.bin";

  std::uint64_t checksum = 0;
  // Each window asks for the span from start to start + kWindow, capped at kSize. Adding one byte
  // of each answer to the printed checksum makes every result get used.
  auto through_body = [&] {
    for (std::uint64_t start = 0; start < kSize; start += kWindow) {
      auto r = vemora::read_downloaded_file(app, "bench-user", "bench-file", start, std::min(kSize, start + kWindow));
      if (!r) std::abort();
      checksum += (*r)[12345];
    }
  };
  auto plain_pread = [&] {
    const int fd = ::open(path.c_str(), O_RDONLY);
    std::vector<std::uint8_t> buffer(kWindow);
    for (std::uint64_t start = 0; start < kSize; start += kWindow) {
      if (::pread(fd, buffer.data(), kWindow, static_cast<off_t>(start)) != static_cast<ssize_t>(kWindow)) std::abort();
      checksum += buffer[12345];
    }
    ::close(fd);
  };

  // pread into a fresh zero-filled buffer per window, as an answer buffer is made.
  auto fresh_buffer_pread = [&] {
    const int fd = ::open(path.c_str(), O_RDONLY);
    for (std::uint64_t start = 0; start < kSize; start += kWindow) {
      std::vector<std::uint8_t> buffer(kWindow);
      if (::pread(fd, buffer.data(), kWindow, static_cast<off_t>(start)) != static_cast<ssize_t>(kWindow)) std::abort();
      checksum += buffer[12345];
    }
    ::close(fd);
  };

  // One untimed pass of each reader first, so no timed repetition pays for reading the file from
  // disk.
  through_body();  // warm the page cache
  plain_pread();
  std::vector<double> body_s, pread_s, fresh_s;
  // The three readers take turns within each repetition, so a slow moment of the machine affects
  // all of them alike.
  for (int rep = 0; rep < 7; ++rep) {
    auto t0 = std::chrono::steady_clock::now();
    through_body();
    body_s.push_back(seconds_since(t0));
    t0 = std::chrono::steady_clock::now();
    plain_pread();
    pread_s.push_back(seconds_since(t0));
    t0 = std::chrono::steady_clock::now();
    fresh_buffer_pread();
    fresh_s.push_back(seconds_since(t0));
  }
  // A ratio above 1 means the body is slower than a bare pread over the same windows.
  const double body = median(body_s), plain = median(pread_s), fresh = median(fresh_s);
  const double mib = static_cast<double>(kSize) / (1024 * 1024);
  std::printf("read_downloaded_file, 256 MiB in 4 MiB windows (median of 7)\n");
  std::printf("  through the body: %8.1f ms  %8.0f MiB/s\n", body * 1e3, mib / body);
  std::printf("  plain pread:      %8.1f ms  %8.0f MiB/s\n", plain * 1e3, mib / plain);
  std::printf("  pread, new buffer:%8.1f ms  %8.0f MiB/s\n", fresh * 1e3, mib / fresh);
  std::printf("  ratio body/pread: %8.2f   body/new-buffer pread: %.2f   (checksum %llu)\n", body / plain, body / fresh,
              static_cast<unsigned long long>(checksum));

  // Removes the temporary folder and its 256 MiB file; the early return 1 paths above exit before
  // reaching this.
  std::filesystem::remove_all(root);
  return 0;
}
