/* SPDX-License-Identifier: MIT */
/* The object-list stand-in's own API: entries of name and value texts. */
#ifndef HELP_OBJLIST_SIM_H
#define HELP_OBJLIST_SIM_H

#include "help_objlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Makes a record empty (both links at the head), as "HELP_CREATE_OBJ" does. */
void help_objInit(HelpObjList* obj);
/* A new empty record (help_calloc and init), or none. Free with help_objFree. */
HelpObjList* help_objCreate(void);
void help_objFree(HelpObjList* obj);

/* Sets name to value (replacing an entry of that name); 0, or -1 when out of
   memory or for an empty name or one holding '=' or a newline. */
int help_objValueSet(HelpObjList* obj, const char* name, const char* value);
/* The value of name, or none. */
const char* help_objValueGet(const HelpObjList* obj, const char* name);
int help_objEntryCount(const HelpObjList* obj);
/* Calls visit for each entry in order; stops when it returns non-zero. */
typedef int (*help_objVisit)(const char* name, const char* value, void* context);
void help_objForEach(const HelpObjList* obj, help_objVisit visit, void* context);

/* Test control: makes every later help_calloc fail (on != 0) or work. The
   variable HELP_SIM_CALLOC_FAIL=1 sets it at load. */
void help_simCallocFailSet(int on);

#ifdef __cplusplus
}
#endif

#endif
