/* SPDX-License-Identifier: MIT */
/* The WLAN common library (libkemiwlancommon.so): what the system uses of it. */
#ifndef KEMI_WLAN_COMMON_H
#define KEMI_WLAN_COMMON_H

#include <stddef.h>
#include <stdint.h>

#include "help_objlist.h"

#ifdef __cplusplus
extern "C" {
#endif

struct wpa_ctrl;

/* Handed unchanged through the hostapd callback register operation. */
typedef void (*kemi_wlan_hostapd_callback_t)(const char* ifname, const char* event, size_t length, void* context);

typedef int (*KemiWlanVendorOperation)(void);

/* A vendor's operation record: a sequence of function pointers. The slots the
   system calls carry their parameter lists. */
typedef struct KemiWlanVendorOps {
  KemiWlanVendorOperation reserved0[173];
  int (*daemonStart)(int, int, int);                                                  /* 173 */
  KemiWlanVendorOperation reserved174;
  int (*hostapdInterfaceSet)(const char* ifname, int, int);                           /* 175 */
  int (*hostapdInterfaceReset)(const char* ifname, int, int);                         /* 176 */
  int (*hostapdCallbackRegister)(const char* ifname, kemi_wlan_hostapd_callback_t callback,
                                 void* context);                                     /* 177 */
  KemiWlanVendorOperation reserved178;
  int (*hostapdSocketGet)(const char* ifname, struct wpa_ctrl** handle);              /* 179 */
  int (*reportProcess)(const char* ifname);                                           /* 180 */
} KemiWlanVendorOps;

#define KEMI_WLAN_VENDOR_OPS_SLOT(member) (offsetof(KemiWlanVendorOps, member) / sizeof(KemiWlanVendorOperation))
#if defined(__cplusplus)
static_assert(KEMI_WLAN_VENDOR_OPS_SLOT(daemonStart) == 173 && KEMI_WLAN_VENDOR_OPS_SLOT(reportProcess) == 180,
              "vendor operation slots");
#endif

/* Vendor function table row: a 64-byte name and one function, called in one of
   the two forms of kemi_wlan_vendor_function_call (the system's one place for them). */
typedef void (*KemiWlanVendorFunction)(void);
typedef struct KemiWlanVendorFuncRow {
  char name[64];
  KemiWlanVendorFunction function;
} KemiWlanVendorFuncRow;

/* The two call forms. */
typedef int (*KemiWlanVendorFunctionPlain)(const char* ifname, HelpObjList* obj, uint32_t code);
typedef int (*KemiWlanVendorFunctionBuffer)(const char* ifname, HelpObjList* obj, char* buffer, uint32_t code);

extern KemiWlanVendorOps* kemi_wlan_vendor_ops[];
extern KemiWlanVendorFuncRow* kemi_wlan_vendor_func_vs_name;
extern void* mapperObjPtr;
extern uint16_t unkemi_wlan_common_6xLogLevel;
extern uint16_t unkemi_wlan_common_6xLogType;

int kemi_wlan_get_vendor(const char* ifname);
int kemi_wlan_trace_in(const char* name, const char* ifname, HelpObjList* obj);
int kemi_wlan_trace_out(const char* name, const char* ifname, HelpObjList* obj, int result);
int kemiWlanMapperReload(int radioIndex);
int kemiWlanFailSafeLoad(void);

#ifdef __cplusplus
}
#endif

#endif
