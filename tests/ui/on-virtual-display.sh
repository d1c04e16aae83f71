#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a command on an X server of its own (Xvfb, on a display number the server picks), which
# ends with the command; the command's status is the script's.
#   on-virtual-display.sh COMMAND [ARGUMENT...]
set -euo pipefail
dir=$(mktemp -d)
# The server writes its display number, and a newline, once it takes connections.
: >"$dir/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$dir"' EXIT
for _ in $(seq 300); do
    (($(wc -l <"$dir/display") > 0)) && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
done
if (($(wc -l <"$dir/display") == 0)); then
    echo "Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
fi
# Under AddressSanitizer, leaks are checked where the same programs run offscreen: on X11, Mesa's
# llvmpipe is unloaded before LeakSanitizer could name what it keeps.
[[ -n ${ASAN_OPTIONS:-} ]] && export ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0"
status=0
DISPLAY=":$(head -1 "$dir/display")" QT_QPA_PLATFORM=xcb "$@" || status=$?
exit "$status"
