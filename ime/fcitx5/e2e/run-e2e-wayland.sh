#!/usr/bin/env bash
# The input method end to end on Wayland: the addon installed from a build tree, the real fcitx5
# daemon on a headless sway and a private session bus, a GTK 3 entry on GTK's Wayland backend,
# keys typed through a virtual keyboard (wtype), the screen read back with grim.
#
#   ime/fcitx5/e2e/run-e2e-wayland.sh BUILD_DIR [--im-module fcitx|wayland] [--screenshot PATH]
#                                     [--installed ROOT] [--keep DIR]
#
# --im-module picks how the entry reaches fcitx5: "fcitx" (the default) is fcitx5's GTK module,
# over D-Bus; "wayland" is GTK's own text-input, through sway's input-method relay to fcitx5's
# Wayland frontend.
# "nihao" must show a composition and fcitx5's own input panel at the caret (Tavrin's "Automatic"
# panel choice on Wayland) with Tavrin's language tags and page in it, read back from the screen;
# Space keeps 你好 as the composition, Shift+Return commits it into the entry and the panel goes
# with the composition. The log must name the field's application. Over text-input the panel is
# looked for from sway 1.8 on: 1.7 does not show an input method's popup.
# --screenshot saves the screen while the panel is up, cropped to the entry and the panel.
# --installed takes the addon and the dictionary from ROOT (unpacked packages, say) instead of
# installing BUILD_DIR. --keep copies the logs and files of the run to DIR.
#
# sway refuses to run as root: run as root, this starts everything as $TAVRIN_E2E_USER (default
# "nobody") in a scratch folder that user owns; nothing else on the system is written.
# Prints "E2E PASS" and exits 0, "E2E SKIP: reason" and exits 77 when the Wayland tools are not
# installed, or "E2E FAIL: reason" and exits 1. Every process started here is stopped again,
# whatever happens.
set -uo pipefail

cmake=${CMAKE:-cmake} # ctest passes its own
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=SCRIPTDIR/e2e_lib.sh
. "$here/e2e_lib.sh"
started=$(now_us)

build=""
im_module=fcitx
screenshot=""
installed=""
keep=""
while [ $# -gt 0 ]; do
  case "$1" in
    --im-module|--screenshot|--installed|--keep)
      [ $# -ge 2 ] || { echo "E2E FAIL: $1 needs a value"; exit 1; }
      case "$1" in
        --im-module) im_module=$2 ;;
        --screenshot) screenshot=$(realpath -m "$2") ;;
        --installed) installed=$(realpath -m "$2") ;;
        *) keep=$(realpath -m "$2") ;;
      esac
      shift 2 ;;
    -h|--help) sed -n '2,/^set /{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;;
    -*) echo "E2E FAIL: unknown option $1"; exit 1 ;;
    *) build=$1; shift ;;
  esac
done
case "$im_module" in
  fcitx|wayland) ;;
  *) echo "E2E FAIL: --im-module is fcitx or wayland, not '$im_module'"; exit 1 ;;
esac
need_build_tree "usage: $0 BUILD_DIR [--im-module fcitx|wayland] [--screenshot PATH] [--keep DIR]"

# Without a compositor to run there is nothing to test: a skip, not a failure.
for tool in sway wtype grim; do
  command -v "$tool" >/dev/null ||
    { echo "E2E SKIP: $tool is not installed (scripts/install-deps installs it)"; exit 77; }
done
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  user=${TAVRIN_E2E_USER:-nobody}
  if ! uid=$(id -u "$user" 2>/dev/null) || ! gid=$(id -g "$user"); then
    echo "E2E SKIP: sway does not run as root, and there is no user '$user' to run it"
    exit 77
  fi
  [ "$uid" -ne 0 ] ||
    { echo "E2E SKIP: sway does not run as root (TAVRIN_E2E_USER=$user)"; exit 77; }
  command -v setpriv >/dev/null || { echo "E2E SKIP: setpriv is missing"; exit 77; }
  # setpriv executes the command in place: its process id is the command's.
  as_user=(setpriv --reuid="$uid" --regid="$gid" --clear-groups --)
fi

logs=(sway.log fcitx5.log app.log wtype.log tavrin/ime.log)
screen_at_failure() {
  [ -n "${WAYLAND_DISPLAY:-}" ] && timeout 10 "${as_user[@]}" grim "$T/out/failure.png" 2>/dev/null
}
make_scratch tavrin-e2e-wayland
chmod 755 "$T"

need_tools dbus-daemon dbus-send fcitx5 fcitx5-remote swaymsg convert tesseract "$cmake"
need_gtk3
[ "$im_module" != fcitx ] || need_gtk_im_module

# ---- install ----------------------------------------------------------------------------------
stage_install

# ---- private environment ----------------------------------------------------------------------
private_env wayland "$im_module"

# The compositor: one headless output, no X server, the entry floating at a known place.
cat >"$T/sway.config" <<'EOF'
xwayland disable
output HEADLESS-1 resolution 1024x600 position 0 0
default_border pixel 1
default_floating_border pixel 1
for_window [title="^tavrin-e2e-entry$"] floating enable, move position 40 40
EOF

# fcitx5: Tavrin's panel setting stays at its default, "Automatic".
write_fcitx_profile

write_bus_conf "$T/runtime/bus"
[ ${#as_user[@]} -eq 0 ] || chown -R "$uid:$gid" "$T"
chmod 700 "$T/runtime" # Wayland and fcitx5 both refuse a runtime dir others may read

# ---- sway -------------------------------------------------------------------------------------
"${as_user[@]}" env WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
  sway -c "$T/sway.config" >"$T/out/sway.log" 2>&1 &
sway_pid=$!
track sway
sway_up() {
  alive "$sway_pid" sway
  local socket ipc
  socket=$(find "$XDG_RUNTIME_DIR" -maxdepth 1 -type s -name 'wayland-*' -print -quit)
  ipc=$(find "$XDG_RUNTIME_DIR" -maxdepth 1 -type s -name 'sway-ipc.*.sock' -print -quit)
  [ -n "$socket" ] && [ -n "$ipc" ] || return 1
  WAYLAND_DISPLAY=$(basename "$socket") SWAYSOCK=$ipc
  "${as_user[@]}" env SWAYSOCK="$ipc" swaymsg -t get_outputs >/dev/null 2>&1
}
until_true 10 "sway's sockets" sway_up
export WAYLAND_DISPLAY SWAYSOCK
sway_version=$(sway --version | awk '{print $3}')
progress "sway $sway_version headless on $WAYLAND_DISPLAY"

# ---- session bus and fcitx5 -------------------------------------------------------------------
start_bus

# The Wayland frontend comes with WAYLAND_DISPLAY; X11, XIM and the tray have no display here.
start_fcitx --disable xcb,xim,kimpanel,notificationitem
# fcitx5 takes the bus before it has read every input method. The list is read whole before it
# is searched: with pipefail, grep -q leaving at the first match ends dbus-send by SIGPIPE half-way
# through the keyboard layouts' hundreds of entries, and the pipe fails although it matched.
tavrin_known() {
  local methods
  methods=$(fcitx_call AvailableInputMethods 2>&1) && grep -q '\btavrin\b' <<<"$methods"
}
until_true 10 "fcitx5 to know the input method 'tavrin' (fcitx5.log)" tavrin_known
progress "fcitx5 running, input method tavrin known"

# ---- the entry --------------------------------------------------------------------------------
shoot() { timeout 10 "${as_user[@]}" grim "$1" 2>>"$T/out/grim.log" || fail "grim failed"; }
start_entry
# The entry's window on the screen, from sway's tree: x y width height.
entry_rect() {
  timeout 5 "${as_user[@]}" swaymsg -t get_tree 2>/dev/null | /usr/bin/python3 -c '
import json, sys
def walk(node):
    if node.get("name") == "tavrin-e2e-entry" and node.get("focused"):
        r = node["rect"]
        print(r["x"], r["y"], r["width"], r["height"])
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        walk(child)
walk(json.load(sys.stdin))'
}
entry_focused() { alive "$app_pid" entry_app && [ -n "$(entry_rect)" ]; }
until_true 15 "the entry's window to have sway's focus" entry_focused
read -r ex ey ew eh < <(entry_rect)
progress "entry window at ${ex},${ey} ${ew}x${eh}"

if [ "$im_module" = fcitx ]; then
  ic_pattern='program:entry_app.py'
else
  ic_pattern='frontend:wayland_v2'
fi
ic_focused() { debug_info 2>/dev/null | grep "$ic_pattern" | grep -q 'focus:1'; }
until_true 10 "the entry's input context ($ic_pattern) to have fcitx5's focus" ic_focused
check_active
wait_dictionary
progress "entry focused over $ic_pattern, active in tavrin; dictionary loaded"
sleep 0.3
shoot "$T/out/before.png"

# ---- typing -----------------------------------------------------------------------------------
# One virtual keyboard for the whole sequence. Once a virtual keyboard has gone, the input
# method's next keyboard grab (a text-input field taking the focus) crashes sway 1.7; and a new
# one makes sway take the focus from the field and give it back, which over text-input ends the
# composition, so the first pause lets that pass before the first key. The other pauses leave
# time to look at each step; the order of what the entry saw is checked from its log afterwards.
"${as_user[@]}" wtype -s 1000 -d 80 nihao -s 4000 -k space -s 2500 \
  -M shift -k Return -m shift -s 300 >"$T/out/wtype.log" 2>&1 &
wtype_pid=$!
track wtype

# What changed on screen outside the entry's window since before typing, as WxH+X+Y ("0x0+..."
# when nothing did): the input panel fcitx5 shows.
changed_outside_entry() {
  timeout 20 convert "$T/out/before.png" "$1" -compose difference -composite \
    -colorspace gray -threshold 2% -fill black \
    -draw "rectangle $((ex - 1)),$((ey - 1)) $((ex + ew)),$((ey + eh))" \
    -format '%@' info: 2>>"$T/out/convert.log"
}
big_enough() { # WxH+X+Y at least 40x16
  [[ $1 =~ ^([0-9]+)x([0-9]+)\+ ]] && ((BASH_REMATCH[1] >= 40 && BASH_REMATCH[2] >= 16))
}

# The composition shows the syllables as Tavrin splits them (ni'hao): all five letters are in.
composed_nihao() { [ "$(tr -d "' " <"$T/out/preedit")" = nihao ]; }
until_true 5 "the composition of 'nihao'" composed_nihao
file_is text "" || fail "'nihao' reached the entry as text$(entry_state), not as a composition"
# Over text-input fcitx5 draws its panel on the input method's popup surface, which sway draws
# from 1.8 on; 1.7 takes the surface and never shows it.
shows_panel=1
oldest=$(printf '%s\n' 1.8 "$sway_version" | sort -V | head -n 1)
[ "$im_module" = wayland ] && [ "$oldest" != 1.8 ] && shows_panel=""
panel_up() {
  shoot "$T/out/typed-screen.png"
  panel=$(changed_outside_entry "$T/out/typed-screen.png")
  big_enough "$panel"
}
# The panel on screen, at the caret: below the entry's line, starting within the entry's width.
check_panel() {
  until_true 3 "fcitx5's input panel on screen after 'nihao'" panel_up
  progress "typed nihao: composition '$(cat "$T/out/preedit")', panel on screen at $panel"
  [[ $panel =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]]
  local pw=${BASH_REMATCH[1]} ph=${BASH_REMATCH[2]} px=${BASH_REMATCH[3]} py=${BASH_REMATCH[4]}
  if ((py < ey + eh / 2 || py > ey + eh + 60 || px < ex || px > ex + ew)); then
    fail "fcitx5's panel is not at the caret: ${pw}x${ph} at ${px},${py}," \
      "the entry ${ew}x${eh} at ${ex},${ey}"
  fi
  # Tavrin's lines in fcitx5's panel, read back: the language tags ("[Py] En 中") and the page.
  timeout 10 convert "$T/out/typed-screen.png" -crop "$panel" +repage -colorspace gray \
    -resize 300% -level 0%,70% "$T/out/panel-ocr.png" 2>>"$T/out/convert.log" ||
    fail "cropping the panel failed"
  OMP_THREAD_LIMIT=1 timeout 30 tesseract "$T/out/panel-ocr.png" - -l chi_sim+eng --psm 6 \
    >"$T/out/panel.txt" 2>>"$T/out/tesseract.log"
  if ! grep -qF '[Py]' "$T/out/panel.txt" || ! grep -qE '^[0-9]+/[0-9]+$' "$T/out/panel.txt"; then
    fail "fcitx5's panel does not show Tavrin's tags and page;" \
      "read: $(tr '\n' '|' <"$T/out/panel.txt")"
  fi
  [ -n "$screenshot" ] || return 0
  local x0=$((ex - 16)) y0=$((ey - 16))
  local x1=$(((ex + ew > px + pw ? ex + ew : px + pw) + 16))
  local y1=$(((ey + eh > py + ph ? ey + eh : py + ph) + 16))
  ((x0 < 0)) && x0=0
  ((y0 < 0)) && y0=0
  mkdir -p "$(dirname "$screenshot")"
  timeout 10 convert "$T/out/typed-screen.png" -crop "$((x1 - x0))x$((y1 - y0))+$x0+$y0" \
    +repage -strip "$screenshot" 2>>"$T/out/convert.log" || fail "cropping the screenshot failed"
  progress "screenshot saved to $screenshot ($(stat -c %s "$screenshot") bytes)"
}
if [ -n "$shows_panel" ]; then
  check_panel
else
  progress "typed nihao: composition '$(cat "$T/out/preedit")'; sway $sway_version does not" \
    "show input-method popups, so fcitx5's panel is not looked for"
fi

# Space and Shift+Return come on their own: what the entry saw in between is in its log.
until_true 12 "Space and Shift+Return to commit 你好" file_is text "你好"
until_true 5 "the composition to end after the commit" file_is preedit ""
wtype_done() { ! kill -0 "$wtype_pid" 2>/dev/null; }
until_true 5 "wtype to finish" wtype_done
wait "$wtype_pid" || fail "wtype failed (wtype.log)"
# In order: the letters as the composition, 你好 as the composition with the entry still empty
# (Space kept it), then 你好 committed; the letters never reached the text.
cat >"$T/order.py" <<'EOF'
import ast, sys
events = []
for line in open(sys.argv[1], encoding="utf-8"):
    parts = line.rstrip("\n").split(" ", 2)
    if len(parts) == 3 and parts[1] in ("text", "preedit"):
        events.append((parts[1], ast.literal_eval(parts[2])))
texts = [v for k, v in events if k == "text"]
if texts != ["你好"]:
    sys.exit(f"the text changed to {texts}, not once to 你好")
letters = [i for i, (k, v) in enumerate(events) if k == "preedit" and v and v.isascii()]
kept = [i for i, e in enumerate(events) if e == ("preedit", "你好")]
committed = events.index(("text", "你好"))
if not letters or letters[-1] > committed:
    sys.exit("no composition of letters before the commit")
if not any(letters[-1] < i < committed for i in kept):
    sys.exit("Space did not keep 你好 as the composition before the commit")
EOF
order=$(/usr/bin/python3 "$T/order.py" "$T/out/app.log" 2>&1) ||
  fail "${order:-app.log could not be read}:" \
    "$(grep -E ' (text|preedit) ' "$T/out/app.log" | cut -d' ' -f2- | tr '\n' ';')"
progress "space kept 你好 as the composition, shift+Return committed it: the entry holds '你好'"

# The panel goes with the composition.
panel_gone() {
  shoot "$T/out/committed-screen.png"
  ! big_enough "$(changed_outside_entry "$T/out/committed-screen.png")"
}
until_true 3 "fcitx5's panel to go after the commit" panel_gone
progress "panel gone after the commit"

# The log names the field's application, or the frontend where there is none to name.
if [ "$im_module" = fcitx ]; then app='entry_app.py'; else app='(wayland_v2)'; fi
grep -qF "activate $app" "$ime_log" ||
  fail "ime.log does not say 'activate $app': $(grep -m1 activate "$ime_log")"
progress "ime.log: $(grep -m1 -F "activate $app" "$ime_log" | cut -d' ' -f2-)"
