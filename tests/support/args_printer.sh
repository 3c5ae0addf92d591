#!/bin/sh
# SPDX-License-Identifier: MIT
# Prints its arguments, one a line in brackets, into the file named by
# ARGS_PRINTER_OUT (standard output without it). A script, so that a process
# under user-mode emulation can start it as well.
out=${ARGS_PRINTER_OUT:-/dev/stdout}
: > "$out"
for arg in "$@"; do printf '[%s]\n' "$arg" >> "$out"; done
