/*
 * Decodes UTF-8 one sequence at a time through decode_at, which each public call walks from the
 * start; validation stops at the first bad sequence, while the lossy and code-point walks step
 * past it by its returned length.
 */
#include "common/utf8.h"

namespace vemora {
namespace {

// Decodes one sequence at `i`: its code point and length, or, for an
// ill-formed sequence, the length of its maximal valid prefix (at least 1) so
// one U+FFFD replaces it, as the Unicode replacement practice asks.
struct Decoded {
  char32_t cp;
  std::size_t len;
  bool ok;
};

Decoded decode_at(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need;
  char32_t cp;
  // lo and hi bound only the second byte: E0 needs A0 or more to exclude overlong forms, ED at
  // most 9F to exclude surrogates, F0 at least 90 and F4 at most 8F to stay within U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // C0, C1, F5 to FF and stray continuation bytes are each one bad byte.
    return {0, 1, false};
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    // A sequence cut off by the end counts the k bytes read so far as one bad sequence, so E6 96
    // at the end gives one replacement.
    if (i + k >= s.size()) return {0, k, false};
    const unsigned char b = byte(i + k);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return {0, k, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1, true};
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    auto d = decode_at(bytes, i);
    if (!d.ok) return false;
    i += d.len;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  // Only a first guess: each bad run of one or more bytes becomes the three bytes of U+FFFD.
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    auto d = decode_at(bytes, i);
    if (d.ok) {
      out.append(bytes.substr(i, d.len));
    } else {
      append_utf8(out, U'\uFFFD');
    }
    i += d.len;
  }
  return out;
}

std::vector<char32_t> code_points(std::string_view utf8) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < utf8.size();) {
    auto d = decode_at(utf8, i);
    out.push_back(d.ok ? d.cp : U'\uFFFD');
    i += d.len;
  }
  return out;
}

bool is_blank_text(std::string_view text) {
  // Ill-formed text is never blank, though code_points would read it as U+FFFD.
  if (!is_valid_utf8(text)) return false;
  for (char32_t cp : code_points(text)) {
    // The Unicode White_Space property.
    const bool white = (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
                       (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
                       cp == 0x3000;
    if (!white) return false;
  }
  return true;
}

}  // namespace vemora
