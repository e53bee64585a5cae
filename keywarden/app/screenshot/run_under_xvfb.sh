#!/bin/sh
# Runs a test program on a virtual X display of true colour, so that pixels
# read back are the colours painted. Without xvfb-run the test is skipped
# (exit code 77).
command -v xvfb-run >/dev/null 2>&1 || { echo "xvfb-run is not installed: skipped"; exit 77; }
exec xvfb-run -a --server-args="-screen 0 1280x1024x24 -nolisten tcp" "$@"
