#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A guided tour of the demo on a display without anyone at it (run under Xvfb by
# ./corvella.sh demo): it flips the switch, starts and stops the stand-in editor, picks a preset
# and saves a picture of the window after every step.
#   tour.sh <corvella-demo binary> <throwaway folder> <corvella.sh>
set -euo pipefail
app_binary=$1 root=$2 corvella=$3
shots="$root/tour"
mkdir -p "$shots"

"$app_binary" "$root" >"$root/app.log" 2>&1 &
app=$!
trap '"$corvella" demo-editor stop >/dev/null 2>&1 || true; kill $app 2>/dev/null || true; wait $app 2>/dev/null || true' EXIT

window=""
for _ in $(seq 150); do
    window=$(xdotool search --name '^Corvella$' 2>/dev/null | head -1 || true)
    [[ -n $window ]] && break
    sleep 0.2
done
[[ -n $window ]] || { echo "the demo showed no window" >&2; exit 1; }
sleep 1.5

step=0
shot() {
    step=$((step + 1))
    local file
    file="$shots/$(printf '%02d' "$step")-$1.png"
    xwd -id "$window" -silent | convert xwd:- "$file"
    echo "  $file"
}
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
keys() { xdotool key "$@"; } # to the window, which has the focus since the click
config() { cat "$root/home/.gemini/antigravity/theme-patch/user/config.json" 2>/dev/null || echo "(none yet)"; }

echo "Pictures of each step:"
shot off
click 300 119 # the switch
sleep 0.4
shot switching-on
sleep 3
shot on-waiting-for-editor
"$corvella" demo-editor start >/dev/null
sleep 5
shot editor-running-verified
click 250 242 # the day picker
sleep 0.6
shot day-picker-open
keys Down Down Return # its third option
sleep 0.6
shot parchment-picked
echo "The throwaway configuration now holds:"
config | sed 's/^/    /'
"$corvella" demo-editor stop >/dev/null
sleep 4.5
shot editor-stopped
click 300 119
sleep 0.4
shot switching-off
sleep 2.5
shot off-again
