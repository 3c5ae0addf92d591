// SPDX-License-Identifier: MIT
// kemi_wlan_cli's shared layer: options, exit statuses, output and objects.
#pragma once

#include <cstdint>
#include <cstdio>

#include "help_objlist.h"
#include "kemi_wlan_channel.h"

namespace cli {

// Exit statuses: what happened, for scripts.
enum Status : int {
  OK = 0,
  FAILED = 1,        // the function answered QRV_FAILURE or returned failure
  USAGE = 2,         // the command line is wrong
  UNREACHABLE = 3,   // the daemon (or a control socket) is not there or cannot be reached
  TIMED_OUT = 4,     // no reply in time
  UNKNOWN_IFNAME = 5,
  PEER_GONE = 6,     // events: the radio's control peer went away or was replaced
};

struct Options {
  bool local = false;
  bool json = false;
  bool upRequired = false;
  bool outputGiven = false;
  // A function's output kind: its output object unless --output says
  // otherwise, so that what the reply carries is printed.
  std::uint32_t code = OBJECT_OUTPUT_GET_FUNC;
  int timeoutSec = 30;
  bool timeoutGiven = false;    // events are bounded only by a --timeout given
  long count = -1;              // events: how many, -1 for no end
  const char* objectText = nullptr;  // --object TEXT, or "-" for standard input
  const char* objectJson = nullptr;  // --object-json TEXT, or "-" for standard input
};

// Results go to this stream; diagnostics (the library's lines too) to stderr.
extern FILE* results;

// After a failed write that has been reported: the rest of the results go
// nowhere, and are not reported again.
void resultsAbandon();

// One line on stderr, "kemi_wlan_cli: ...", and the status to exit with.
int fail(int status, const char* format, ...) __attribute__((format(printf, 2, 3)));

// OK, or USAGE after its line when the function's name or the interface's
// holds a control character (a request's fields are lines).
int fieldsCheck(const char* function, const char* ifname);

// The radio of an interface name (wlan0..wlan5 by their first five
// characters), or UNKNOWN_IFNAME after its line.
int ifnameCheck(const char* ifname);

// A text as a JSON string: valid UTF-8 as it is (control characters in JSON's
// escapes), every other byte as the four characters \xHH (utf8TextMake).
void jsonStringPrint(const char* text, std::size_t length);
void jsonStringPrint(const char* text);
// Text output for a terminal: a newline as \n (or kept, with keepNewlines),
// a backslash as \\, other control bytes and bytes that are not UTF-8 as
// \xHH, so that no output can move the cursor or forge a line.
void textPrint(const char* text, std::size_t length, bool keepNewlines);

// One flat JSON object of strings: entry is called for each name and value;
// false when the text is anything else (or entry refused one).
bool jsonObjectRead(const char* text, bool (*entry)(const char* name, const char* value, void* context),
                    void* context);

// The input object: NAME=VALUE arguments (the stand-in's entry API) or the
// object-list library's own text (--object). None after a usage line.
HelpObjList* objectBuild(const Options& options, char** entries, int count, int* status);
void objectFree(HelpObjList* obj);
// Prints the output object: NAME=VALUE lines, its own text, or JSON.
void objectPrint(HelpObjList* obj, bool json);

// The control socket file of a radio, found the way a radio connect finds
// it (hostapd's first); false when it has none.
bool controlPathFind(const char* ifname, char (&path)[64]);

// Subcommands; each returns the exit status.
int functionRun(const Options& options, const char* function, const char* ifname, char** entries, int count);
int radioCommandRun(const Options& options, const char* command, const char* ifname);
int functionsList(const Options& options, const char* ifname);
int ctrlCommand(const Options& options, const char* ifname, char** words, int count);
int eventsWatch(const Options& options, const char* ifname);
// notify up waits this long for the radios' control sockets unless --timeout says.
constexpr int NOTIFY_WAIT_SEC = 10;
int notifySend(const Options& options, const char* what, char** ifnames, int count);
int statusShow(const Options& options);

// The command's start, from which its deadline counts.
void deadlineBegin();
// Ends the process with TIMED_OUT timeoutSec after the command's start,
// removing replyPath (may be empty) first; 0 turns it off.
void deadlineSet(int timeoutSec, const char* replyPath);

}  // namespace cli
