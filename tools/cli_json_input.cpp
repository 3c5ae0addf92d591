// SPDX-License-Identifier: MIT
// kemi_wlan_cli --object-json: one flat JSON object of strings, the form
// --json prints, read back into NAME=VALUE entries. \uXXXX is the character
// in UTF-8, as JSON means it; a lone \uDC80..\uDCFF, which is no character,
// is the byte 0x80..0xFF again (--json's form for bytes that are not UTF-8).
#include <cstdlib>
#include <cstring>

#include "tools/cli.h"

namespace cli {

namespace {

struct Reader {
  const char* at;
  void spaces() {
    while (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r') ++at;
  }
  bool take(char c) {
    spaces();
    if (*at != c) return false;
    ++at;
    return true;
  }
};

// --json's form for a byte that is not UTF-8: a lone low surrogate.
constexpr long RAW_BYTE_BASE = 0xDC00;
constexpr long RAW_BYTE_FIRST = RAW_BYTE_BASE + 0x80;
constexpr long RAW_BYTE_LAST = RAW_BYTE_BASE + 0xFF;

int hexValue(const char* text) {
  int value = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// A code point as UTF-8 into out; its length.
std::size_t utf8Put(unsigned long point, char* out) {
  if (point < 0x800) {
    out[0] = static_cast<char>(0xC0 | (point >> 6));
    out[1] = static_cast<char>(0x80 | (point & 0x3F));
    return 2;
  }
  if (point < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (point >> 12));
    out[1] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (point & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (point >> 18));
  out[1] = static_cast<char>(0x80 | ((point >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (point & 0x3F));
  return 4;
}

// A JSON string into out (room enough: a decoded string is never longer);
// false when it is not one, or holds a NUL.
bool stringRead(Reader& r, char* out) {
  if (!r.take('"')) return false;
  std::size_t n = 0;
  for (;;) {
    const char c = *r.at++;
    if (c == '\0' || static_cast<unsigned char>(c) < 0x20) return false;
    if (c == '"') break;
    if (c != '\\') {
      out[n++] = c;
      continue;
    }
    const char e = *r.at++;
    const char* simple = std::strchr("\"\\/bfnrt", e);
    if (e != '\0' && simple != nullptr) {
      out[n++] = "\"\\/\b\f\n\r\t"[simple - "\"\\/bfnrt"];
      continue;
    }
    if (e != 'u') return false;
    long point = hexValue(r.at);
    if (point <= 0) return false;
    r.at += 4;
    if (point >= 0xD800 && point <= 0xDBFF) {  // a surrogate pair
      const long low = r.at[0] == '\\' && r.at[1] == 'u' ? hexValue(r.at + 2) : -1;
      if (low < 0xDC00 || low > 0xDFFF) return false;
      r.at += 6;
      point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
    } else if (point >= RAW_BYTE_FIRST && point <= RAW_BYTE_LAST) {
      out[n++] = static_cast<char>(point - RAW_BYTE_BASE);  // a byte, as --json writes one
      continue;
    } else if (point >= 0xDC00 && point <= 0xDFFF) {
      return false;
    }
    if (point < 0x80)
      out[n++] = static_cast<char>(point);
    else
      n += utf8Put(static_cast<unsigned long>(point), out + n);
  }
  out[n] = '\0';
  return true;
}

}  // namespace

bool jsonObjectRead(const char* text, bool (*entry)(const char* name, const char* value, void* context),
                    void* context) {
  const std::size_t room = std::strlen(text) + 1;
  char* name = static_cast<char*>(std::malloc(room));
  char* value = static_cast<char*>(std::malloc(room));
  Reader r{text};
  bool ok = name != nullptr && value != nullptr && r.take('{');
  if (ok && !r.take('}')) {
    do {
      ok = stringRead(r, name) && r.take(':') && stringRead(r, value) && name[0] != '\0' && entry(name, value, context);
    } while (ok && r.take(','));
    ok = ok && r.take('}');
  }
  r.spaces();
  ok = ok && *r.at == '\0';
  std::free(name);
  std::free(value);
  return ok;
}

}  // namespace cli
