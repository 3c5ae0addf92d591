// SPDX-License-Identifier: MIT
// The daemon's start-up and life: everything main does.
#pragma once

int kemiDaemonMain(int argc, char** argv);
