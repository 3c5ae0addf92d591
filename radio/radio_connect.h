// Connecting a radio to its hostapd or wpa_supplicant control interface.
#pragma once

// 0 when the radio is connected (also when it already was), -1 otherwise.
int fdHostapdSet(const char* ifname);
// 0 when the radio is down (also when it already was), -1 otherwise.
int fdHostapdReset(const char* ifname);
