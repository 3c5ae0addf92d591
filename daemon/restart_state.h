// SPDX-License-Identifier: MIT
// What a planned restart keeps: at a clean stop the radios that were attached
// and those marked up are written to "/var/run/kemi_wlan_daemon.state" (the
// daemon's user only, written under a name of its own and renamed), and the
// next start without the recovery argument attaches them again before it
// serves.
#pragma once

namespace kemi {

constexpr const char* RESTART_STATE_PATH = "/var/run/kemi_wlan_daemon.state";

// Records the radio table's attached and up radios; one line when it cannot.
void restartStateSave();
// Attaches the recorded radios and restores their up flags, one line each,
// and removes the file; a missing file does nothing, a stale (from before
// the last boot) or malformed one is ignored with one line.
void restartStateRestore();
// Removes a recorded state without using it (a crash recovery's start).
void restartStateDiscard();

}  // namespace kemi
