// SPDX-License-Identifier: MIT
// kemi_wlan_cli: the input object from the command line, and the output
// object printed. NAME=VALUE entries need the stand-in's entry API; the
// object-list library's own text works with any platform.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/unique_fd.h"
#include "base/utf8_text.h"
#include "help_object_create.h"
#include "tools/cli.h"
#ifdef KEMI_CLI_ENTRY_API
#include "help_objlist_sim.h"
#endif

namespace cli {

namespace {

// Builds the input object from the command line and prints the output object. objectBuild starts
// from an empty object and puts into it the --object text, then --object-json, then the NAME=VALUE
// arguments, in that order. The first failure sets the status, frees the object and returns null,
// so a caller never gets one half filled. Both - forms read standard input through inputRead.
constexpr std::size_t OBJECT_TEXT_MAX = 64 * 1024;

// All of standard input, terminated; none when too long.
char* inputRead() {
  // One zeroed byte past the limit, which read is never offered, keeps the text terminated.
  auto* text = static_cast<char*>(std::calloc(OBJECT_TEXT_MAX + 1, 1));
  std::size_t used = 0;
  // Reaching the limit counts as too long even when nothing follows: 65535 bytes are accepted,
  // 65536 are not.
  while (text != nullptr && used < OBJECT_TEXT_MAX) {
    const ssize_t n = read(0, text + used, OBJECT_TEXT_MAX - used);
    if (n <= 0) return text;
    used += static_cast<std::size_t>(n);
  }
  std::free(text);
  return nullptr;
}

#ifdef KEMI_CLI_ENTRY_API
int plainEntryPrint(const char* name, const char* value, void*) {
  textPrint(name, std::strlen(name), false);
  fputc('=', results);
  textPrint(value, std::strlen(value), false);
  fputc('\n', results);
  return 0;
}

// first points to a bool of objectPrint that is true until one pair is out, so the comma goes
// between pairs: "A": "1" and then , "B": "2".
int jsonEntryPrint(const char* name, const char* value, void* first) {
  if (!*static_cast<bool*>(first)) fputs(", ", results);
  *static_cast<bool*>(first) = false;
  jsonStringPrint(name);
  fputs(": ", results);
  jsonStringPrint(value);
  return 0;
}
#endif

}  // namespace

#ifdef KEMI_CLI_ENTRY_API
// Names and values read back by the output's rule (utf8TextRead).
static bool jsonEntryTake(const char* name, const char* value, void* obj) {
  const std::size_t nameLength = std::strlen(name);
  const std::size_t valueLength = std::strlen(value);
  kemi::CBuffer<char> bytes(static_cast<char*>(std::malloc(nameLength + valueLength + 2)));
  if (!bytes) return false;
  utf8TextRead(name, nameLength, bytes.get(), nameLength + 1);
  char* valueBytes = bytes.get() + nameLength + 1;
  utf8TextRead(value, valueLength, valueBytes, valueLength + 1);
  return help_objValueSet(static_cast<HelpObjList*>(obj), bytes.get(), valueBytes) == 0;
}
#endif

#ifndef KEMI_CLI_ENTRY_API
// Entries by name need the stand-in's entry API: a usage error elsewhere.
static HelpObjList* entryApiMissing(const char* what, HelpObjList* obj, int* status) {
  *status = fail(USAGE, "%s needs the object-list stand-in's entry API; give the object's own text with --object "
                        "TEXT (or - for standard input)", what);
  objectFree(obj);
  return nullptr;
}
#endif

HelpObjList* objectBuild(const Options& options, char** entries, int count, int* status) {
  *status = OK;
  HelpObjList* obj = helpObjectCreate();
  if (obj == nullptr) {
    *status = fail(FAILED, "out of memory");
    return nullptr;
  }
  if (options.objectText != nullptr) {
    char* stdinText = std::strcmp(options.objectText, "-") == 0 ? inputRead() : nullptr;
    const char* given = stdinText != nullptr ? stdinText : options.objectText;
    // The text as the output gives it: read back by its rule (utf8TextRead).
    const std::size_t length = std::strlen(given);
    kemi::CBuffer<char> text(static_cast<char*>(std::malloc(length + 1)));
    if (text) utf8TextRead(given, length, text.get(), length + 1);
    const int parsed = (std::strcmp(options.objectText, "-") == 0 && stdinText == nullptr) || !text
                           ? -1
                           : objToBuffDeSerialize(obj, text.get());
    std::free(stdinText);
    if (parsed == -1) {
      *status = fail(USAGE, "--object: not an object-list text");
      objectFree(obj);
      return nullptr;
    }
  }
  if (options.objectJson != nullptr) {
#ifdef KEMI_CLI_ENTRY_API
    const bool fromInput = std::strcmp(options.objectJson, "-") == 0;
    char* stdinText = fromInput ? inputRead() : nullptr;
    const bool read = (!fromInput || stdinText != nullptr) &&
                      jsonObjectRead(fromInput ? stdinText : options.objectJson, jsonEntryTake, obj);
    std::free(stdinText);
    if (!read) {
      *status = fail(USAGE, "--object-json: not one flat JSON object of strings");
      objectFree(obj);
      return nullptr;
    }
#else
    return entryApiMissing("--object-json", obj, status);
#endif
  }
  for (int i = 0; i < count; ++i) {
    const char* eq = std::strchr(entries[i], '=');
    if (eq == nullptr || eq == entries[i]) {
      *status = fail(USAGE, "input entries are NAME=VALUE: '%s'", entries[i]);
      objectFree(obj);
      return nullptr;
    }
#ifdef KEMI_CLI_ENTRY_API
    char name[256];
    snprintf(name, sizeof(name), "%.*s", static_cast<int>(eq - entries[i]), entries[i]);
    if (help_objValueSet(obj, name, eq + 1) != 0) {
      *status = fail(USAGE, "bad input entry name '%s'", name);
      objectFree(obj);
      return nullptr;
    }
#else
    return entryApiMissing("NAME=VALUE input", obj, status);
#endif
  }
  return obj;
}

void objectFree(HelpObjList* obj) {
#ifdef KEMI_CLI_ENTRY_API
  help_objFree(obj);
#else
  // The object's contents are released before its own memory, as help_delObj still needs the
  // object.
  if (obj != nullptr) help_delObj(obj, 4, 2);
  std::free(obj);
#endif
}

void objectPrint(HelpObjList* obj, bool json) {
#ifdef KEMI_CLI_ENTRY_API
  if (json) {
    bool first = true;
    fputc('{', results);
    help_objForEach(obj, jsonEntryPrint, &first);
    fputs("}\n", results);
  } else {
    help_objForEach(obj, plainEntryPrint, nullptr);
  }
#else
  // Without the entry API: the library's own text of the object.
  const int size = objSerializedStringLengthGet(obj);
  char* text = size > 0 ? static_cast<char*>(std::calloc(static_cast<std::size_t>(size), 1)) : nullptr;
  const bool written = text != nullptr && objToBuffSerialize(obj, text) != -1;
  if (json) {
    // Without a serialized text the braces are still printed, so that --json output stays a valid,
    // empty object.
    fputs(written ? "{\"object\": " : "{", results);
    if (written) jsonStringPrint(text);
    fputs("}\n", results);
  } else if (written) {
    fputs(text, results);
  }
  std::free(text);
#endif
}

}  // namespace cli
