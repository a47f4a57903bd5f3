/*
 * Drives AssetServer and build_app_context over packed fixture bundles, comparing each served body
 * with the same file read from the fixture folder, and over tiny bundles compressed in the test to
 * reach the 404, damaged-data and missing-icon paths. Hash checks recompute SHA-256 with
 * libsodium, so each such test calls sodium_init first.
 */
#include "context/asset_server.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "context/app_context.h"

namespace vemora {
// Two packed bundles; the second holds a decoy script and several workers for the hash test.
const PackedAssets& packed_fixture_assets();
const PackedAssets& packed_renamed_fixture_assets();
}  // namespace vemora

namespace vemora {
namespace {

const char* kFixture = VEMORA_FIXTURE_DIST;

// Keys start with a slash, dropped so the key joins under the fixture folder.
std::string fixture_file(const std::string& key) {
  std::ifstream in(std::filesystem::path(kFixture) / key.substr(1), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The base64 of the digest, in the form a CSP hash source uses after 'sha256-'; the buffer size
// includes the terminating NUL.
std::string sha256_base64(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char text[sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return text;
}

TEST(PackedAssets, ThePageScriptIsTheOneIndexHtmlLoadsAndEveryWorkerIsHashed) {
  ASSERT_GE(sodium_init(), 0);
  auto file = [](const std::string& name) {
    std::ifstream in(std::filesystem::path(VEMORA_RENAMED_FIXTURE_DIST) / name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  };
  const auto& assets = packed_renamed_fixture_assets();
  // Three hashes: the page script that index.html loads, then both workers in name order.
  ASSERT_EQ(assets.script_hashes.size(), 3u);
  // Not assets/index-decoy.js, which only looks like a page script; and every
  // worker, not only the first one in name order.
  EXPECT_EQ(assets.script_hashes[0], "'sha256-" + sha256_base64(file("assets/main.a1b2.js")) + "'");
  EXPECT_EQ(assets.script_hashes[1], "'sha256-" + sha256_base64(file("assets/encoder.worker-Zz9.js")) + "'");
  EXPECT_EQ(assets.script_hashes[2], "'sha256-" + sha256_base64(file("assets/keyWrap.worker-Ab3.js")) + "'");
}

std::optional<std::string> header(const shell::AssetResponse& response, const std::string& name) {
  for (const auto& [key, value] : response.headers)
    if (key == name) return value;
  return std::nullopt;
}

struct Case {
  std::string path;
  std::string served;  // key of the fixture file whose bytes come back
  std::string type;
};

TEST(AssetServer, ServesEachPathByTheLookupOrderWithItsType) {
  ASSERT_GE(sodium_init(), 0);
  AssetServer server(packed_fixture_assets(), content_security_policy());
  // The paths cover each lookup step: exact, plus .html, plus /index.html, percent decoding, query
  // stripping, and the fallback to the page for unknown routes and files.
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/index.html?vemora-notifications=1", "/index.html", "text/html"},
      {"/chats/42", "/index.html", "text/html"},   // a route of the client
      {"/about", "/about.html", "text/html"},      // path + ".html"
      {"/%61bout", "/about.html", "text/html"},    // percent-decoded first
      {"/docs", "/docs/index.html", "text/html"},  // path + "/index.html"
      {"/docs/", "/docs/index.html", "text/html"},
      {"/assets/index-Fx1a2b.js", "/assets/index-Fx1a2b.js", "text/javascript"},
      {"/assets/mp3.worker-Wk7d.js", "/assets/mp3.worker-Wk7d.js", "text/javascript"},
      {"/assets/index-St9c.css", "/assets/index-St9c.css", "text/css"},
      {"/assets/two%20words.txt", "/assets/two words.txt", "application/octet-stream"},
      {"/data.json", "/data.json", "application/octet-stream"},
      {"/user-avatars/1.jpg", "/user-avatars/1.jpg", "image/jpeg"},
      {"/picture.bin", "/picture.bin", "image/jpeg"},  // the bytes decide, not the name
      {"/favicon.ico", "/favicon.ico", "image/x-icon"},
      {"/assets/missing.js", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto response = server.serve(c.path, "vemora://app");
    ASSERT_EQ(response.status, 200);
    ASSERT_TRUE(response.body);
    // Compared with the file read straight from disk, so decompression must give back the exact
    // bytes.
    EXPECT_EQ(*response.body, fixture_file(c.served));
    EXPECT_EQ(response.content_type, c.type);
    EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "vemora://app");
    // The policy goes with pages only.
    EXPECT_EQ(header(response, "Content-Security-Policy").has_value(), c.served.ends_with(".html"));
  }
}

TEST(AssetServer, PagePolicyAddsTheHashesOfTheServedScriptsToScriptSrc) {
  ASSERT_GE(sodium_init(), 0);
  AssetServer server(packed_fixture_assets(), content_security_policy());
  auto page = server.serve("/", "vemora://app");
  auto policy = header(page, "Content-Security-Policy");
  ASSERT_TRUE(policy);

  // The bodies come from the server itself, so the hashes are of exactly the served bytes.
  const std::string page_script = *server.serve("/assets/index-Fx1a2b.js", "vemora://app").body;
  const std::string worker = *server.serve("/assets/mp3.worker-Wk7d.js", "vemora://app").body;
  std::string expected = content_security_policy();
  const std::string hashes = " 'sha256-" + sha256_base64(page_script) + "' 'sha256-" + sha256_base64(worker) + "'";
  // The expected policy is the stored one with the page script's hash, then the worker's, inserted
  // right after script-src's own sources.
  expected.insert(expected.find("script-src 'self' data:") + std::string("script-src 'self' data:").size(), hashes);
  EXPECT_EQ(*policy, expected);
  // script-src-elem and the others are left alone.
  EXPECT_NE(policy->find("; script-src-elem 'self'; "), std::string::npos);
}

TEST(AssetServer, AnswersTheRequestingOrigin) {
  AssetServer server(packed_fixture_assets(), content_security_policy());
  // The header echoes whichever origin asks, not a fixed one.
  EXPECT_EQ(header(server.serve("/favicon.ico", "vemora://other"), "Access-Control-Allow-Origin"), "vemora://other");
}

std::string compress(const std::string& plain) {
  // Slack above the bound; size comes back as the real compressed length, which then shrinks the
  // buffer.
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
  std::string out(size, '\0');
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                        reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

TEST(AssetServer, WithoutAnyPageNothingIsFound) {
  // Static, since the server keeps a reference to the bundle; 3 is the plain size of "p{}".
  static const std::string css = compress("p{}");
  static const PackedFile files[] = {{"/style.css", css, 3}};
  static const PackedAssets assets{files, {}};
  AssetServer server(assets, content_security_policy());
  EXPECT_EQ(server.serve("/style.css", "vemora://app").status, 200);
  // With no /index.html even the fallback finds nothing, so / answers 404.
  EXPECT_EQ(server.serve("/", "vemora://app").status, 404);
}

TEST(AssetServer, DamagedCompressedBytesAreNotServed) {
  // The bytes are not Brotli, so decoding fails and serve answers 500; the test only requires that
  // it is not 200.
  static const PackedFile files[] = {{"/index.html", "not brotli at all", 40}};
  static const PackedAssets assets{files, {}};
  AssetServer server(assets, content_security_policy());
  EXPECT_NE(server.serve("/", "vemora://app").status, 200);
}

TEST(AppContext, DefaultIconIsThePackedFaviconAt32) {
  std::vector<std::uint8_t> seen;
  std::uint32_t seen_size = 0;
  auto context = build_app_context(
      packed_fixture_assets(),
      [&](std::span<const std::uint8_t> file, std::uint32_t size) {
        seen.assign(file.begin(), file.end());
        seen_size = size;
        return std::optional<shell::Icon>(shell::Icon{size, size, std::vector<std::uint8_t>(size * size * 4, 7)});
      },
      {});
  const std::string favicon = fixture_file("/favicon.ico");
  EXPECT_EQ(std::string(seen.begin(), seen.end()), favicon);
  EXPECT_EQ(seen_size, 32u);
  ASSERT_TRUE(context.default_icon);
  EXPECT_EQ(context.default_icon->width, 32u);
}

TEST(AppContext, NoIconWhenTheFaviconIsMissingOrUnreadable) {
  static const std::string page = compress("<p></p>");
  static const PackedFile files[] = {{"/index.html", page, 7}};
  static const PackedAssets without{files, {}};
  bool called = false;
  auto context = build_app_context(without,
                                   [&](auto, auto) {
                                     called = true;
                                     return std::optional<shell::Icon>(shell::Icon{});
                                   },
                                   {});
  EXPECT_FALSE(called);  // the page the fallback answers is no icon
  EXPECT_FALSE(context.default_icon);

  // A decoder that fails leaves no icon even though the favicon is found.
  auto unreadable =
      build_app_context(packed_fixture_assets(), [](auto, auto) { return std::optional<shell::Icon>(); }, {});
  EXPECT_FALSE(unreadable.default_icon);
}

}  // namespace
}  // namespace vemora
