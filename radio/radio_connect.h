// SPDX-License-Identifier: MIT
// Connecting a radio to its hostapd or wpa_supplicant control interface.
#pragma once

#include <sys/types.h>

// 0 when the radio is connected (also when it already was), -1 otherwise.
int fdHostapdSet(const char* ifname);
// Limits fdHostapdSet's line for a radio without a control socket to the
// sender's share of radio-connect lines (a line left out is counted), for
// requests that any process can repeat; unlimited again with limited false.
void radioAbsentLineLimit(bool limited, uid_t sender = 0);
// 0 when the radio is down (also when it already was), -1 otherwise.
int fdHostapdReset(const char* ifname);
// For a connected radio, whether the control socket file it was connected to
// is still there: when it is gone or has been replaced, its peer has gone.
enum class ControlFileState { same, gone, replaced };
ControlFileState radioControlFileState(int index);
