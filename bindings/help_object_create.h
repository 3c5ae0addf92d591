// SPDX-License-Identifier: MIT
// The object-list library's creation step "HELP_CREATE_OBJ": a cleared record
// from help_calloc whose list head points at itself. None when out of memory.
#pragma once

#include "help_objlist.h"

inline HelpObjList* helpObjectCreate() {
  auto* obj = static_cast<HelpObjList*>(help_calloc(1, sizeof(HelpObjList), "help_objlist", 99));
  if (obj == nullptr) return nullptr;
  obj->list.next = &obj->list;
  obj->list.prev = &obj->list;
  return obj;
}
