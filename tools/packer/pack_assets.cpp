// Packs a built web client folder into a C++ source file: every file
// brotli-compressed under its path with a leading "/", and the CSP hashes
// ("'sha256-<base64>'") of the page script (the file index.html's script
// element loads) and of every worker script (assets/*worker*.js: the page
// script starts them, index.html does not name them).
//
//   pack_assets <dist-folder> <output.cpp> <function-name>
//
// The output defines `const vemora::PackedAssets& vemora::<function-name>()`.
// It is only rewritten when its content changes, so an unchanged client does
// not recompile.
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string brotli(const std::string& plain) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) size = plain.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string base64(const unsigned char* data, std::size_t size) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < size; i += 3) {
    std::uint32_t n = std::uint32_t(data[i]) << 16;
    if (i + 1 < size) n |= std::uint32_t(data[i + 1]) << 8;
    if (i + 2 < size) n |= data[i + 2];
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += i + 1 < size ? alphabet[(n >> 6) & 63] : '=';
    out += i + 2 < size ? alphabet[n & 63] : '=';
  }
  return out;
}

std::string script_hash(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return "'sha256-" + base64(digest, sizeof digest) + "'";
}

// A C++ string literal of arbitrary bytes, split over lines.
void write_literal(std::ostream& out, const std::string& bytes) {
  out << "\n    \"";
  std::size_t column = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    // Octal escapes are at most three digits, so the next byte cannot be
    // swallowed by them (unlike \x escapes).
    out << '\\' << char('0' + (c >> 6)) << char('0' + ((c >> 3) & 7)) << char('0' + (c & 7));
    if (++column == 40 && i + 1 < bytes.size()) {
      out << "\"\n    \"";
      column = 0;
    }
  }
  out << "\"";
}

// The packed path ("/assets/x.js") of the file a `src` attribute names, or
// nothing for a script from elsewhere (another origin, a data URL).
std::string local_path(std::string src) {
  src = src.substr(0, src.find_first_of("?#"));
  if (src.empty() || src.find(':') != std::string::npos || src.starts_with("//")) return {};
  if (src.starts_with("./")) src.erase(0, 2);
  return src.starts_with("/") ? src : "/" + src;
}

// The local scripts index.html loads with script elements, in page order.
std::vector<std::string> page_scripts(const std::string& html) {
  static const std::regex script(R"re(<script\b[^>]*?\bsrc\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))re",
                                 std::regex::icase);
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), script); it != std::sregex_iterator(); ++it) {
    const auto& m = *it;
    const std::string src = m[1].matched ? m[1].str() : m[2].matched ? m[2].str() : m[3].str();
    if (auto path = local_path(src); !path.empty()) out.push_back(path);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: pack_assets <dist-folder> <output.cpp> <function-name>\n";
    return 2;
  }
  try {
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
    const fs::path dist = argv[1];
    const fs::path output = argv[2];
    const std::string function = argv[3];
    if (!fs::is_directory(dist)) throw std::runtime_error(dist.string() + " is not a folder");

    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
      if (entry.is_regular_file()) paths.push_back("/" + fs::relative(entry.path(), dist).generic_string());
    }
    std::sort(paths.begin(), paths.end());
    if (std::find(paths.begin(), paths.end(), "/index.html") == paths.end()) {
      throw std::runtime_error(dist.string() + " has no index.html");
    }

    // The page script is the one index.html loads, whatever the bundler
    // named it.
    const auto scripts = page_scripts(read_file(dist / "index.html"));
    if (scripts.size() > 1) throw std::runtime_error("index.html loads more than one script: one page hash is kept");
    const std::string page_script = scripts.empty() ? std::string() : scripts.front();
    if (!page_script.empty() && std::find(paths.begin(), paths.end(), page_script) == paths.end())
      throw std::runtime_error("index.html loads " + page_script + ", which is not in " + dist.string());

    std::string page_hash;
    std::vector<std::string> worker_hashes;  // every worker script the client ships (key wrapping, MP3)
    std::ostringstream out;
    out << "// Generated by pack_assets from the built web client. Do not edit.\n"
           "#include <string_view>\n"
           "#include \"context/packed_assets.h\"\n\n"
           "namespace vemora {\nnamespace {\nusing namespace std::string_view_literals;\n"
           "const PackedFile files[] = {\n";
    std::size_t plain_total = 0, packed_total = 0;
    for (const auto& path : paths) {
      const std::string plain = read_file(dist / path.substr(1));
      const std::string packed = brotli(plain);
      plain_total += plain.size();
      packed_total += packed.size();
      const fs::path p(path);
      const std::string name = p.filename().string();
      if (path == page_script) {
        page_hash = script_hash(plain);
      } else if (p.parent_path() == "/assets" && p.extension() == ".js" && name.find("worker") != std::string::npos) {
        worker_hashes.push_back(script_hash(plain));
      }
      out << "  {\"";
      for (char c : path) {
        if (c == '"' || c == '\\') out << '\\';
        out << c;
      }
      out << "\"sv,";
      write_literal(out, packed);
      out << "sv,\n    " << plain.size() << "},\n";
    }
    out << "};\nconst std::string_view hashes[] = {";
    std::size_t hash_count = 0;
    std::vector<const std::string*> all_hashes{&page_hash};
    for (const auto& h : worker_hashes) all_hashes.push_back(&h);
    for (const auto* h : all_hashes) {
      if (h->empty()) continue;
      out << (hash_count++ ? ", " : "") << "\"" << *h << "\"sv";
    }
    if (hash_count == 0) out << "\"\"sv";
    out << "};\n}  // namespace\n\n"
        << "const PackedAssets& " << function << "() {\n"
        << "  static const PackedAssets assets{files, std::span<const std::string_view>(hashes, " << hash_count
        << ")};\n  return assets;\n}\n\n}  // namespace vemora\n";

    const std::string text = out.str();
    std::error_code ec;
    if (fs::exists(output, ec) && read_file(output) == text) return 0;
    fs::create_directories(output.parent_path(), ec);
    const fs::path temporary = output.string() + ".tmp";
    {
      std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
      file << text;
      if (!file) throw std::runtime_error("cannot write " + temporary.string());
    }
    fs::rename(temporary, output);
    std::cout << "packed " << paths.size() << " files: " << plain_total << " bytes, " << packed_total
              << " compressed\n";
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "pack_assets: " << error.what() << "\n";
    return 1;
  }
}
