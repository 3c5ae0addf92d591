// The daemon's command loop.
#pragma once

// Serves commands and radio events; returns only when its object cannot be
// created.
void kemiDaemonStart();

// One console line: colour, "<timestamp> [level] ", the message, colour reset.
void consoleLogWrite(const char* colour, const char* level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
