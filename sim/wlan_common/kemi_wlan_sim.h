/* SPDX-License-Identifier: MIT */
/* Test controls and observations of the WLAN common stand-in. The same
   controls are read from the environment when the library loads:
     KEMI_SIM_VENDOR="wlan1=0,wlan2=6"  vendor of a radio (default 1 for wlanN)
     KEMI_SIM_NO_OPS=1                  vendor 1 has no operation record
     KEMI_SIM_DROP_OP="175,179"         these operation slots hold no function
     KEMI_SIM_FAIL_OP="176"             these operations return -1
     KEMI_SIM_NULL_ROW=1                a row without a function heads the table
     KEMI_SIM_TRACE=1                   trace, mapper and report lines on stdout
     KEMI_SIM_MAPPER_LOADED=1           a mapper is loaded at start
     KEMI_SIM_LOG_LEVEL, KEMI_SIM_LOG_TYPE  the library's log settings */
#ifndef KEMI_WLAN_SIM_H
#define KEMI_WLAN_SIM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The last call of the vendor function kemi_wlan_test_probe. */
typedef struct KemiSimProbeCall {
  int calls;
  uint32_t code;
  int hadBuffer;
  int bufferCleared; /* codes 253, 254: the first 128 bytes were all zero */
  char bufferStart[64];
} KemiSimProbeCall;

const KemiSimProbeCall* kemi_sim_probe_last(void);
void kemi_sim_probe_reset(void);
void kemi_sim_vendor_set(const char* ifname, int vendor);
void kemi_sim_ops_record_set(int present);
void kemi_sim_op_drop(int slot);
void kemi_sim_op_fail(int slot, int fail);
void kemi_sim_null_row_set(int on);
void kemi_sim_trace_set(int on);
// How often the vendor was handed kemi_wlan_daemon_status (it never should be).
int kemi_sim_status_seen(void);
/* Back to the defaults: every vendor 1, every operation there and working. */
void kemi_sim_controls_reset(void);

#ifdef __cplusplus
}
#endif

#endif
