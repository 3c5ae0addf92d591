// SPDX-License-Identifier: MIT
#include "radio/radio_connect.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "base/file_status.h"
#include "base/log_limit.h"
#include "base/log_text.h"
#include "base/text.h"
#include "common/daemon_figures.h"
#include "common/radio_table.h"
#include "common/vendor.h"
#include "ctrl/wpa_ctrl_handle.h"
#include "wpa_ctrl.h"

namespace {

// Connects each radio to the control socket of hostapd or wpa_supplicant and takes it down again.
// fdHostapdSet finds the socket file, has the vendor's operations set up the interface and hand
// over a control handle, sends ATTACH and stores the descriptor in the radio's radioInterface row.
// fdHostapdReset undoes this through the vendor and clears the row. connectedFile remembers which
// file each radio was attached to, so that radioControlFileState can tell when the peer has gone,
// and the next fdHostapdSet then resets the radio before it connects anew.
constexpr const char* HOSTAPD_DIR = "/var/run/hostapd/";
constexpr const char* WPA_SUPPLICANT_DIR = "/var/run/wpa_supplicant/";
constexpr int FATAL_LINE_INTERFACE_SET = 83;
constexpr int FATAL_LINE_SOCKET_GET = 60;
constexpr int FATAL_LINE_INTERFACE_RESET = 106;
constexpr const char* TRACE_INTERFACE_SET = "kemi_wlan_hostapd_interface_set";
constexpr const char* TRACE_SOCKET_GET = "kemi_wlan_hostapd_socket_get";
// hostapd and wpa_supplicant answer ATTACH from their event loop at once; a
// peer that has not answered in this time is not served, and the loop goes on.
constexpr WpaCtrlBounds ATTACH_BOUNDS = {false, 500};

// The control socket file each radio was connected to: a file that is gone or
// was replaced means that its peer has gone, whatever the old handle says.
struct ControlFile {
  // An inode number is unique only within its device, so the two are compared as a pair.
  dev_t device;
  ino_t inode;
  // False when the file could not be read at connect time; radioControlFileState then has nothing
  // to compare and answers same.
  bool known;
};
// Indexed as radioInterface is. It starts zeroed, so known is false until a radio is first
// attached.
ControlFile connectedFile[RADIO_COUNT];
bool absentLineLimited = false;
uid_t absentLineSender = 0;

void controlFileRecord(int index) {
  struct stat file;
  const bool known = kemi::pathStatus(radioInterface[index].ctrlPath, file);
  connectedFile[index] = {known ? file.st_dev : 0, known ? file.st_ino : 0, known};
}

// Records the service whose control socket file exists for ifname.
void serviceProbe(RadioInterfaceRow& row, const char* ifname) {
  char path[32];
  snprintf(path, sizeof(path), "%s%s", HOSTAPD_DIR, ifname);
  // hostapd is looked for first, so it wins when both files exist: wlan0 gives
  // /var/run/hostapd/wlan0 and mode AP, and only without that file is wpa_supplicant tried. With
  // neither, the row is left untouched.
  if (access(path, F_OK) == 0) {
    kemi::textCopy(row.operationMode, sizeof(row.operationMode), "AP");
    kemi::textCopy(row.ctrlPath, sizeof(row.ctrlPath), path);
    return;
  }
  snprintf(path, sizeof(path), "%s%s", WPA_SUPPLICANT_DIR, ifname);
  if (access(path, F_OK) == 0) {
    printf("%s; Radio '%s' exists - STA Mode\n", "fdHostapdSet", kemi::LogText(ifname).c_str());
    kemi::textCopy(row.operationMode, sizeof(row.operationMode), "STA");
    kemi::textCopy(row.ctrlPath, sizeof(row.ctrlPath), path);
  }
}

}  // namespace

// Looks up the recorded path again and compares device and inode. A peer that restarted and made
// its socket file anew shows as replaced although the path is the same. A radio that is not
// connected answers same.
ControlFileState radioControlFileState(int index) {
  const ControlFile& connected = connectedFile[index];
  if (radioInterface[index].fd == -1 || !connected.known) return ControlFileState::same;
  struct stat file;
  if (!kemi::pathStatus(radioInterface[index].ctrlPath, file)) return ControlFileState::gone;
  return file.st_dev == connected.device && file.st_ino == connected.inode ? ControlFileState::same
                                                                           : ControlFileState::replaced;
}

// The setting is kept for later fdHostapdSet calls on every radio, so whoever turns it on has to
// turn it off again.
void radioAbsentLineLimit(bool limited, uid_t sender) {
  absentLineLimited = limited;
  absentLineSender = sender;
}

namespace {

// An attach that failed: its line, and its cause in the status. -1.
__attribute__((format(printf, 3, 4))) int attachFailed(int index, const char* cause, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  kemi::radioAttachFailed(index, cause);
  return -1;
}

}  // namespace

int fdHostapdSet(const char* ifname) {
  const int index = interfaceIndexGet(ifname);
  if (index == -1) return -1;
  RadioInterfaceRow& row = radioInterface[index];
  const kemi::LogText shown(ifname);  // the name as a request gave it
  // Both must be set: a handle whose ATTACH failed stays in the row with fd at -1, and that is not
  // a connection.
  if (row.wpaSocket != nullptr && row.fd != -1) {
    if (radioControlFileState(index) == ControlFileState::same) return 0;
    printf("%s; control socket gone or replaced; ctrlPath= '%s', ifname= '%s' ==> cont...\n", "fdHostapdSet",
           row.ctrlPath, shown.c_str());
    // The reset puts NONE back into the mode and path, so the probe below starts afresh instead of
    // taking the old peer's values for a service that is present.
    if (fdHostapdReset(ifname) == -1) return -1;
  }

  serviceProbe(row, ifname);
  if (kemi::textBeginsWith(row.operationMode, "NONE")) {
    // Only the printed line is limited; the cause is recorded in the status each time. Without the
    // limit, logAllowed is not asked at all.
    if (!absentLineLimited || kemi::logAllowed(kemi::LogKind::radioConnect, absentLineSender))
      printf("%s; radio interface '%s' not present ==> Continue\n", "fdHostapdSet", shown.c_str());
    kemi::radioAttachFailed(index, "no control socket");
    return -1;
  }

  // Each vendor step is traced, but for a fatal lookup (which has printed
  // its line); a fatal one fails as a failed call does.
  kemi_wlan_trace_in(TRACE_INTERFACE_SET, ifname, nullptr);
  decltype(KemiWlanVendorOps::hostapdInterfaceSet) interfaceSet = nullptr;
  kemi::VendorStatus status =
      kemi::vendorOperationGet(ifname, &KemiWlanVendorOps::hostapdInterfaceSet, FATAL_LINE_INTERFACE_SET, &interfaceSet);
  // A lookup that finds no operation counts as a failed call, so the one test for -1 below covers
  // both.
  int result = status == kemi::VendorStatus::found ? interfaceSet(ifname, 0, 0) : -1;
  if (status != kemi::VendorStatus::fatal) kemi_wlan_trace_out(TRACE_INTERFACE_SET, ifname, nullptr, result);
  if (result == -1)
    return attachFailed(index, "vendor interface set failed",
                        "%s; kemi_wlan_hostapd_interface_set ERROR (ifname= '%s')\n", "fdHostapdSet", shown.c_str());

  // Cleared first, so that a vendor call which succeeds without filling in a handle is caught by
  // the null test before ATTACH.
  row.wpaSocket = nullptr;
  kemi_wlan_trace_in(TRACE_SOCKET_GET, ifname, nullptr);
  decltype(KemiWlanVendorOps::hostapdSocketGet) socketGet = nullptr;
  status = kemi::vendorOperationGet(ifname, &KemiWlanVendorOps::hostapdSocketGet, FATAL_LINE_SOCKET_GET, &socketGet);
  result = status == kemi::VendorStatus::found ? socketGet(ifname, &row.wpaSocket) : -1;
  if (status != kemi::VendorStatus::fatal) kemi_wlan_trace_out(TRACE_SOCKET_GET, ifname, nullptr, result);
  if (result == -1)
    return attachFailed(index, "vendor socket get failed", "%s; ERROR: kemi_wlan_hostapd_socket_get on '%s' failed!\n",
                        "fdHostapdSet", shown.c_str());

  if (row.wpaSocket == nullptr || wpaCtrlAttachDetachBounded(row.wpaSocket, 1, ATTACH_BOUNDS) != 0)
    return attachFailed(index, "ATTACH not answered OK", "%s; ERROR: wpa_ctrl_attach for '%s' failed!\n",
                        "fdHostapdSet", shown.c_str());
  row.fd = wpa_ctrl_get_fd(row.wpaSocket);
  printf("%s; radioInterface[%d].fd= %d\n", "fdHostapdSet", index, row.fd);
  if (row.fd != -1) {
    // Recorded only once the attach has succeeded, while ctrlPath still names the file that
    // serviceProbe found.
    controlFileRecord(index);
    kemi::radioAttached(index);
    return 0;
  }
  return attachFailed(index, "no control descriptor", "%s; radioInterface[%d].fd= %d ==> Abort!\n", "fdHostapdSet",
                      index, -1);
}

int fdHostapdReset(const char* ifname) {
  const kemi::LogText shown(ifname);  // the name as a request gave it
  const int index = interfaceIndexGet(ifname);
  printf("%s Entry; ifname= '%s', idx= %d\n", "fdHostapdReset", shown.c_str(), index);
  if (index == -1) {
    printf("%s; interfaceIndexGet (ifname= '%s') returned error ==> Abort!\n", "fdHostapdReset", shown.c_str());
    return -1;
  }
  RadioInterfaceRow& row = radioInterface[index];
  // Both must be unset. A handle left by a failed ATTACH, with fd at -1, still goes through the
  // vendor's reset.
  if (row.wpaSocket == nullptr && row.fd == -1) {
    printf("%s; wpaSocket for '%s' already down (radioInterface[%d].fd= %d) ==> return\n", "fdHostapdReset", shown.c_str(),
           index, row.fd);
    return 0;
  }
  kemi::textCopy(row.operationMode, sizeof(row.operationMode), "NONE");
  kemi::textCopy(row.ctrlPath, sizeof(row.ctrlPath), "NONE");

  decltype(KemiWlanVendorOps::hostapdInterfaceReset) interfaceReset = nullptr;
  if (kemi::vendorOperationGet(ifname, &KemiWlanVendorOps::hostapdInterfaceReset, FATAL_LINE_INTERFACE_RESET,
                               &interfaceReset) == kemi::VendorStatus::found &&
      interfaceReset(ifname, 0, 0) != -1) {
    // Cleared only when the vendor's reset succeeded. After a failure the handle and descriptor
    // stay in the row, so a later call does not take the radio for down and tries again.
    row.wpaSocket = nullptr;
    row.fd = -1;
    row.isInterfaceUp = 0;
    return 0;
  }
  printf("%s; kemi_wlan_hostapd_interface_reset ERROR (ifname= '%s')\n", "fdHostapdReset", shown.c_str());
  return -1;
}
