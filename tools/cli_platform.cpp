// SPDX-License-Identifier: MIT
// kemi_wlan_cli: the platform libraries, loaded at the first call that needs
// them, so that a radio command through the daemon loads neither. Each of
// their functions that the CLI and the module's code call is defined here
// (hidden) and forwards to the library's own; when a library cannot be
// loaded, the CLI ends with one line naming it and the loader's path, and
// status 3.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

#include <cstdio>

#include "bindings/platform_tables.h"
#include "help_objlist.h"
#include "kemi_wlan_common.h"
#ifdef KEMI_CLI_ENTRY_API
#include "help_objlist_sim.h"
#endif

namespace {

struct Library {
  const char* name;
  bool tried;
  void* handle;
};
Library helper{"libhelper.so", false, nullptr};
Library wlanCommon{"libkemiwlancommon.so", false, nullptr};

void* libraryOpen(Library& library) {
  if (library.tried) return library.handle;
  library.tried = true;
  // The WLAN common library calls the object-list library: that one first.
  if (&library == &wlanCommon) libraryOpen(helper);
  library.handle = dlopen(library.name, RTLD_NOW | RTLD_GLOBAL);
  if (library.handle == nullptr) {
    // Nothing of the platform can run without it: one line, and the status of
    // what cannot be reached.
    const char* path = getenv("LD_LIBRARY_PATH");
    fprintf(stderr,
            "kemi_wlan_cli: cannot load %s: %s (searched: LD_LIBRARY_PATH= '%s', then the loader's cache and "
            "default folders)\n",
            library.name, dlerror(), path != nullptr ? path : "");
    fflush(nullptr);
    _exit(3);
  }
  return library.handle;
}

void* symbolFind(Library& library, const char* name) {
  void* handle = libraryOpen(library);
  if (handle == nullptr) return nullptr;
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) fprintf(stderr, "kemi_wlan_cli: %s has no %s\n", library.name, name);
  return symbol;
}

// One function of a library, looked up at its first call.
template <typename Function>
struct Bound {
  Library& library;
  const char* name;
  bool tried = false;
  Function function = nullptr;
  Function get() {
    if (!tried) {
      tried = true;
      function = reinterpret_cast<Function>(symbolFind(library, name));
    }
    return function;
  }
};

Bound<decltype(&help_calloc)> helpCalloc{helper, "help_calloc"};
Bound<decltype(&help_delObj)> helpDelObj{helper, "help_delObj"};
Bound<decltype(&objSerializedStringLengthGet)> serializedLength{helper, "objSerializedStringLengthGet"};
Bound<decltype(&objToBuffSerialize)> serialize{helper, "objToBuffSerialize"};
Bound<decltype(&objToBuffDeSerialize)> deserialize{helper, "objToBuffDeSerialize"};
Bound<decltype(&stringLengthGet)> lengthGet{helper, "stringLengthGet"};
Bound<decltype(&kemi_wlan_get_vendor)> vendorGet{wlanCommon, "kemi_wlan_get_vendor"};
Bound<decltype(&kemi_wlan_trace_in)> traceIn{wlanCommon, "kemi_wlan_trace_in"};
Bound<decltype(&kemi_wlan_trace_out)> traceOut{wlanCommon, "kemi_wlan_trace_out"};
Bound<void*> opsTable{wlanCommon, "kemi_wlan_vendor_ops"};
Bound<void*> functionTable{wlanCommon, "kemi_wlan_vendor_func_vs_name"};
#ifdef KEMI_CLI_ENTRY_API
Bound<decltype(&help_objFree)> objFree{helper, "help_objFree"};
Bound<decltype(&help_objValueSet)> valueSet{helper, "help_objValueSet"};
Bound<decltype(&help_objForEach)> forEach{helper, "help_objForEach"};
#endif

}  // namespace

namespace kemi {

KemiWlanVendorOps** vendorOpsTableGet() {
  // A library without the table has no record for any vendor.
  static KemiWlanVendorOps* none[8] = {};
  void* table = opsTable.get();
  return table != nullptr ? static_cast<KemiWlanVendorOps**>(table) : none;
}

KemiWlanVendorFuncRow* vendorFunctionTableGet() {
  // Read at each call: the library may point it at another table.
  void* table = functionTable.get();
  return table != nullptr ? *static_cast<KemiWlanVendorFuncRow**>(table) : nullptr;
}

}  // namespace kemi

extern "C" {

void* help_calloc(size_t count, size_t size, const char* sourceTag, int line) {
  auto f = helpCalloc.get();
  return f != nullptr ? f(count, size, sourceTag, line) : nullptr;
}
int help_delObj(HelpObjList* obj, int mode, int flags) {
  auto f = helpDelObj.get();
  return f != nullptr ? f(obj, mode, flags) : -1;
}
int objSerializedStringLengthGet(HelpObjList* obj) {
  auto f = serializedLength.get();
  return f != nullptr ? f(obj) : -1;
}
int objToBuffSerialize(HelpObjList* obj, char* buffer) {
  auto f = serialize.get();
  return f != nullptr ? f(obj, buffer) : -1;
}
int objToBuffDeSerialize(HelpObjList* obj, const char* text) {
  auto f = deserialize.get();
  return f != nullptr ? f(obj, text) : -1;
}
int stringLengthGet(const char* text, int cap) {
  auto f = lengthGet.get();
  return f != nullptr ? f(text, cap) : -1;
}
int kemi_wlan_get_vendor(const char* ifname) {
  auto f = vendorGet.get();
  return f != nullptr ? f(ifname) : 0;
}
int kemi_wlan_trace_in(const char* name, const char* ifname, HelpObjList* obj) {
  auto f = traceIn.get();
  return f != nullptr ? f(name, ifname, obj) : 0;
}
int kemi_wlan_trace_out(const char* name, const char* ifname, HelpObjList* obj, int result) {
  auto f = traceOut.get();
  return f != nullptr ? f(name, ifname, obj, result) : 0;
}
#ifdef KEMI_CLI_ENTRY_API
void help_objFree(HelpObjList* obj) {
  if (auto f = objFree.get()) f(obj);
}
int help_objValueSet(HelpObjList* obj, const char* name, const char* value) {
  auto f = valueSet.get();
  return f != nullptr ? f(obj, name, value) : -1;
}
void help_objForEach(const HelpObjList* obj, help_objVisit visit, void* context) {
  if (auto f = forEach.get()) f(obj, visit, context);
}
#endif

}  // extern "C"
