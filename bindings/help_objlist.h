/* SPDX-License-Identifier: MIT */
/* The object-list library (libhelper.so): what the system calls of it. */
#ifndef HELP_OBJLIST_H
#define HELP_OBJLIST_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Two-link list head; an empty list points both links at the head itself. */
typedef struct HelpObjListHead {
  struct HelpObjListHead* next;
  struct HelpObjListHead* prev;
} HelpObjListHead;

/* 676 bytes on a 32-bit target; the list head is the last member. */
typedef struct HelpObjList {
  unsigned char opaque[668];
  HelpObjListHead list;
} HelpObjList;

#if defined(__cplusplus)
static_assert(sizeof(void*) != 4 || sizeof(HelpObjList) == 676, "HelpObjList is 676 bytes on 32-bit targets");
#else
_Static_assert(sizeof(void*) != 4 || sizeof(HelpObjList) == 676, "HelpObjList is 676 bytes on 32-bit targets");
#endif

void* help_calloc(size_t count, size_t size, const char* sourceTag, int line);
int help_delObj(HelpObjList* obj, int mode, int flags);
int objSerializedStringLengthGet(HelpObjList* obj);
int objToBuffSerialize(HelpObjList* obj, char* buffer);
int objToBuffDeSerialize(HelpObjList* obj, const char* text);
int stringLengthGet(const char* text, int cap);

#ifdef __cplusplus
}
#endif

#endif
