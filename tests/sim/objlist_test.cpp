// SPDX-License-Identifier: MIT
// The object-list stand-in: its text form round-trips, and bad text is refused.
#include <gtest/gtest.h>

#include <cstddef>

#include <string>
#include <vector>

#include "help_objlist_sim.h"

namespace {

// Checks the text form of HelpObjList in both directions, along with the list operations and
// helpers around it. The text is a header line with the entry count, then one name=length:value
// line per entry, as in "ssid=3:new". Most tests fill a record, turn it into text with this helper
// and parse that or hand-written text into another record. The helper asks for the size first,
// returns an empty string when there is no text, and fills the buffer with 0x7f so that a missing
// terminator shows.
std::string serialized(HelpObjList* obj) {
  const int size = objSerializedStringLengthGet(obj);
  if (size <= 0) return "";
  std::vector<char> buf(static_cast<size_t>(size), '\x7f');
  EXPECT_EQ(objToBuffSerialize(obj, buf.data()), 0);
  EXPECT_EQ(buf.back(), '\0');  // exactly the reported size, terminator included
  return buf.data();
}

// Owns one record and frees it at the end of the scope, also when an ASSERT returns early. It must
// not be copied, since both copies would free the same record.
struct Obj {
  HelpObjList* p = help_objCreate();
  ~Obj() { help_objFree(p); }
};

// The record as the platform's library declares it: 676 bytes on the
// gateway's 32-bit target, its list head the last 8.
TEST(ObjectRecord, SizeOnThisTarget) {
  if (sizeof(void*) == 4) {
    EXPECT_EQ(sizeof(HelpObjList), 676u);
    EXPECT_EQ(offsetof(HelpObjList, list), 668u);
  } else {
    // With 8-byte pointers the total differs, so this checks only that the list head comes last
    // with no padding after it.
    EXPECT_EQ(offsetof(HelpObjList, list) + sizeof(HelpObjListHead), sizeof(HelpObjList));
  }
}

TEST(ObjList, ValuesRoundTripWithEveryByteButNul) {
  Obj in;
  std::string every;
  for (int c = 1; c < 256; ++c) every += static_cast<char>(c);
  // The value holds the format's own separators. It survives because the parser takes the stated
  // 12 characters instead of looking for a newline.
  help_objValueSet(in.p, "ssid", "home\nnet=5:x");
  help_objValueSet(in.p, "bytes", every.c_str());
  help_objValueSet(in.p, "empty", "");
  const std::string text = serialized(in.p);

  Obj out;
  ASSERT_EQ(objToBuffDeSerialize(out.p, text.c_str()), 0);
  EXPECT_EQ(help_objEntryCount(out.p), 3);
  EXPECT_STREQ(help_objValueGet(out.p, "ssid"), "home\nnet=5:x");
  EXPECT_EQ(help_objValueGet(out.p, "bytes"), every);
  EXPECT_STREQ(help_objValueGet(out.p, "empty"), "");
}

TEST(ObjList, EmptyRecordHasNoTextAndEmptyTextIsAnEmptyRecord) {
  Obj obj;
  // An empty record gives length 0, not a header with count 0, and the parser accepts that empty
  // text in return.
  EXPECT_EQ(objSerializedStringLengthGet(obj.p), 0);
  EXPECT_EQ(objToBuffDeSerialize(obj.p, ""), 0);
  EXPECT_EQ(help_objEntryCount(obj.p), 0);
}

TEST(ObjList, DeleteEmptiesAndTheRecordStaysUsable) {
  Obj obj;
  help_objValueSet(obj.p, "a", "1");
  help_delObj(obj.p, 4, 2);
  EXPECT_EQ(help_objEntryCount(obj.p), 0);
  // The list is circular, so an empty one has its head pointing at itself. A null here would break
  // the next insert.
  EXPECT_EQ(obj.p->list.next, &obj.p->list);
  EXPECT_EQ(help_objValueSet(obj.p, "b", "2"), 0);
  EXPECT_STREQ(help_objValueGet(obj.p, "b"), "2");
}

TEST(ObjList, ParsingAddsToAndReplacesExistingEntries) {
  Obj obj;
  help_objValueSet(obj.p, "keep", "1");
  help_objValueSet(obj.p, "ssid", "old");
  // The count covers the entries in the text, not those already in the record.
  ASSERT_EQ(objToBuffDeSerialize(obj.p, "help_objlist 1\nssid=3:new\n"), 0);
  EXPECT_STREQ(help_objValueGet(obj.p, "keep"), "1");
  EXPECT_STREQ(help_objValueGet(obj.p, "ssid"), "new");
}

TEST(ObjList, MalformedTextIsRefused) {
  // In order: no header, no count, count not a number, no '=', no ':', length past the end, empty
  // name, no newline after the value, text after the last entry, and a count too large for a
  // 32-bit int.
  const char* cases[] = {
      "garbage",
      "help_objlist\n",
      "help_objlist x\n",
      "help_objlist 1\nssid3:abc\n",
      "help_objlist 1\nssid=3abc\n",
      "help_objlist 1\nssid=9:abc\n",
      "help_objlist 1\n=3:abc\n",
      "help_objlist 1\nssid=3:abcX",
      "help_objlist 1\nssid=3:abc\ntrailing",
      "help_objlist 99999999999999\n",
  };
  for (const char* text : cases) {
    Obj obj;
    EXPECT_EQ(objToBuffDeSerialize(obj.p, text), -1) << text;
  }
}

TEST(ObjList, EveryTruncationIsRefused) {
  Obj in;
  help_objValueSet(in.p, "ssid", "homenet");
  help_objValueSet(in.p, "channel", "11");
  const std::string text = serialized(in.p);
  // Starts at 1 because empty text is valid. A cut right after the first entry is refused too,
  // since the header still promises two.
  for (size_t cut = 1; cut < text.size(); ++cut) {
    Obj obj;
    EXPECT_EQ(objToBuffDeSerialize(obj.p, text.substr(0, cut).c_str()), -1) << cut;
  }
}

TEST(ObjList, CallocFailureControl) {
  help_simCallocFailSet(1);
  EXPECT_EQ(help_calloc(1, sizeof(HelpObjList), "help_objlist", 99), nullptr);
  // The switch outlives the call, so it must go back to 0 before anything else allocates.
  help_simCallocFailSet(0);
  void* p = help_calloc(1, sizeof(HelpObjList), "help_objlist", 99);
  EXPECT_NE(p, nullptr);
  free(p);
}

TEST(ObjList, StringLengthGetCountsUpToTheCap) {
  EXPECT_EQ(stringLengthGet("abcdef", 4), 4);
  // Newlines count like other characters, and the text ends before the cap of 5.
  EXPECT_EQ(stringLengthGet("\n\n\n\n", 5), 4);
  EXPECT_EQ(stringLengthGet("", 5), 0);
}

}  // namespace
