/* SPDX-License-Identifier: MIT */
/* The object kemi_wlan: its methods check their arguments at once (a bad
   call is answered even while a command runs), queue the call, and answer
   it deferred when its turn has come and gone. */
#define _GNU_SOURCE
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <libubox/blobmsg.h>

#include "bus/bus.h"
#include "kemi_wlan_channel.h"

/* Each method turns its request into one heap-allocated bus_call, which goes through callQueue to
   the worker queue and comes back to callDone on the bus's loop. Arguments point into the incoming
   message, so whatever the worker needs is copied into the call before the method returns.
   callDone builds the answer in the shared reply buffer, sends it, completes the request and frees
   the call. The context has to be set before answers can go out, and busMethodsStart hands
   callDone to the queue. */
static struct ubus_context* busContext = NULL;
/* Needs no lock: callDone and its helpers are its users, and they run on the bus's loop one call
   at a time. */
static struct blob_buf reply;

void busMethodsContext(struct ubus_context* ctx) { busContext = ctx; }

/* These indexes tie CALL_POLICY to the args arrays: blobmsg_parse puts the argument of policy row
   i into args[i], or NULL when it is absent. */
enum { ARG_IFNAME, ARG_FUNCTION, ARG_OBJECT, ARG_OUTPUT, ARG_COMMAND, ARG_COUNT };
static const struct blobmsg_policy CALL_POLICY[ARG_COUNT] = {
    [ARG_IFNAME] = {"ifname", BLOBMSG_TYPE_STRING},     [ARG_FUNCTION] = {"function", BLOBMSG_TYPE_STRING},
    [ARG_OBJECT] = {"object", BLOBMSG_TYPE_TABLE},      [ARG_OUTPUT] = {"output", BLOBMSG_TYPE_STRING},
    [ARG_COMMAND] = {"command", BLOBMSG_TYPE_STRING},
};

/* The radio of a name, by its first five characters as the daemon finds it. */
static int radioKnown(const char* ifname) {
  /* The length test comes first so that ifname[4] is inside the string. "wlan5" and "wlan0.1"
     pass, "wlan6" and "wlan" do not. */
  return strlen(ifname) >= 5 && strncmp(ifname, "wlan", 4) == 0 && ifname[4] >= '0' && ifname[4] <= '5';
}

/* Whether a text argument is given and shorter than its field of size bytes. */
static int textFits(struct blob_attr* text, size_t size) {
  /* Strictly shorter, to leave room for the terminator: a 16-byte ifname field takes at most 15
     characters. A missing argument also counts as not fitting, so callers need no NULL test of
     their own. */
  return text != NULL && strlen(blobmsg_get_string(text)) < size;
}

/* Parses the arguments; a ubus status for what is wrong with them. */
static int argumentsParse(struct blob_attr* msg, struct blob_attr** args, int ifnameNeeded) {
  /* An argument of the right name and the wrong type is refused, not skipped. */
  struct blob_attr* attr;
  size_t rem;
  /* blobmsg_parse leaves an argument of the wrong type NULL, as if it had not been given, so this
     pass has to look at the types before it. */
  blobmsg_for_each_attr(attr, msg, rem) {
    for (int i = 0; i < ARG_COUNT; ++i)
      if (strcmp(blobmsg_name(attr), CALL_POLICY[i].name) == 0 && blobmsg_type(attr) != (int)CALL_POLICY[i].type)
        return UBUS_STATUS_INVALID_ARGUMENT;
  }
  blobmsg_parse(CALL_POLICY, ARG_COUNT, args, blob_data(msg), blob_len(msg));
  if (ifnameNeeded && args[ARG_IFNAME] == NULL) return UBUS_STATUS_INVALID_ARGUMENT;
  if (args[ARG_IFNAME] != NULL) {
    if (!textFits(args[ARG_IFNAME], sizeof(((struct bus_call*)0)->ifname))) return UBUS_STATUS_INVALID_ARGUMENT;
    /* A well-formed name outside wlan0 to wlan5 is answered as not found, while a missing or
       overlong one is an invalid argument. */
    if (!radioKnown(blobmsg_get_string(args[ARG_IFNAME]))) return UBUS_STATUS_NOT_FOUND;
  }
  return UBUS_STATUS_OK;
}

static struct bus_call* callMake(enum bus_call_kind kind, struct blob_attr** args) {
  struct bus_call* call = malloc(sizeof(*call));
  if (call == NULL) return NULL;
  /* Clears the small fields up to function and leaves the large text arrays alone, which saves
     wiping over 24 KB per call. A field that must start at zero therefore has to stand before
     function in the struct. entries stays uninitialised and is meaningful up to entriesLength. */
  memset(call, 0, offsetof(struct bus_call, function));
  call->function[0] = call->command[0] = call->text[0] = '\0';
  call->kind = kind;
  snprintf(call->ifname, sizeof(call->ifname), "%s", args != NULL && args[ARG_IFNAME] != NULL
                                                          ? blobmsg_get_string(args[ARG_IFNAME])
                                                          : "wlan0");
  return call;
}

static int callQueue(struct ubus_context* ctx, struct ubus_request_data* req, struct bus_call* call) {
  /* Takes a failed callMake as well, so methods can pass its result straight in. Nothing is
     deferred yet, so this status reaches the caller as the ordinary return value. */
  if (call == NULL) return UBUS_STATUS_UNKNOWN_ERROR;
  /* Moves the request's identity into the call, which outlives req. It comes before the put
     because the call belongs to the queue from then on. */
  ubus_defer_request(ctx, req, &call->request);
  if (busQueuePut(call) != 0) {
    /* The request is already deferred, so the failure has to be sent here; the return value below
       no longer answers the caller. The queue did not take the call, so it is freed here. */
    ubus_complete_deferred_request(ctx, &call->request, UBUS_STATUS_UNKNOWN_ERROR);
    free(call);
  }
  return UBUS_STATUS_OK;
}

/* A figure's value: a whole number as an integer, anything else as text. */
static void figureAdd(const char* name, const char* value) {
  char* end = NULL;
  const long long number = strtoll(value, &end, 10);
  /* The whole text must be consumed: "12" becomes an integer, "12ms" and "5.10" stay text. The
     empty string needs its own test, because strtoll stops at its terminator too. */
  if (value[0] != '\0' && end != NULL && *end == '\0')
    blobmsg_add_u64(&reply, name, (uint64_t)number);
  else
    blobmsg_add_string(&reply, name, value);
}

/* The status lines as a table, nested by the part before the dot. */
static void statusAdd(char* text) {
  /* Works in one pass and cuts the text up in place, so the text cannot be read as lines
     afterwards. The lines "wlan0.kind=ap", "wlan0.up=1", "count=5" give {"wlan0": {"kind": "ap",
     "up": 1}, "count": 5}. Lines of one group have to be adjacent, since a table is closed as soon
     as another prefix appears. */
  void* group = NULL;
  char groupName[32] = "";
  for (char* line = text; *line != '\0';) {
    char* end = strchr(line, '\n');
    if (end != NULL) *end = '\0';
    char* equals = strchr(line, '=');
    if (equals != NULL) {
      *equals = '\0';
      /* The name already ends where '=' stood, so a dot inside the value is not mistaken for a
         group separator. */
      char* dot = strchr(line, '.');
      const size_t prefix = dot != NULL ? (size_t)(dot - line) : 0;
      /* Comparing the length as well as the characters keeps "wlan" and "wlan0" apart as groups. */
      if (group != NULL && (dot == NULL || strlen(groupName) != prefix || strncmp(groupName, line, prefix) != 0)) {
        blobmsg_close_table(&reply, group);
        group = NULL;
      }
      if (dot != NULL && group == NULL) {
        snprintf(groupName, sizeof(groupName), "%.*s", (int)prefix, line);
        group = blobmsg_open_table(&reply, groupName);
      }
      figureAdd(dot != NULL ? dot + 1 : line, equals + 1);
    }
    if (end == NULL) break;
    line = end + 1;
  }
  if (group != NULL) blobmsg_close_table(&reply, group);
}

/* The value of one status figure, or "". */
static const char* figureFind(const char* text, const char* name, char* value, size_t size) {
  const size_t length = strlen(name);
  value[0] = '\0';
  for (const char* line = text; *line != '\0';) {
    const char* end = strchr(line, '\n');
    /* Asking for '=' right after the name stops "wlan0.up" from matching a line such as
       "wlan0.uptime=9". The text is left unchanged, which radiosAdd relies on as it searches it
       again for each field. */
    if (strncmp(line, name, length) == 0 && line[length] == '=') {
      const size_t n = (size_t)((end != NULL ? end : line + strlen(line)) - (line + length + 1));
      snprintf(value, size, "%.*s", (int)n, line + length + 1);
      break;
    }
    if (end == NULL) break;
    line = end + 1;
  }
  return value;
}

static void radiosAdd(const char* text) {
  void* list = blobmsg_open_array(&reply, "radios");
  for (int i = 0; i < 6; ++i) {
    char name[32];
    char value[64];
    /* Array elements carry no name, hence NULL; the radio is identified by its ifname member. */
    void* radio = blobmsg_open_table(&reply, NULL);
    snprintf(name, sizeof(name), "wlan%d", i);
    blobmsg_add_string(&reply, "ifname", name);
    static const char* const FIELDS[] = {"kind", "ctrl_path"};
    for (int f = 0; f < 2; ++f) {
      snprintf(name, sizeof(name), "wlan%d.%s", i, FIELDS[f]);
      blobmsg_add_string(&reply, FIELDS[f], figureFind(text, name, value, sizeof(value)));
    }
    static const char* const FLAGS[] = {"attached", "up"};
    for (int f = 0; f < 2; ++f) {
      snprintf(name, sizeof(name), "wlan%d.%s", i, FLAGS[f]);
      /* A figure that is missing comes back as "", so the flag reads false. blobmsg carries
         booleans as 8-bit values. */
      blobmsg_add_u8(&reply, FLAGS[f], strcmp(figureFind(text, name, value, sizeof(value)), "1") == 0);
    }
    blobmsg_close_table(&reply, radio);
  }
  blobmsg_close_array(&reply, list);
}

static void callDone(struct bus_call* call) {
  /* Starts the shared buffer afresh, dropping the previous answer. A call that failed sends no
     data, just its status. */
  blob_buf_init(&reply, 0);
  if (call->status == UBUS_STATUS_OK) {
    switch (call->kind) {
      case BUS_STATUS:
        statusAdd(call->text);
        break;
      case BUS_RADIOS:
        radiosAdd(call->text);
        break;
      case BUS_FUNCTION:
        /* The cast keeps the bits of a negative result: -1 travels as 0xffffffff and reads as -1
           again when taken as a signed 32-bit value. */
        blobmsg_add_u32(&reply, "result", (uint32_t)call->result);
        if (call->outputIsEntries) {
          void* object = blobmsg_open_table(&reply, "object");
          /* Steps over name and value pairs, terminators included. For "a", "1", "bc", "2"
             textLength is 9, and at goes 0, 4, 9. The texts must come in complete pairs, or value
             would start beyond the end. */
          for (size_t at = 0; at < call->textLength;) {
            const char* name = call->text + at;
            const char* value = name + strlen(name) + 1;
            blobmsg_add_string(&reply, name, value);
            at = (size_t)(value + strlen(value) + 1 - call->text);
          }
          blobmsg_close_table(&reply, object);
        } else if (call->textLength > 0) {
          blobmsg_add_string(&reply, "text", call->text);
        }
        break;
      case BUS_CONNECT:
      case BUS_UP:
        blobmsg_add_u32(&reply, "result", (uint32_t)call->result);
        break;
      case BUS_CTRL:
        blobmsg_add_string(&reply, "reply", call->text);
        break;
    }
    if (busContext != NULL) ubus_send_reply(busContext, &call->request, reply.head);
  }
  /* Completion closes the request, so the reply data has to be sent before it. Failed calls are
     completed too, otherwise the caller would wait until its timeout. */
  if (busContext != NULL) ubus_complete_deferred_request(busContext, &call->request, call->status);
  free(call);
}

static int statusMethod(struct ubus_context* ctx, struct ubus_object* obj, struct ubus_request_data* req,
                        const char* method, struct blob_attr* msg) {
  (void)obj;
  (void)msg;
  /* Both methods fetch the same status text; the kind decides how callDone lays it out. With no
     arguments, callMake fills in "wlan0". */
  return callQueue(ctx, req, callMake(strcmp(method, "radios") == 0 ? BUS_RADIOS : BUS_STATUS, NULL));
}

static int radioMethod(struct ubus_context* ctx, struct ubus_object* obj, struct ubus_request_data* req,
                       const char* method, struct blob_attr* msg) {
  (void)obj;
  struct blob_attr* args[ARG_COUNT];
  const int status = argumentsParse(msg, args, 1);
  if (status != UBUS_STATUS_OK) return status;
  return callQueue(ctx, req, callMake(strcmp(method, "connect") == 0 ? BUS_CONNECT : BUS_UP, args));
}

static int ctrlMethod(struct ubus_context* ctx, struct ubus_object* obj, struct ubus_request_data* req,
                      const char* method, struct blob_attr* msg) {
  (void)obj;
  (void)method;
  struct blob_attr* args[ARG_COUNT];
  const int status = argumentsParse(msg, args, 1);
  if (status != UBUS_STATUS_OK) return status;
  /* An absent command is refused here along with one of 4096 characters or more; an empty one
     passes. */
  if (!textFits(args[ARG_COMMAND], sizeof(((struct bus_call*)0)->command))) return UBUS_STATUS_INVALID_ARGUMENT;
  struct bus_call* call = callMake(BUS_CTRL, args);
  if (call != NULL) snprintf(call->command, sizeof(call->command), "%s", blobmsg_get_string(args[ARG_COMMAND]));
  return callQueue(ctx, req, call);
}

/* The output kinds by name, as kemi_wlan_cli --output has them. */
static int outputCode(const char* name, uint32_t* code) {
  static const struct {
    const char* name;
    uint32_t code;
  } KINDS[] = {{"none", NON_BUFFER_OBJECT_OUTPUT_GET_FUNC},
               {"object", OBJECT_OUTPUT_GET_FUNC},
               {"buffer", BUFFER_OBJECT_OUTPUT_GET_FUNC},
               {"short", BUF_SHORT_OBJECT_OUTPUT_GET_FUNC}};
  /* On an unknown name code is left untouched, and callMethod then refuses the call. */
  for (size_t i = 0; i < sizeof(KINDS) / sizeof(KINDS[0]); ++i)
    if (strcmp(name, KINDS[i].name) == 0) {
      *code = KINDS[i].code;
      return 1;
    }
  return 0;
}

static int callMethod(struct ubus_context* ctx, struct ubus_object* obj, struct ubus_request_data* req,
                      const char* method, struct blob_attr* msg) {
  (void)obj;
  (void)method;
  struct blob_attr* args[ARG_COUNT];
  const int status = argumentsParse(msg, args, 1);
  if (status != UBUS_STATUS_OK) return status;
  /* Fields over their caps are refused here, before anything is sent. */
  if (!textFits(args[ARG_FUNCTION], sizeof(((struct bus_call*)0)->function)) ||
      blobmsg_get_string(args[ARG_FUNCTION])[0] == '\0')
    return UBUS_STATUS_INVALID_ARGUMENT;
  struct bus_call* call = callMake(BUS_FUNCTION, args);
  if (call == NULL) return UBUS_STATUS_UNKNOWN_ERROR;
  snprintf(call->function, sizeof(call->function), "%s", blobmsg_get_string(args[ARG_FUNCTION]));
  /* The default when no output argument is given; outputCode overwrites it otherwise. */
  call->code = OBJECT_OUTPUT_GET_FUNC;
  if (args[ARG_OUTPUT] != NULL && !outputCode(blobmsg_get_string(args[ARG_OUTPUT]), &call->code)) {
    free(call);
    return UBUS_STATUS_INVALID_ARGUMENT;
  }
  if (args[ARG_OBJECT] != NULL) {
#ifndef KEMI_BUS_ENTRY_API
    free(call);
    return UBUS_STATUS_NOT_SUPPORTED;  /* entries need the stand-in's entry API */
#else
    struct blob_attr* entry;
    size_t rem;
    blobmsg_for_each_attr(entry, args[ARG_OBJECT], rem) {
      const char* name = blobmsg_name(entry);
      const char* value = blobmsg_type(entry) == BLOBMSG_TYPE_STRING ? blobmsg_get_string(entry) : NULL;
      const size_t n = strlen(name) + 1;
      /* Values must be strings, so a number in the table is refused. The size test counts both
         terminators: "ssid" with "lab" takes 5 + 4 = 9 bytes. It runs before the copies, so
         entries cannot overflow. */
      if (value == NULL || name[0] == '\0' || strpbrk(name, "=\n") != NULL ||
          call->entriesLength + n + strlen(value) + 1 > sizeof(call->entries)) {
        free(call);
        return UBUS_STATUS_INVALID_ARGUMENT;
      }
      memcpy(call->entries + call->entriesLength, name, n);
      memcpy(call->entries + call->entriesLength + n, value, strlen(value) + 1);
      call->entriesLength += n + strlen(value) + 1;
    }
    /* Set for an empty table too, which keeps an empty object distinct from none given. */
    call->hasObject = 1;
#endif
  }
  return callQueue(ctx, req, call);
}

/* These policies describe the methods' signatures to the bus, while argumentsParse checks against
   CALL_POLICY. A new or renamed argument has to be changed in both places. */
static const struct blobmsg_policy IFNAME_POLICY[] = {{"ifname", BLOBMSG_TYPE_STRING}};
static const struct blobmsg_policy CTRL_POLICY[] = {{"ifname", BLOBMSG_TYPE_STRING}, {"command", BLOBMSG_TYPE_STRING}};
static const struct blobmsg_policy FUNCTION_POLICY[] = {
    {"ifname", BLOBMSG_TYPE_STRING}, {"function", BLOBMSG_TYPE_STRING},
    {"object", BLOBMSG_TYPE_TABLE},  {"output", BLOBMSG_TYPE_STRING}};

/* statusMethod and radioMethod tell their two methods apart by these names, so renaming "radios"
   or "connect" here means changing the comparison there. */
static const struct ubus_method METHODS[] = {
    UBUS_METHOD_NOARG("status", statusMethod),
    UBUS_METHOD_NOARG("radios", statusMethod),
    UBUS_METHOD("call", callMethod, FUNCTION_POLICY),
    UBUS_METHOD("connect", radioMethod, IFNAME_POLICY),
    UBUS_METHOD("up", radioMethod, IFNAME_POLICY),
    UBUS_METHOD("ctrl", ctrlMethod, CTRL_POLICY),
};

static struct ubus_object_type OBJECT_TYPE = UBUS_OBJECT_TYPE("kemi_wlan", METHODS);

struct ubus_object busObject = {
    .name = "kemi_wlan",
    .type = &OBJECT_TYPE,
    .methods = METHODS,
    .n_methods = ARRAY_SIZE(METHODS),
};

int busMethodsStart(void) { return busQueueStart(callDone); }
