#!/bin/bash
# Runs a command on a virtual X display of its own, with Qt on that display (xcb), so that
# OpenGL widgets get Mesa's software renderer. The server picks a free display number
# itself (-displayfd), so tests run side by side never race for one. Without Xvfb the
# command runs as it is (its GL tests then skip).
set -u
if ! command -v Xvfb > /dev/null; then
  exec "$@"
fi
work=$(mktemp -d)
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3> "$work/display" 2> "$work/xvfb.log" &
server=$!
cleanup() {
  kill "$server" 2> /dev/null
  wait "$server" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 1 200); do
  [ -s "$work/display" ] && break
  kill -0 "$server" 2> /dev/null || break
  sleep 0.05
done
if [ ! -s "$work/display" ]; then
  echo "with-virtual-display: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
DISPLAY=":$(head -n 1 "$work/display")" QT_QPA_PLATFORM=xcb "$@"
