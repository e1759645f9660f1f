/*
 * Validates, decodes, encodes and counts UTF-8 text. is_valid_utf8 checks a whole string for
 * well-formed sequences. decode then reads one code point at a time and relies on that check: it
 * catches truncated sequences and bad continuation bytes but not overlong forms or surrogates.
 * append_utf8 is its inverse, and code_point_count counts lead bytes.
 */
#include "text/utf8.h"

#include <cstdint>
#include <cstring>

namespace quillmora::text {

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // ASCII fast path: thirty-two bytes, then eight, at a time.
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    while (i + 32 <= n) {
      std::uint64_t chunk[4];
      // memcpy loads the chunk without alignment demands; any byte with its high bit set stops the
      // loop so the byte-wise code below handles it.
      std::memcpy(chunk, p + i, sizeof chunk);
      if ((chunk[0] | chunk[1] | chunk[2] | chunk[3]) & kHighBits) break;
      i += 32;
    }
    while (i + 8 <= n) {
      std::uint64_t chunk;
      std::memcpy(&chunk, p + i, sizeof chunk);
      if (chunk & kHighBits) break;
      i += 8;
    }
    // The fast paths may have consumed every byte.
    if (i >= n) break;
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    char32_t cp;
    // Starting at C2 rejects C0 and C1, whose two-byte forms are always overlong.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      // For C3 A9 the lead gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Overlong three- and four-byte forms only show once the value is built: E0 80 80 yields 0.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    i += len;
  }
  return true;
}

char32_t decode(std::string_view s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  const std::size_t len = sequence_length(c);
  // sequence_length returns 1 for stray continuation bytes and leads F8 and above.
  if (len == 1 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += len;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::size_t code_point_count(std::string_view s) {
  std::size_t count = 0;
  // Continuation bytes are 10xxxxxx, so "é" (C3 A9) counts as 1.
  for (unsigned char c : s) count += (c & 0xC0) != 0x80;
  return count;
}

}  // namespace quillmora::text
