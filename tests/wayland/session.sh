#!/usr/bin/env bash
# Runs a command inside a headless Wayland session of its own: sway (no
# outputs but a virtual one, no input devices, no XWayland), a session bus
# whose activatable services include the desktop portal (started on demand,
# on this bus only), and, with --pipewire, PipeWire for the portal's screen
# cast. Everything started here is ended when the command ends; the exit
# status is the command's.
#
#   tests/wayland/session.sh [--pipewire] [--size WxH] -- command [args...]
#
# The command sees WAYLAND_DISPLAY, SWAYSOCK, XDG_RUNTIME_DIR,
# DBUS_SESSION_BUS_ADDRESS, XDG_CURRENT_DESKTOP=sway and GDK_BACKEND=wayland.
# sway refuses to run as root: run as root, the script runs the whole session
# (the command included) as the user velotide-wl, made here when missing,
# and ends with status 77 (skipped) where that user cannot reach the command.
set -euo pipefail

pipewire=false
size=1280x800
while (($#)); do
  case $1 in
    --pipewire) pipewire=true; shift ;;
    --size) size=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
if (($# == 0)); then
  echo "usage: $0 [--pipewire] [--size WxH] -- command [args...]" >&2
  exit 2
fi

SESSION_USER=velotide-wl
self=$(readlink -f "$0")

if [ "$(id -u)" -eq 0 ]; then
  if ! id "$SESSION_USER" >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$SESSION_USER"
  fi
  # The command runs as that user too: it must be able to reach it (a tree
  # under /root is closed to it).
  if ! runuser -u "$SESSION_USER" -- test -r "$self" || { [ -e "$1" ] && ! runuser -u "$SESSION_USER" -- test -x "$1"; }; then
    echo "$0: the user $SESSION_USER cannot run $1 from here; skipped" >&2
    exit 77
  fi
  args=()
  $pipewire && args+=(--pipewire)
  # runuser keeps the environment except HOME, SHELL, USER and LOGNAME.
  exec runuser -u "$SESSION_USER" -- "$self" "${args[@]}" --size "$size" -- "$@"
fi

for tool in sway dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing (scripts/setup installs it)" >&2; exit 2; }
done

runtime=$(mktemp -d /tmp/velotide-wayland.XXXXXX)
chmod 700 "$runtime"
mkdir -p "$runtime/home" "$runtime/config" "$runtime/cache" "$runtime/data" "$runtime/state" "$runtime/tmp"
export XDG_RUNTIME_DIR=$runtime HOME=$runtime/home XDG_CONFIG_HOME=$runtime/config TMPDIR=$runtime/tmp
export XDG_CACHE_HOME=$runtime/cache XDG_DATA_HOME=$runtime/data XDG_STATE_HOME=$runtime/state
export XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland
export WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman
unset DISPLAY WAYLAND_DISPLAY SWAYSOCK DBUS_SESSION_BUS_ADDRESS

# Every process of this session carries its own XDG_RUNTIME_DIR, so the
# teardown ends exactly those (the portal's are started by the bus, not by
# us), and none of another session running beside it.
session_pids() {
  local p env
  for p in /proc/[0-9]*; do
    [ "${p#/proc/}" = "$$" ] || [ ! -O "$p" ] && continue
    env=$( { tr '\0' '\n' <"$p/environ"; } 2>/dev/null) || continue
    grep -qxF "XDG_RUNTIME_DIR=$runtime" <<<"$env" && echo "${p#/proc/}"
  done
  return 0
}
teardown() {
  local pids i
  pids=$(session_pids)
  [ -n "$pids" ] && kill -TERM $pids 2>/dev/null || true
  for i in $(seq 50); do
    pids=$(session_pids)
    [ -z "$pids" ] && break
    sleep 0.1
  done
  [ -n "$pids" ] && kill -KILL $pids 2>/dev/null || true
  rm -rf "$runtime"
}
trap teardown EXIT

# No key bindings at all: the stock configuration binds Super+Shift+2, the
# app's default shortcut.
cat >"$runtime/sway.config" <<CONFIG
xwayland disable
output HEADLESS-1 resolution $size position 0,0
default_border none
focus_follows_mouse no
CONFIG

sway -c "$runtime/sway.config" >"$runtime/sway.log" 2>&1 &
sway_pid=$!
for i in $(seq 300); do
  if ! kill -0 "$sway_pid" 2>/dev/null; then
    echo "$0: sway ended at start:" >&2
    cat "$runtime/sway.log" >&2
    exit 1
  fi
  sock=$(compgen -G "$runtime/sway-ipc.*.sock" || true)
  if [ -S "$runtime/wayland-1" ] && [ -n "$sock" ]; then break; fi
  sleep 0.1
done
if [ -z "${sock:-}" ]; then
  echo "$0: sway did not come up in 30 s" >&2
  cat "$runtime/sway.log" >&2
  exit 1
fi
export WAYLAND_DISPLAY=wayland-1 SWAYSOCK=$sock GDK_BACKEND=wayland

# The bus's activation environment is this one, so the portal it starts
# finds the compositor.
inner=(bash -c '
  if [ "$1" = true ]; then
    pipewire >"$XDG_RUNTIME_DIR/pipewire.log" 2>&1 &
    for i in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break; sleep 0.1; done
  fi
  shift
  "$@"' session "$pipewire" "$@")
set +e
dbus-run-session -- "${inner[@]}"
status=$?
set -e
exit $status
