// SPDX-License-Identifier: MIT
// The daemon's command loop.
#pragma once

// Serves commands and radio events; returns when its object cannot be
// created, or after SIGTERM or SIGINT, between commands.
void kemiDaemonStart();

// One console line: colour, "<timestamp> [level] ", the message, colour reset.
void consoleLogWrite(const char* colour, const char* level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
