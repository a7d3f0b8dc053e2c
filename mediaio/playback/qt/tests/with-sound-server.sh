#!/bin/bash
# Runs a command beside a sound server of its own: a private PulseAudio whose one device is a
# null sink (it plays nothing aloud, and its monitor source records what was played), so
# that the audio output opens a real device and tests can hear what it played. The server's
# socket, runtime and state live in a folder of their own, so tests run side by side never
# share a server. The command gets PULSE_SERVER and SUITE_SOUND_MONITOR (the monitor source
# to record). Without PulseAudio the command runs as it is (its sound tests then skip).
set -u
if ! command -v pulseaudio > /dev/null || ! command -v pactl > /dev/null; then
  exec "$@"
fi
work=$(mktemp -d)
mkdir -p "$work/runtime" "$work/state"
chmod 700 "$work" "$work/runtime"
sink=suite_null_sink
# -n: none of the machine's default modules (no hardware, no session services); the server
# runs as root too (the tests do in CI), and never ends while idle.
PULSE_RUNTIME_PATH="$work/runtime" PULSE_STATE_PATH="$work/state" XDG_RUNTIME_DIR="$work/runtime" \
  pulseaudio --daemonize=no --system=false --exit-idle-time=-1 --use-pid-file=no -n \
  --disallow-module-loading=no --log-target=stderr \
  --load="module-null-sink sink_name=$sink rate=48000 channels=2" \
  --load="module-native-protocol-unix auth-anonymous=1 socket=$work/native" \
  2> "$work/pulseaudio.log" < /dev/null &
server=$!
cleanup() {
  kill "$server" 2> /dev/null
  wait "$server" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT
ready=0
for _ in $(seq 1 200); do
  if [ -S "$work/native" ] && PULSE_SERVER="unix:$work/native" pactl info > /dev/null 2>&1; then
    ready=1
    break
  fi
  kill -0 "$server" 2> /dev/null || break
  sleep 0.05
done
if [ "$ready" -ne 1 ]; then
  echo "with-sound-server: PulseAudio did not start" >&2
  cat "$work/pulseaudio.log" >&2
  exit 1
fi
PULSE_SERVER="unix:$work/native" SUITE_SOUND_MONITOR="$sink.monitor" "$@"
