#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Starts Corvella on the current (virtual) display and saves a picture of its window once the
# window has drawn its first state. ./corvella.sh run uses it under Xvfb on a machine without a
# display.
#   window-screenshot.sh <corvella binary> <picture.png>
set -euo pipefail
app_binary=$1 shot=$2
raw="${shot%.png}.xwd"

"$app_binary" &
app=$!
trap 'kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true; rm -f "$raw"' EXIT

# The window counts as drawn once its picture holds more than a few colours.
for _ in $(seq 150); do
    kill -0 "$app" 2>/dev/null || {
        echo "Corvella ended before showing its window" >&2
        exit 1
    }
    if xwd -name Corvella -silent -out "$raw" 2>/dev/null && convert "xwd:$raw" "$shot" 2>/dev/null &&
        (($(convert "$shot" -format %k info: 2>/dev/null || echo 0) > 16)); then
        exit 0
    fi
    sleep 0.2
done
echo "Corvella showed no window within 30 s" >&2
exit 1
