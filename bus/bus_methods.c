/* SPDX-License-Identifier: MIT */
/* The object kemi_wlan: its methods check their arguments at once (a bad
   call is answered even while a command runs), queue the call under its
   caller's user, and answer it deferred when its turn has come and gone. */
#define _GNU_SOURCE
#include <stddef.h>
#include <stdio.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <stdlib.h>
#include <string.h>

#include "base/utf8_text.h"
#include "bus/bus.h"
#include "kemi_wlan_channel.h"

static struct ubus_context* busContext = NULL;
static unsigned busGeneration = 0;

void busMethodsContext(struct ubus_context* ctx, unsigned generation) {
  busContext = ctx;
  busGeneration = generation;
}

/* One table is what ubus -v list shows and what every method parses; each
   method's mask says which of its fields it takes. */
enum { ARG_IFNAME, ARG_FUNCTION, ARG_OBJECT, ARG_OUTPUT, ARG_COMMAND, ARG_PARSE, ARG_MAC, ARG_COUNT };
static const struct blobmsg_policy CALL_POLICY[ARG_COUNT] = {
    [ARG_IFNAME] = {"ifname", BLOBMSG_TYPE_STRING},   [ARG_FUNCTION] = {"function", BLOBMSG_TYPE_STRING},
    [ARG_OBJECT] = {"object", BLOBMSG_TYPE_STRING},   [ARG_OUTPUT] = {"output", BLOBMSG_TYPE_STRING},
    [ARG_COMMAND] = {"command", BLOBMSG_TYPE_STRING}, [ARG_PARSE] = {"parse", BLOBMSG_TYPE_BOOL},
    [ARG_MAC] = {"mac", BLOBMSG_TYPE_STRING},
};
#define MASK(arg) (1u << (arg))
#define RADIO_MASK MASK(ARG_IFNAME)
#define CALL_MASK (MASK(ARG_IFNAME) | MASK(ARG_FUNCTION) | MASK(ARG_OBJECT) | MASK(ARG_OUTPUT))
#define CTRL_MASK (MASK(ARG_IFNAME) | MASK(ARG_COMMAND) | MASK(ARG_PARSE))
#define KICK_MASK (MASK(ARG_IFNAME) | MASK(ARG_MAC))

/* The radio is the name's first five characters. */
int busRadioNameKnown(const char* ifname) {
  if (strncmp(ifname, "wlan", 4) != 0 || ifname[4] < '0' || ifname[4] > '5') return 0;
  if (ifname[5] == '\0') return 1;
  if ((ifname[5] != '-' && ifname[5] != '.') || ifname[6] == '\0') return 0;
  for (const char* c = ifname + 6; *c != '\0'; ++c)
    if (*c < '0' || *c > '9' || c - (ifname + 6) >= 3) return 0;
  return 1;
}

/* A text argument that fits its field of size bytes and holds no byte below
   0x20 (a newline would cross into the request's next line). */
static int textFits(struct blob_attr* text, size_t size) {
  if (text == NULL) return 0;
  const char* value = blobmsg_get_string(text);
  return strnlen(value, size) < size && !textControlFound(value, size);
}

/* Parses the fields of mask; a ubus status for what is wrong with them. A
   field of the right name and the wrong type is refused, not skipped. */
static int argumentsParse(struct blob_attr* msg, struct blob_attr** args, unsigned mask) {
  struct blob_attr* attr;
  size_t rem;
  blobmsg_for_each_attr(attr, msg, rem) {
    for (int i = 0; i < ARG_COUNT; ++i)
      if ((mask & MASK(i)) && strcmp(blobmsg_name(attr), CALL_POLICY[i].name) == 0 &&
          blobmsg_type(attr) != (int)CALL_POLICY[i].type)
        return UBUS_STATUS_INVALID_ARGUMENT;
  }
  blobmsg_parse(CALL_POLICY, ARG_COUNT, args, blob_data(msg), blob_len(msg));
  for (int i = 0; i < ARG_COUNT; ++i)
    if (!(mask & MASK(i))) args[i] = NULL;
  if (!textFits(args[ARG_IFNAME], sizeof(((struct bus_call*)0)->ifname))) return UBUS_STATUS_INVALID_ARGUMENT;
  if (!busRadioNameKnown(blobmsg_get_string(args[ARG_IFNAME]))) return UBUS_STATUS_NOT_FOUND;
  return UBUS_STATUS_OK;
}

static struct bus_call* callMake(enum bus_call_kind kind, struct ubus_request_data* req, struct blob_attr** args) {
  struct bus_call* call = calloc(1, sizeof(*call));
  if (call == NULL) return NULL;
  call->kind = kind;
  call->generation = busGeneration;
  call->deadline = busMonotonicMs() + busCallBoundMs();
  /* ubusd names the caller's user; it is only the queue's key. */
  snprintf(call->user, sizeof(call->user), "%s", req->acl.user != NULL ? req->acl.user : "");
  snprintf(call->ifname, sizeof(call->ifname), "%s",
           args != NULL && args[ARG_IFNAME] != NULL ? blobmsg_get_string(args[ARG_IFNAME]) : "wlan0");
  return call;
}

static void callFree(struct bus_call* call) {
  blob_buf_free(&call->reply);
  free(call->object);
  free(call);
}

static int callQueue(struct ubus_context* ctx, struct ubus_request_data* req, struct bus_call* call) {
  if (call == NULL) return UBUS_STATUS_NO_MEMORY;
  ubus_defer_request(ctx, req, &call->request);
  if (busQueuePut(call) != 0) {
    ubus_complete_deferred_request(ctx, &call->request, BUS_STATUS_SHARE_FULL);
    callFree(call);
  }
  return UBUS_STATUS_OK;
}

static void callDone(struct bus_call* call) {
  /* A call deferred before the bus was lost has no caller any more. */
  if (busContext != NULL && call->generation == busGeneration) {
    int status = call->status;
    if (status == UBUS_STATUS_OK) {
      const int sent = ubus_send_reply(busContext, &call->request, call->reply.head);
      if (sent != UBUS_STATUS_OK) {
        printf("kemi_wlan_ubus: a reply of %u bytes not sent: %s\n", (unsigned)blob_raw_len(call->reply.head),
               ubus_strerror(sent));
        status = UBUS_STATUS_UNKNOWN_ERROR;
      }
    }
    ubus_complete_deferred_request(busContext, &call->request, status);
  }
  const int large = call->reply.buflen > 64 * 1024;
  callFree(call);
#ifdef __GLIBC__
  /* Memory taken for a large reply goes back to the system. */
  if (large) malloc_trim(0);
#else
  (void)large;
#endif
}

static int statusMethod(struct ubus_context* ctx, struct ubus_object* obj, struct ubus_request_data* req,
                        const char* method, struct blob_attr* msg) {
  (void)obj;
  (void)msg;
  return callQueue(ctx, req, callMake(strcmp(method, "radios") == 0 ? BUS_RADIOS : BUS_STATUS, req, NULL));
}

static int radioMethod(struct ubus_context* ctx, struct ubus_object* obj, struct ubus_request_data* req,
                       const char* method, struct blob_attr* msg) {
  (void)obj;
  struct blob_attr* args[ARG_COUNT];
  const int status = argumentsParse(msg, args, RADIO_MASK);
  if (status != UBUS_STATUS_OK) return status;
  const enum bus_call_kind kind = strcmp(method, "connect") == 0 ? BUS_CONNECT
                                  : strcmp(method, "up") == 0    ? BUS_UP
                                                                 : BUS_STATIONS;
  return callQueue(ctx, req, callMake(kind, req, args));
}

static int ctrlMethod(struct ubus_context* ctx, struct ubus_object* obj, struct ubus_request_data* req,
                      const char* method, struct blob_attr* msg) {
  (void)obj;
  (void)method;
  struct blob_attr* args[ARG_COUNT];
  const int status = argumentsParse(msg, args, CTRL_MASK);
  if (status != UBUS_STATUS_OK) return status;
  if (args[ARG_COMMAND] == NULL || strnlen(blobmsg_get_string(args[ARG_COMMAND]), 4096) >= 4096)
    return UBUS_STATUS_INVALID_ARGUMENT;
  struct bus_call* call = callMake(BUS_CTRL, req, args);
  if (call != NULL) {
    snprintf(call->command, sizeof(call->command), "%s", blobmsg_get_string(args[ARG_COMMAND]));
    call->parse = args[ARG_PARSE] != NULL && blobmsg_get_bool(args[ARG_PARSE]);
  }
  return callQueue(ctx, req, call);
}

static int kickMethod(struct ubus_context* ctx, struct ubus_object* obj, struct ubus_request_data* req,
                      const char* method, struct blob_attr* msg) {
  (void)obj;
  (void)method;
  struct blob_attr* args[ARG_COUNT];
  const int status = argumentsParse(msg, args, KICK_MASK);
  if (status != UBUS_STATUS_OK) return status;
  /* Checked before anything is sent: the MAC goes into the peer's command. */
  const char* mac = args[ARG_MAC] != NULL ? blobmsg_get_string(args[ARG_MAC]) : NULL;
  if (mac == NULL || !busMacIs(mac, strlen(mac))) return UBUS_STATUS_INVALID_ARGUMENT;
  struct bus_call* call = callMake(BUS_KICK, req, args);
  if (call != NULL) snprintf(call->mac, sizeof(call->mac), "%s", mac);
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
  const int status = argumentsParse(msg, args, CALL_MASK);
  if (status != UBUS_STATUS_OK) return status;
  /* Fields over their caps are refused here, before anything is sent. */
  if (!textFits(args[ARG_FUNCTION], sizeof(((struct bus_call*)0)->function)) ||
      blobmsg_get_string(args[ARG_FUNCTION])[0] == '\0')
    return UBUS_STATUS_INVALID_ARGUMENT;
  uint32_t code = OBJECT_OUTPUT_GET_FUNC;
  if (args[ARG_OUTPUT] != NULL && !outputCode(blobmsg_get_string(args[ARG_OUTPUT]), &code))
    return UBUS_STATUS_INVALID_ARGUMENT;
  /* The object's own text; no text of a request's size can fit the request. */
  const char* objectText = args[ARG_OBJECT] != NULL ? blobmsg_get_string(args[ARG_OBJECT]) : NULL;
  if (objectText != NULL && strnlen(objectText, MAX_COMMAND_BUF_SIZE) >= MAX_COMMAND_BUF_SIZE)
    return UBUS_STATUS_INVALID_ARGUMENT;
  struct bus_call* call = callMake(BUS_FUNCTION, req, args);
  if (call == NULL) return UBUS_STATUS_NO_MEMORY;
  snprintf(call->function, sizeof(call->function), "%s", blobmsg_get_string(args[ARG_FUNCTION]));
  call->code = code;
  /* The object's text as `text` gives it: read back by the same rule. */
  if (objectText != NULL) {
    const size_t length = strlen(objectText);
    if ((call->object = malloc(length + 1)) == NULL) {
      callFree(call);
      return UBUS_STATUS_NO_MEMORY;
    }
    utf8TextRead(objectText, length, call->object, length + 1);
  }
  return callQueue(ctx, req, call);
}

static const struct ubus_method METHODS[] = {
    UBUS_METHOD_NOARG("status", statusMethod),
    UBUS_METHOD_NOARG("radios", statusMethod),
    UBUS_METHOD_MASK("stations", radioMethod, CALL_POLICY, RADIO_MASK),
    UBUS_METHOD_MASK("call", callMethod, CALL_POLICY, CALL_MASK),
    UBUS_METHOD_MASK("connect", radioMethod, CALL_POLICY, RADIO_MASK),
    UBUS_METHOD_MASK("up", radioMethod, CALL_POLICY, RADIO_MASK),
    UBUS_METHOD_MASK("ctrl", ctrlMethod, CALL_POLICY, CTRL_MASK),
    UBUS_METHOD_MASK("kick", kickMethod, CALL_POLICY, KICK_MASK),
};

static struct ubus_object_type OBJECT_TYPE = UBUS_OBJECT_TYPE("kemi_wlan", METHODS);

struct ubus_object busObject = {
    .name = "kemi_wlan",
    .type = &OBJECT_TYPE,
    .methods = METHODS,
    .n_methods = ARRAY_SIZE(METHODS),
};

int busMethodsStart(void) { return busQueueStart(callDone); }
