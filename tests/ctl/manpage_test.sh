#!/bin/sh
# SPDX-License-Identifier: MIT
# Renders each manual page given as man does, failing on any warning: a broken macro, a
# character the typesetter does not know. Skipped (77) without groff.
command -v groff >/dev/null 2>&1 || exit 77
status=0
for page in "$@"; do
    if [ ! -s "$page" ]; then
        echo "$page: missing"
        status=1
        continue
    fi
    warnings=$(LC_ALL=C.UTF-8 groff -k -man -Tutf8 -ww -z "$page" 2>&1)
    if [ -n "$warnings" ]; then
        printf '%s:\n%s\n' "$page" "$warnings"
        status=1
    fi
done
exit "$status"
