#!/usr/bin/env bash
# Renders each manual page given with every groff warning turned on, at a
# terminal's width and at a narrow one; any warning, or a page that does
# not render, fails. Without groff the test is skipped (exit 77).
set -u

if ! command -v groff >/dev/null 2>&1; then
    echo "skipped: groff is not installed (groff-base)"
    exit 77
fi
if [ $# -eq 0 ]; then
    echo "usage: $0 PAGE..." >&2
    exit 2
fi

status=0
for page in "$@"; do
    if [ ! -r "$page" ]; then
        echo "$page: cannot be read"
        status=1
        continue
    fi
    for width in 78n 60n; do
        if ! warnings=$(LC_ALL=C.UTF-8 groff -ww -man -Tutf8 -rLL="$width" "$page" 2>&1 >/dev/null); then
            echo "$page: groff failed at line length $width"
            status=1
        fi
        if [ -n "$warnings" ]; then
            echo "$page, line length $width:"
            echo "$warnings"
            status=1
        fi
    done
done
exit $status
