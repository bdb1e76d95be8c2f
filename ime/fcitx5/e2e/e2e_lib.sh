# shellcheck shell=bash
# shellcheck disable=SC2034,SC2154 # the variables below are shared with the sourcing script
# What run-e2e.sh and run-e2e-wayland.sh share: sourced, it defines functions and runs nothing.
#
# The caller sets, before the function that reads it runs:
#   started     now_us at the script's start (progress prints the time since)
#   here        this folder (start_entry runs entry_app.py from it)
#   build, installed, keep, cmake   the command line: the build tree, --installed ROOT or "",
#               --keep DIR or "", the cmake to install with
#   as_user     an array prefixed to every program started for the session (empty to run them
#               as ourselves); it must exec in place, so that $! is the program's pid
#   logs        an array of files under $T/out whose last lines a failed run prints
#   screen_at_failure   a function that saves the screen to $T/out/failure.png if it can
# and the functions set, for the caller and for one another:
#   T           the scratch folder (make_scratch), with out/ for everything a run leaves
#   pids, names the processes started, in start order (track); cleanup stops them in reverse
#   result      "" while the run passes, else why it failed (fail)
#   fcitx_pid, app_pid, ime_log, stage, library, addon_conf, im_conf, dictionary, fcitx_data,
#   share, system_addons, DBUS_SESSION_BUS_ADDRESS
#
# cleanup ends the script: "E2E PASS" and exit 0, or the logs, "E2E FAIL: reason" and exit 1.

now_us() { echo "${EPOCHREALTIME/./}"; }

progress() {
  local us=$(($(now_us) - started))
  printf '[%3d.%02d] %s\n' $((us / 1000000)) $((us % 1000000 / 10000)) "$*"
}

# need_build_tree USAGE: a configured build tree was given, or USAGE and the end of the run.
need_build_tree() {
  if [ -z "$build" ] || [ ! -f "$build/CMakeCache.txt" ]; then
    echo "$1"
    echo "E2E FAIL: no build tree given"
    exit 1
  fi
  build=$(cd "$build" && pwd)
}

# make_scratch PREFIX: the scratch folder, and cleanup armed for whatever happens from here.
make_scratch() {
  T=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  # Tavrin logs only into a support folder that exists.
  mkdir -p "$T/out" "$T/home" "$T/config" "$T/data/TavrinIME" "$T/cache" "$T/runtime" \
    "$T/xdg-config"
  pids=()
  names=()
  result=""
  trap cleanup EXIT
  trap 'result=${result:-interrupted}; exit 1' INT TERM HUP
}

track() { pids+=("$!"); names+=("$1"); } # NAME: the process just started in the background

stop_pid() {
  local pid=$1 name=$2
  kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null; return; }
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 30); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "warning: $name ($pid) ignored TERM; killing it"
    kill -KILL "$pid" 2>/dev/null
  fi
  wait "$pid" 2>/dev/null
}

show_logs() {
  for f in "${logs[@]}"; do
    [ -s "$T/out/$f" ] || continue
    echo "---- last lines of $f ----"
    tail -n 25 "$T/out/$f"
  done
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  # fcitx5 first, through its own bus call, so that it leaves cleanly; then everyone by pid.
  if [ -n "${fcitx_pid:-}" ] && [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] &&
    kill -0 "$fcitx_pid" 2>/dev/null; then
    timeout 3 "${as_user[@]}" fcitx5-remote -e >/dev/null 2>&1
    for _ in $(seq 30); do
      kill -0 "$fcitx_pid" 2>/dev/null || break
      sleep 0.1
    done
  fi
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    stop_pid "${pids[$i]}" "${names[$i]}"
  done
  for ((i = 0; i < ${#pids[@]}; i++)); do
    if kill -0 "${pids[$i]}" 2>/dev/null; then
      echo "warning: ${names[$i]} (${pids[$i]}) is still running"
      result=${result:-"${names[$i]} did not stop"}
    fi
  done
  [ -d "$T/data/TavrinIME" ] && cp -r "$T/data/TavrinIME" "$T/out/tavrin" 2>/dev/null
  if [ -z "$result" ] && [ "$status" -ne 0 ]; then
    result="interrupted"
  fi
  [ -n "$result" ] && show_logs
  if [ -n "$keep" ]; then
    mkdir -p "$keep" && cp -r "$T/out/." "$keep/" && echo "logs kept in $keep"
  fi
  rm -rf "$T"
  progress "all stopped"
  if [ -z "$result" ]; then
    echo "E2E PASS"
    exit 0
  fi
  echo "E2E FAIL: $result"
  exit 1
}

fail() {
  result="$*"
  screen_at_failure
  [ -n "${fcitx_pid:-}" ] && debug_info >"$T/out/debuginfo-at-failure.txt" 2>&1
  exit 1
}

alive() { kill -0 "$1" 2>/dev/null || fail "$2 exited early"; }

# What the entry holds, for failure messages.
entry_state() {
  [ -f "$T/out/text" ] || return 0
  echo " (entry text '$(cat "$T/out/text")', composition '$(cat "$T/out/preedit" 2>/dev/null)')"
}

# until_true SECONDS WHAT COMMAND...: runs COMMAND every 0.1 s until it succeeds, or fails the run.
until_true() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$(($(now_us) + seconds * 1000000))
  until "$@"; do
    if (($(now_us) > deadline)); then
      fail "timeout after ${seconds}s waiting for $what$(entry_state)"
    fi
    sleep 0.1
  done
}

file_is() { [ "$(cat "$T/out/$1" 2>/dev/null)" = "$2" ]; }

need_tools() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps installs it)"
  done
}

need_gtk3() {
  /usr/bin/python3 -c 'import gi; gi.require_version("Gtk", "3.0"); from gi.repository import Gtk' \
    2>/dev/null || fail "python3-gi with GTK 3 is missing"
}

need_gtk_im_module() {
  [ -n "$(find /usr/lib/*/gtk-3.0 -name 'im-fcitx5.so' 2>/dev/null | head -n 1)" ] ||
    fail "fcitx5's GTK 3 module is missing (fcitx5-frontend-gtk3)"
}

# stage_install: the addon and the dictionary installed into $T/stage, or found in --installed.
# A packager's staged install: DESTDIR also catches absolute destinations such as the default
# addon dir (fcitx5's system folder), which --prefix alone would write into the system.
stage_install() {
  stage=$T/stage
  [ -n "$installed" ] || progress "installing $build into a scratch folder"
  if [ -n "$installed" ]; then
    stage=$installed
    progress "taking the installed files from $installed"
  elif ! DESTDIR=$stage timeout 120 "$cmake" --install "$build" --prefix /usr \
    >"$T/out/install.log" 2>&1; then
    # A tree where only the addon and the dictionary were built: the addon's own install rules
    # and the dictionary, as the full install would place them.
    local missing
    missing=$(grep -m1 -o 'cannot find "[^"]*"' "$T/out/install.log")
    progress "full install failed (${missing:-see install.log});" \
      "installing the addon's rules and the dictionary"
    rm -rf "$stage"
    DESTDIR=$stage timeout 60 "$cmake" -DCMAKE_INSTALL_PREFIX=/usr \
      -P "$build/ime/fcitx5/cmake_install.cmake" >>"$T/out/install.log" 2>&1 ||
      fail "cmake --install of the addon failed (see install.log)"
    local dict=$build/share/tavrin/pinyin.dict
    [ -f "$dict" ] || fail "the dictionary is not built ($dict)"
    install -D -m 644 "$dict" "$stage/usr/share/tavrin/pinyin.dict"
  fi
  library=$(find "$stage" -name libtavrin-fcitx5.so -print -quit)
  addon_conf=$(find "$stage" -path '*/fcitx5/addon/tavrin.conf' -print -quit)
  im_conf=$(find "$stage" -path '*/fcitx5/inputmethod/tavrin.conf' -print -quit)
  dictionary=$(find "$stage" -path '*/tavrin/pinyin.dict' -print -quit)
  [ -n "$library" ] || fail "the install has no libtavrin-fcitx5.so (is tavrin-fcitx5 built?)"
  if [ -z "$addon_conf" ] || [ -z "$im_conf" ]; then
    fail "the install has no fcitx5/addon/tavrin.conf or fcitx5/inputmethod/tavrin.conf"
  fi
  [ -n "$dictionary" ] || fail "the install has no tavrin/pinyin.dict"
  fcitx_data=$(dirname "$(dirname "$addon_conf")")
  share=$(dirname "$(dirname "$dictionary")")
  # fcitx5 loads addon libraries from its own folder only; the run points it at the scratch copy.
  system_addons=$(find /usr/lib -path '*/fcitx5/libclassicui.so' -print -quit 2>/dev/null)
  system_addons=$(dirname "${system_addons:-/usr/lib/x86_64-linux-gnu/fcitx5/.}")
}

# private_env GDK_BACKEND GTK_IM_MODULE: nothing of the caller's session reaches the run, and
# fcitx5 and the entry find the staged install. Written to env.txt.
private_env() {
  unset DISPLAY WAYLAND_DISPLAY SWAYSOCK DBUS_SESSION_BUS_ADDRESS XMODIFIERS QT_IM_MODULE \
    SESSION_MANAGER WAYLAND_DEBUG
  for v in $(compgen -e | grep -E '^(FCITX_|WLR_)'); do unset "$v"; done
  export HOME=$T/home XDG_CONFIG_HOME=$T/config XDG_DATA_HOME=$T/data XDG_CACHE_HOME=$T/cache
  export XDG_RUNTIME_DIR=$T/runtime XDG_CONFIG_DIRS=$T/xdg-config
  export LANG=C.UTF-8 LC_ALL=C.UTF-8 NO_AT_BRIDGE=1 GDK_BACKEND=$1 GTK_IM_MODULE=$2
  # fcitx5's addon search replaces its own folder when set, so the system folder is appended.
  FCITX_ADDON_DIRS=$(dirname "$library"):$system_addons
  export FCITX_ADDON_DIRS
  export FCITX_DATA_DIRS=$fcitx_data:/usr/share/fcitx5
  # Inside fcitx5 the program is /usr/bin/fcitx5: the dictionary is found through $XDG_DATA_DIRS.
  export XDG_DATA_DIRS=$share:/usr/share
  env | grep -E '^(HOME|XDG_|FCITX_|LANG|GTK_IM_MODULE|GDK_BACKEND)' | sort >"$T/out/env.txt"
}

# write_bus_conf SOCKET: the private session bus's configuration, listening on SOCKET.
# No <servicedir>: a call to org.fcitx.Fcitx5 before our fcitx5 is up must not start another one.
write_bus_conf() {
  cat >"$T/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
}

start_bus() {
  # --nofork keeps the daemon our child, to be stopped and reaped by pid.
  "${as_user[@]}" dbus-daemon --config-file="$T/bus.conf" --nofork --print-address=4 \
    4>"$T/bus.address" >"$T/out/dbus.log" 2>&1 &
  track dbus-daemon
  until_true 10 "the session bus" grep -q '^unix:' "$T/bus.address"
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$T/bus.address")
  export DBUS_SESSION_BUS_ADDRESS
}

# A group of the keyboard and Tavrin, every new field active in Tavrin.
write_fcitx_profile() {
  mkdir -p "$XDG_CONFIG_HOME/fcitx5"
  cat >"$XDG_CONFIG_HOME/fcitx5/profile" <<'EOF'
[Groups/0]
Name=Default
Default Layout=us
DefaultIM=tavrin

[Groups/0/Items/0]
Name=keyboard-us
Layout=

[Groups/0/Items/1]
Name=tavrin
Layout=

[GroupOrder]
0=Default
EOF
  cat >"$XDG_CONFIG_HOME/fcitx5/config" <<'EOF'
[Behavior]
ActiveByDefault=True
ShareInputState=No
ShowInputMethodInformation=False
EOF
}

fcitx_call() { # METHOD: a call on fcitx5's controller object
  timeout 5 "${as_user[@]}" dbus-send --session --print-reply=literal --reply-timeout=3000 \
    --dest=org.fcitx.Fcitx5 /controller "org.fcitx.Fcitx.Controller1.$1"
}
debug_info() { fcitx_call DebugInfo; }
fcitx_on_bus() {
  timeout 5 "${as_user[@]}" dbus-send --session --print-reply=literal --reply-timeout=2000 \
    --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner string:org.fcitx.Fcitx5 \
    2>/dev/null | grep -q true
}
fcitx_up() { alive "$fcitx_pid" fcitx5 && fcitx_on_bus; }

start_fcitx() { # ARGS...: fcitx5's own, until it holds its name on the bus
  "${as_user[@]}" fcitx5 "$@" >"$T/out/fcitx5.log" 2>&1 &
  fcitx_pid=$!
  track fcitx5
  until_true 10 "fcitx5 on the bus" fcitx_up
}

start_entry() {
  "${as_user[@]}" /usr/bin/python3 "$here/entry_app.py" "$T/out" >"$T/out/app.log" 2>&1 &
  app_pid=$!
  track entry_app
}

# The focused field is in Tavrin, as every new field should be.
check_active() {
  local state im
  state=$(timeout 5 "${as_user[@]}" fcitx5-remote)
  im=$(timeout 5 "${as_user[@]}" fcitx5-remote -n)
  if [ "$state" != 2 ] || [ "$im" != tavrin ]; then
    fail "the entry is not active in tavrin (state '$state', input method '$im')"
  fi
}

# The dictionary loads in the background from start-up; the log says when it is in.
wait_dictionary() {
  ime_log=$XDG_DATA_HOME/TavrinIME/ime.log
  until_true 20 "the dictionary to load (ime.log)" grep -qs 'dict loaded' "$ime_log"
}
