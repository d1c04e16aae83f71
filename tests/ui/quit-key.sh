#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Ctrl+Q, pressed on the real application's window on an X server (run through
# on-virtual-display.sh), ends the application with status 0, under whatever key scheme the
# platform theme in QT_QPA_PLATFORMTHEME has. A scheme that binds no key to Quit, or the key bound
# twice (which makes the toolkit give neither), leaves the application running.
#   quit-key.sh <corvella binary>
set -euo pipefail
app_binary=$1
home=$(mktemp -d)
# An instance of its own: not handed over to another test's through a shared runtime folder or
# session bus.
mkdir -m 700 "$home/runtime"
HOME=$home XDG_RUNTIME_DIR=$home/runtime DBUS_SESSION_BUS_ADDRESS=disabled: \
    "$app_binary" >"$home/app.log" 2>&1 &
app=$!
trap 'kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true; rm -rf "$home"' EXIT

window=""
for _ in $(seq 300); do
    window=$(xdotool search --onlyvisible --name '^Corvella$' 2>/dev/null | head -1 || true)
    [[ -n $window ]] && break
    sleep 0.1
done
[[ -n $window ]] || { echo "no window within 30 s" >&2; cat "$home/app.log" >&2; exit 1; }

# The key goes to the window that has the keyboard: make it that one, then press.
xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers ctrl+q
for _ in $(seq 300); do
    if ! kill -0 "$app" 2>/dev/null; then
        status=0
        wait "$app" || status=$?
        [[ $status == 0 ]] || { echo "ended with status $status" >&2; cat "$home/app.log" >&2; }
        exit "$status"
    fi
    sleep 0.1
done
echo "Ctrl+Q did not quit within 30 s (QT_QPA_PLATFORMTHEME=${QT_QPA_PLATFORMTHEME:-})" >&2
exit 1
