// SPDX-License-Identifier: MIT
// Stand-in for libhelper.so: records of name/value entries, linked from the
// record's list head, and their text form.
//
// Text form: "help_objlist <count>\n" then per entry "<name>=<length>:<value>\n";
// the value is <length> bytes and may hold any byte but NUL. The empty text is
// the empty record.
#include "help_objlist_sim.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Keeps name/value records as circular doubly linked lists and converts them to and from a
// length-prefixed text. The record's own head closes the ring, so a walk ends on reaching the head
// again, and an empty record links to itself. Changes to values go through entrySet, which both
// help_objValueSet and the text reader use, so both obey the same name rules. To write a text,
// callers ask objSerializedStringLengthGet for the size, supply that buffer, then call
// objToBuffSerialize. Entries own their name and value copies until replaced or deleted.
struct Entry {
  HelpObjListHead link;  // first: a link is its entry
  char* name;
  char* value;
};

constexpr const char* HEADER = "help_objlist";
bool callocFails = false;

// Runs when the library is loaded, before the program can create a record. Just the exact text 1
// turns failure on.
__attribute__((constructor)) void controlsLoad() {
  const char* fail = std::getenv("HELP_SIM_CALLOC_FAIL");
  callocFails = fail != nullptr && std::strcmp(fail, "1") == 0;
}

// A zeroed record has null links and is refused here; it must pass through help_objInit before
// use.
bool listValid(const HelpObjList* obj) { return obj != nullptr && obj->list.next != nullptr && obj->list.prev != nullptr; }

// Must not be given the record's head, which has no Entry around it.
Entry* entryOf(HelpObjListHead* link) { return reinterpret_cast<Entry*>(link); }

Entry* entryFind(const HelpObjList* obj, const char* name, std::size_t nameLength) {
  if (!listValid(obj)) return nullptr;
  for (HelpObjListHead* l = obj->list.next; l != &obj->list; l = l->next) {
    Entry* e = entryOf(l);
    if (std::strlen(e->name) == nameLength && std::memcmp(e->name, name, nameLength) == 0) return e;
  }
  return nullptr;
}

// These characters delimit a name in the text form; letting one through would make the text
// unreadable by objToBuffDeSerialize.
bool nameValid(const char* name, std::size_t length) {
  if (length == 0) return false;
  for (std::size_t i = 0; i < length; ++i)
    if (name[i] == '=' || name[i] == '\n' || name[i] == '\0') return false;
  return true;
}

char* bytesCopy(const char* bytes, std::size_t length) {
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, bytes, length);
  copy[length] = '\0';
  return copy;
}

int entrySet(HelpObjList* obj, const char* name, std::size_t nameLength, const char* value, std::size_t valueLength) {
  if (!listValid(obj) || !nameValid(name, nameLength)) return -1;
  // Copied before the old value is freed, so running out of memory leaves the entry as it was, and
  // value may even point into the entry being replaced.
  char* valueCopy = bytesCopy(value, valueLength);
  if (valueCopy == nullptr) return -1;
  if (Entry* e = entryFind(obj, name, nameLength)) {
    std::free(e->value);
    e->value = valueCopy;
    return 0;
  }
  auto* e = static_cast<Entry*>(std::calloc(1, sizeof(Entry)));
  char* nameCopy = bytesCopy(name, nameLength);
  if (e == nullptr || nameCopy == nullptr) {
    std::free(e);
    std::free(nameCopy);
    std::free(valueCopy);
    return -1;
  }
  e->name = nameCopy;
  e->value = valueCopy;
  HelpObjList* list = obj;
  // Links in before the head, which is the tail of the ring. Order of insertion is thus the order
  // of walks and of the text, while a replaced entry keeps its place.
  e->link.next = &list->list;
  e->link.prev = list->list.prev;
  list->list.prev->next = &e->link;
  list->list.prev = &e->link;
  return 0;
}

// Length of the text form (without terminator).
std::size_t textLength(const HelpObjList* obj) {
  char header[32];
  std::size_t total = static_cast<std::size_t>(snprintf(header, sizeof(header), "%s %d\n", HEADER,
                                                        help_objEntryCount(obj)));
  for (HelpObjListHead* l = obj->list.next; l != &obj->list; l = l->next) {
    const Entry* e = entryOf(l);
    const std::size_t valueLength = std::strlen(e->value);
    // For ssid with value kemi the entry is "ssid=4:kemi\n": 4 + 1 + 1 + 1 + 4 + 1 = 12 bytes. The
    // header "help_objlist 1\n" adds 15, giving 27.
    total += std::strlen(e->name) + 1 + static_cast<std::size_t>(snprintf(header, sizeof(header), "%zu", valueLength)) +
             1 + valueLength + 1;
  }
  return total;
}

// Reads a decimal number ending at stop; false when there is none.
bool numberRead(const char*& pos, const char* end, char stop, std::size_t& value) {
  value = 0;
  const char* start = pos;
  while (pos < end && *pos >= '0' && *pos <= '9') {
    // Checked before multiplying, so the result stays near a thousand million at most and adding 1
    // to a length cannot wrap.
    if (value > 100000000) return false;
    value = value * 10 + static_cast<std::size_t>(*pos - '0');
    ++pos;
  }
  if (pos == start || pos >= end || *pos != stop) return false;
  ++pos;
  return true;
}

}  // namespace

extern "C" {

void* help_calloc(size_t count, size_t size, const char* /*sourceTag*/, int /*line*/) {
  // The switch affects this function and so help_objCreate; entrySet allocates directly and keeps
  // working on existing records.
  if (callocFails) return nullptr;
  return std::calloc(count, size);
}

int help_delObj(HelpObjList* obj, int /*mode*/, int /*flags*/) {
  if (!listValid(obj)) return -1;
  HelpObjListHead* l = obj->list.next;
  while (l != &obj->list) {
    Entry* e = entryOf(l);
    // The next link is read before its entry is freed. Afterwards the head is linked to itself
    // again, so the record can be reused; the record itself is not freed here.
    l = l->next;
    std::free(e->name);
    std::free(e->value);
    std::free(e);
  }
  help_objInit(obj);
  return 0;
}

int objSerializedStringLengthGet(HelpObjList* obj) {
  if (!listValid(obj)) return -1;
  if (help_objEntryCount(obj) == 0) return 0;
  // Counts the terminator: the one-entry example of 27 bytes gives 28. An empty record gives 0.
  return static_cast<int>(textLength(obj) + 1);
}

int objToBuffSerialize(HelpObjList* obj, char* buffer) {
  if (!listValid(obj) || buffer == nullptr) return -1;
  // Nothing is written for an empty record, not even a terminator, so the buffer keeps its former
  // content.
  if (help_objEntryCount(obj) == 0) return 0;
  char* pos = buffer;
  pos += std::sprintf(pos, "%s %d\n", HEADER, help_objEntryCount(obj));
  for (HelpObjListHead* l = obj->list.next; l != &obj->list; l = l->next) {
    const Entry* e = entryOf(l);
    const std::size_t valueLength = std::strlen(e->value);
    pos += std::sprintf(pos, "%s=%zu:", e->name, valueLength);
    std::memcpy(pos, e->value, valueLength);
    pos += valueLength;
    *pos++ = '\n';
  }
  *pos = '\0';
  return 0;
}

// Entries are added to what obj already holds, and a name read twice keeps the later value.
// Entries read before an error stay in the record although -1 is returned.
int objToBuffDeSerialize(HelpObjList* obj, const char* text) {
  if (!listValid(obj) || text == nullptr) return -1;
  const char* pos = text;
  const char* end = text + std::strlen(text);
  if (pos == end) return 0;

  const std::size_t headerLength = std::strlen(HEADER);
  if (static_cast<std::size_t>(end - pos) <= headerLength || std::memcmp(pos, HEADER, headerLength) != 0 ||
      pos[headerLength] != ' ')
    return -1;
  pos += headerLength + 1;
  std::size_t count = 0;
  if (!numberRead(pos, end, '\n', count)) return -1;

  for (std::size_t i = 0; i < count; ++i) {
    const char* name = pos;
    while (pos < end && *pos != '=' && *pos != '\n') ++pos;
    if (pos >= end || *pos != '=') return -1;
    const std::size_t nameLength = static_cast<std::size_t>(pos - name);
    ++pos;
    std::size_t valueLength = 0;
    if (!numberRead(pos, end, ':', valueLength)) return -1;
    // The length decides where the value ends, so it may contain newlines or '='; the newline
    // after it only confirms the length.
    if (static_cast<std::size_t>(end - pos) < valueLength + 1 || pos[valueLength] != '\n') return -1;
    if (entrySet(obj, name, nameLength, pos, valueLength) != 0) return -1;
    pos += valueLength + 1;
  }
  // Bytes left over after the announced number of entries make the text invalid.
  return pos == end ? 0 : -1;
}

int stringLengthGet(const char* text, int cap) {
  if (text == nullptr || cap <= 0) return 0;
  return static_cast<int>(strnlen(text, static_cast<size_t>(cap)));
}

void help_objInit(HelpObjList* obj) {
  obj->list.next = &obj->list;
  obj->list.prev = &obj->list;
}

HelpObjList* help_objCreate(void) {
  auto* obj = static_cast<HelpObjList*>(help_calloc(1, sizeof(HelpObjList), "help_objlist", 99));
  if (obj != nullptr) help_objInit(obj);
  return obj;
}

void help_objFree(HelpObjList* obj) {
  if (obj == nullptr) return;
  help_delObj(obj, 4, 2);
  std::free(obj);
}

int help_objValueSet(HelpObjList* obj, const char* name, const char* value) {
  if (name == nullptr || value == nullptr) return -1;
  return entrySet(obj, name, std::strlen(name), value, std::strlen(value));
}

const char* help_objValueGet(const HelpObjList* obj, const char* name) {
  if (name == nullptr) return nullptr;
  const Entry* e = entryFind(obj, name, std::strlen(name));
  // The text belongs to the record and lasts until that name is set again or the record is cleared
  // or freed.
  return e != nullptr ? e->value : nullptr;
}

int help_objEntryCount(const HelpObjList* obj) {
  if (!listValid(obj)) return 0;
  int count = 0;
  for (HelpObjListHead* l = obj->list.next; l != &obj->list; l = l->next) ++count;
  return count;
}

void help_objForEach(const HelpObjList* obj, help_objVisit visit, void* context) {
  if (!listValid(obj)) return;
  for (HelpObjListHead* l = obj->list.next; l != &obj->list; l = l->next) {
    const Entry* e = entryOf(l);
    // The walk reads the entry's link after visit returns, so visit must not clear or free the
    // record.
    if (visit(e->name, e->value, context) != 0) return;
  }
}

void help_simCallocFailSet(int on) { callocFails = on != 0; }

}  // extern "C"
