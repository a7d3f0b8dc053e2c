#!/bin/bash
# Starts Sumwise on a virtual X display with the stored tab set to Verify,
# checks that it shows that tab, closes the window with the keyboard and
# expects the program to end by itself with exit code 0.
set -u
binary=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/config/QuillonWorks"
echo '{"ORBLicenseAgreementAccepted":true,"kSelectedTabViewIndex":4}' > "$home/config/QuillonWorks/com.quillonworks.Sumwise.json"
export XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" QT_QPA_PLATFORM=xcb
"$binary" > "$home/out.log" 2>&1 &
pid=$!
wid=""
for _ in $(seq 1 300); do
  wid=$(xdotool search --name '^Sumwise$' 2>/dev/null | head -1)
  [ -n "$wid" ] && grep -q "Showing the Verify tab" "$home/out.log" && break
  sleep 0.1
done
if [ -z "$wid" ]; then echo "no window"; cat "$home/out.log"; kill "$pid"; exit 1; fi
grep -q "Showing the Verify tab" "$home/out.log" || { echo "stored tab not shown"; cat "$home/out.log"; kill "$pid"; exit 1; }
xdotool windowfocus --sync "$wid"
xdotool key ctrl+w
for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then echo "still running after the window closed"; kill "$pid"; exit 1; fi
wait "$pid"
code=$?
echo "exit code $code"; [ "$code" = 0 ] || tail -60 "$home/out.log"
exit $code
