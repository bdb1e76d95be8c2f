#!/usr/bin/env bash
# The input method end to end, as a user meets it: the addon installed from a build tree, the
# real fcitx5 daemon on a private X server and session bus, a GTK 3 entry using fcitx5's GTK
# input-method module, keys typed through XTest.
#
#   ime/fcitx5/e2e/run-e2e.sh BUILD_DIR [--screenshot PATH] [--translation-screenshot PATH]
#                             [--reading-screenshot PATH]
#                             [--no-preedit] [--fcitx-panel [--mode-screenshot PATH]]
#                             [--sentence-model]
#                             [--installed ROOT] [--keep DIR]
#
# "nihao" must show a composition and our candidate panel, Space keeps 你好 as the composition,
# Shift+Return commits it into the entry; then, with fcitx5's hotkeys at their defaults, a tap of
# Shift lets letters through and a second tap composes again. When the tree has built `ostrel`,
# it runs against a fake model server: "nihao", the translation in the panel, Return commits the
# Russian.
# --screenshot saves the screen while the panel is up, cropped to the entry and the panel;
# --translation-screenshot the same once the panel shows the translation;
# --reading-screenshot once the panel's sentence is the model's reading of "woxiangmaiyijianyifu";
# Typed one key at a time, the panel must stay where the composition starts.
# --no-preedit runs fcitx5 with FCITX_NO_PREEDIT_APPS='.*', as for an application that shows no
# composition: the composition is on a line of Tavrin's panel, none in the entry or in fcitx5's
# own input window; Space and Shift+Return still commit 你好 (and the run ends there).
# --fcitx-panel sets Tavrin's panel setting to fcitx5's own input panel, as on Wayland: with
# Ostrel running, nihao shows the candidates and the translation in fcitx5's window and none of
# Tavrin's; a digit picks, Shift+Return commits; a tap of Shift shows the mode in fcitx5's input
# method popup (--screenshot and --mode-screenshot save those two), and the run ends there.
# --sentence-model sets the addon's Sentence setting to LanguageModel: "zaiyunxingshi" and
# Shift+Return commit 在运行时, which word frequencies alone read as 在运行是, and the run ends
# there (exit 77 when libime-data-language-model is not installed).
# --installed takes the addon, the dictionary and ostrel from ROOT (unpacked packages, say)
# instead of installing BUILD_DIR.
# --keep copies the logs and files of the run to DIR.
# Prints "E2E PASS" and exits 0, or "E2E FAIL: reason" and exits 1. Nothing outside a scratch
# folder is written, and every process started here is stopped again, whatever happens.
set -uo pipefail

cmake=${CMAKE:-cmake} # ctest passes its own
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=SCRIPTDIR/e2e_lib.sh
. "$here/e2e_lib.sh"
started=$(now_us)

build=""
screenshot=""
translation_screenshot=""
reading_screenshot=""
no_preedit=""
fcitx_panel=""
sentence_model=""
mode_screenshot=""
installed=""
keep=""
while [ $# -gt 0 ]; do
  case "$1" in
    --screenshot|--translation-screenshot|--reading-screenshot|--mode-screenshot|--installed|--keep)
      [ $# -ge 2 ] || { echo "E2E FAIL: $1 needs a path"; exit 1; }
      case "$1" in
        --keep) keep=$2 ;;
        --installed) installed=$2 ;;
        --mode-screenshot) mode_screenshot=$2 ;;
        --reading-screenshot) reading_screenshot=$2 ;;
        --screenshot) screenshot=$2 ;;
        *) translation_screenshot=$2 ;;
      esac
      shift 2 ;;
    --no-preedit) no_preedit=1; shift ;;
    --fcitx-panel) fcitx_panel=1; shift ;;
    --sentence-model) sentence_model=1; shift ;;
    -h|--help) sed -n '2,/^set /{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;;
    -*) echo "E2E FAIL: unknown option $1"; exit 1 ;;
    *) build=$1; shift ;;
  esac
done
need_build_tree \
  "usage: $0 BUILD_DIR [--screenshot PATH] [--keep DIR]  (BUILD_DIR: a configured build tree)"
if [ -n "$sentence_model" ] && [ ! -f /usr/lib/x86_64-linux-gnu/libime/zh_CN.lm ]; then
  echo "E2E SKIP: libime-data-language-model is not installed"
  exit 77
fi
[ -n "$screenshot" ] && screenshot=$(realpath -m "$screenshot")
[ -n "$translation_screenshot" ] && translation_screenshot=$(realpath -m "$translation_screenshot")
[ -n "$keep" ] && keep=$(realpath -m "$keep")
[ -n "$installed" ] && installed=$(realpath -m "$installed")
[ -n "$mode_screenshot" ] && mode_screenshot=$(realpath -m "$mode_screenshot")

as_user=() # everything runs as ourselves
logs=(fcitx5.log app.log tavrin/ime.log ostrel.log model.log)
screen_at_failure() {
  [ -n "${DISPLAY:-}" ] && [ -x /usr/bin/import ] &&
    timeout 10 /usr/bin/import -window root "$T/out/failure.png" 2>/dev/null
}
make_scratch tavrin-e2e
chmod 700 "$T/runtime" # fcitx5 ignores a runtime dir anyone else may read

need_tools Xvfb xdpyinfo dbus-daemon dbus-send fcitx5 fcitx5-remote xdotool xwininfo "$cmake"
[ -z "$screenshot$translation_screenshot" ] || [ -x /usr/bin/import ] ||
  fail "ImageMagick's import is missing"
need_gtk3
need_gtk_im_module

# ---- install ----------------------------------------------------------------------------------
stage_install
progress "installed: ${library#"$stage"}, ${addon_conf#"$stage"}, ${dictionary#"$stage"}"
installed_addons=$(dirname "${library#"$stage"}")
if [ "$installed_addons" != "$system_addons" ]; then
  progress "note: this tree installs the addon library into $installed_addons," \
    "where an installed fcitx5 does not look (it loads from $system_addons)"
fi

# ---- private environment ----------------------------------------------------------------------
private_env x11 fcitx

# ---- X server ---------------------------------------------------------------------------------
Xvfb -displayfd 3 -screen 0 1024x600x24 -nolisten tcp 3>"$T/display" >"$T/out/xvfb.log" 2>&1 &
xvfb_pid=$!
track Xvfb
until_true 10 "Xvfb to choose a display" grep -q '^[0-9]' "$T/display"
DISPLAY=:$(head -n 1 "$T/display")
export DISPLAY
x_up() { alive "$xvfb_pid" Xvfb && xdpyinfo >/dev/null 2>&1; }
until_true 10 "Xvfb to accept clients" x_up
progress "Xvfb on $DISPLAY"

# ---- session bus ------------------------------------------------------------------------------
write_bus_conf "$T/bus"
start_bus
progress "session bus at $DBUS_SESSION_BUS_ADDRESS"

# ---- fcitx5 -----------------------------------------------------------------------------------
# A group of the keyboard and Tavrin, every new field active in Tavrin. The hotkeys keep their
# defaults: a tap of Shift is fcitx5's switch to the first input method unless the addon wins.
write_fcitx_profile
if [ -n "$fcitx_panel" ]; then
  sed -i 's/^ShowInputMethodInformation=False$/ShowInputMethodInformation=True/' \
    "$XDG_CONFIG_HOME/fcitx5/config"
  mkdir -p "$XDG_CONFIG_HOME/fcitx5/conf"
  printf 'Panel=Fcitx5\n' >"$XDG_CONFIG_HOME/fcitx5/conf/tavrin.conf"
fi
if [ -n "$sentence_model" ]; then
  mkdir -p "$XDG_CONFIG_HOME/fcitx5/conf"
  printf 'Sentence=LanguageModel\n' >>"$XDG_CONFIG_HOME/fcitx5/conf/tavrin.conf"
fi

[ -n "$no_preedit" ] && export FCITX_NO_PREEDIT_APPS='.*'
start_fcitx -D --disable wayland,waylandim,kimpanel,notificationitem
fcitx_call AvailableInputMethods >"$T/out/input-methods.txt" 2>&1
grep -q '\btavrin\b' "$T/out/input-methods.txt" ||
  fail "input method 'tavrin' is not known to fcitx5 (see fcitx5.log)"
progress "fcitx5 running, input method tavrin known"

# ---- the entry --------------------------------------------------------------------------------
start_entry
entry_window() {
  alive "$app_pid" entry_app
  win=$(timeout 5 xdotool search --onlyvisible --name '^tavrin-e2e-entry$' 2>/dev/null | head -n 1)
  [ -n "$win" ]
}
until_true 15 "the entry's window" entry_window
# The field's input context joins fcitx5's X11 focus group by an X message that may arrive after
# its focus over D-Bus, and joining unfocuses it: give X focus only once it has joined.
ic_in_x11_group() {
  debug_info 2>/dev/null | awk '/Group \[x11::/ { x = 1 } /^Group / && !/x11::/ { x = 0 } x' |
    grep -q 'program:entry_app.py'
}
until_true 10 "the entry's input context in fcitx5's X11 focus group" ic_in_x11_group
ic_focused() { debug_info 2>/dev/null | grep 'program:entry_app.py' | grep -q 'focus:1'; }
timeout 5 xdotool windowfocus --sync "$win" || fail "xdotool could not focus the entry"
for attempt in 1 2 3; do
  deadline=$(($(now_us) + 1000000))
  until ic_focused || (($(now_us) > deadline)); do sleep 0.1; done
  ic_focused && break
  progress "entry not focused in fcitx5 yet; focusing it again ($attempt)"
  timeout 5 xdotool windowfocus --sync "$(xwininfo -root | awk '/Window id:/ {print $4}')"
  timeout 5 xdotool windowfocus --sync "$win"
done
ic_focused || fail "the entry's input context never had focus in fcitx5"
check_active
progress "entry focused, active in tavrin"
wait_dictionary
progress "dictionary loaded: $(grep -m1 'dict loaded' "$ime_log" | cut -d' ' -f2-)"

# ---- typing -----------------------------------------------------------------------------------
file_nonempty() { [ -s "$T/out/$1" ]; }
panel_window() {
  panel=""
  # The chip shares the class, but it is not up while composing.
  for w in $(timeout 5 xdotool search --onlyvisible --classname '^tavrin$' 2>/dev/null); do
    panel=$w
  done
  [ -n "$panel" ]
}

# shoot PATH NAME: the screen while the panel is up, cropped to the entry and the panel with a
# margin, saved to PATH (and to NAME.png among the run's files).
shoot() {
  local path=$1 name=$2
  sleep 0.5 # the panel paints on its Expose
  timeout 10 /usr/bin/import -window root "$T/out/$name-screen.png" 2>>"$T/out/screenshot.log" ||
    fail "the screenshot failed"
  geometry() { # WINDOW: x y width height on the screen
    timeout 5 xwininfo -id "$1" </dev/null | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
      /Width:/ {w = $NF} /Height:/ {h = $NF} END {print x, y, w, h}'
  }
  read -r ex ey ew eh < <(geometry "$win")
  read -r px py pw ph < <(geometry "$panel")
  x0=$(((ex < px ? ex : px) - 16))
  y0=$(((ey < py ? ey : py) - 16))
  x1=$(((ex + ew > px + pw ? ex + ew : px + pw) + 16))
  y1=$(((ey + eh > py + ph ? ey + eh : py + ph) + 16))
  ((x0 < 0)) && x0=0
  ((y0 < 0)) && y0=0
  mkdir -p "$(dirname "$path")"
  timeout 10 /usr/bin/convert "$T/out/$name-screen.png" \
    -crop "$((x1 - x0))x$((y1 - y0))+$x0+$y0" +repage -strip \
    "$path" 2>>"$T/out/screenshot.log" || fail "cropping the screenshot failed"
  cp "$path" "$T/out/$name.png"
  progress "screenshot saved to $path ($(stat -c %s "$path") bytes)"
}

# fcitx5's own windows (its input window among them) that are up now.
fcitx_windows() {
  for w in $(timeout 5 xdotool search --onlyvisible --classname '.' 2>/dev/null); do
    xprop -id "$w" WM_CLASS 2>/dev/null | grep -qi '"fcitx' && echo "$w"
  done
}
window_x() { xwininfo -id "$1" | awk '/Absolute upper-left X/ {print $NF}'; }

# start_ostrel: the companion as a user runs it, over a model server that answers like an
# OpenAI-compatible one.
ostrel=$build/bin/ostrel
[ -n "$installed" ] && ostrel=$installed/usr/bin/ostrel
start_ostrel() {
  /usr/bin/python3 "$here/../../../companion/testing/fake_model_server.py" "$T/model-port" \
    >"$T/out/model.log" 2>&1 &
  track fake-model-server
  until_true 10 "the fake model server" test -s "$T/model-port"
  mkdir -p "$XDG_CONFIG_HOME/ostrel"
  printf '{"backend": "openai", "url": "http://127.0.0.1:%s/v1", "model": "fixture"}\n' \
    "$(cat "$T/model-port")" >"$XDG_CONFIG_HOME/ostrel/ostrel.json"
  "$ostrel" 2>"$T/out/ostrel.log" &
  track ostrel
  until_true 10 "Ostrel's bridge file" test -s "$XDG_DATA_HOME/TavrinIME/bridge.json"
  progress "ostrel running: $(head -n 1 "$T/out/ostrel.log" | cut -c1-80)"
}

if [ -n "$fcitx_panel" ]; then
  start_ostrel
  timeout 10 xdotool type --delay 60 -- nihao || fail "xdotool type failed"
  until_true 10 "Ostrel to translate nihao (ostrel.log)" grep -q 'done in' "$T/out/ostrel.log"
  fcitx_panel_up() { panel=$(fcitx_windows | tail -n 1); [ -n "$panel" ]; }
  until_true 5 "fcitx5's input window" fcitx_panel_up
  sleep 0.3
  ! panel_window || fail "Tavrin's own panel window is up"
  fcitx_panel_up
  progress "typed nihao: fcitx5's window $panel holds the candidates, Tavrin's is hidden"
  [ -n "$screenshot" ] && shoot "$screenshot" fcitx-panel
  timeout 10 xdotool key 1 || fail "xdotool key failed"
  until_true 5 "the digit 1 to pick 你好" file_is preedit "你好"
  timeout 10 xdotool key shift+Return || fail "xdotool key failed"
  until_true 5 "Shift+Return to commit 你好" file_is text "你好"
  progress "1, shift+Return: the entry holds '你好'"
  timeout 10 xdotool key shift || fail "xdotool key failed"
  sleep 0.5
  panel=$(fcitx_windows | tail -n 1)
  [ -n "$panel" ] || fail "no fcitx5 window announces the mode after a Shift tap"
  [ -n "$mode_screenshot" ] && shoot "$mode_screenshot" mode
  timeout 10 xdotool type --delay 60 -- ok || fail "xdotool type failed"
  until_true 5 "'ok' to pass through in Latin mode" file_is text "你好ok"
  progress "shift tap: fcitx5 announced the mode, 'ok' passed through"
  exit 0
fi

if [ -n "$no_preedit" ]; then
  timeout 10 xdotool type --delay 60 -- nihao || fail "xdotool type failed"
  until_true 5 "the candidate panel after 'nihao'" panel_window
  sleep 0.3
  file_is preedit "" || fail "the entry shows a composition '$(cat "$T/out/preedit")'"
  file_is text "" || fail "'nihao' reached the entry as text$(entry_state)"
  [ -z "$(fcitx_windows)" ] || fail "fcitx5's own input window is up: $(fcitx_windows)"
  progress "typed nihao: no composition in the entry or fcitx5's window," \
    "panel window $panel $(xwininfo -id "$panel" | awk '/Height:/ {print $NF}') px high"
  [ -n "$screenshot" ] && shoot "$screenshot" typed-no-preedit
  timeout 10 xdotool key space || fail "xdotool key failed"
  sleep 0.3
  file_is text "" || fail "Space committed instead of keeping a composition$(entry_state)"
  timeout 10 xdotool key shift+Return || fail "xdotool key failed"
  until_true 5 "Shift+Return to commit 你好" file_is text "你好"
  progress "space, shift+Return: the entry holds '你好'"
  exit 0
fi

if [ -n "$sentence_model" ]; then
  # The language model reads shi after 运行 as 时; word frequencies alone give 是.
  timeout 10 xdotool type --delay 60 -- zaiyunxingshi || fail "xdotool type failed"
  until_true 5 "the candidate panel after 'zaiyunxingshi'" panel_window
  timeout 10 xdotool key shift+Return || fail "xdotool key failed"
  until_true 5 "Shift+Return to commit the model's sentence 在运行时" file_is text "在运行时"
  progress "shift+Return: the entry holds '$(cat "$T/out/text")'"
  exit 0
fi

timeout 10 xdotool type --delay 60 -- nihao || fail "xdotool type failed"
until_true 5 "a composition after 'nihao'" file_nonempty preedit
until_true 5 "the candidate panel after 'nihao'" panel_window
progress "typed nihao: composition '$(cat "$T/out/preedit")', panel window $panel"
file_is text "" || fail "'nihao' reached the entry as text$(entry_state), not as a composition"
[ -n "$screenshot" ] && shoot "$screenshot" typed

timeout 10 xdotool key space || fail "xdotool key failed"
until_true 5 "Space to make 你好 the composition" file_is preedit "你好"
file_is text "" || fail "Space committed instead of keeping a composition$(entry_state)"
progress "space: composition '你好'"

timeout 10 xdotool key shift+Return || fail "xdotool key failed"
until_true 5 "Shift+Return to commit 你好" file_is text "你好"
until_true 5 "the composition to end after the commit" file_is preedit ""
progress "shift+Return: the entry holds '你好'"

# The panel goes with the composition.
panel_gone() { ! timeout 5 xdotool search --onlyvisible --classname '^tavrin$' >/dev/null 2>&1; }
until_true 5 "the panel to hide after the commit" panel_gone
progress "panel hidden"

# A tap of Shift alone is fcitx5's default switch to the group's first input method; with Tavrin
# it toggles Latin mode instead: letters pass straight through, and a second tap brings pinyin back.
in_tavrin() {
  [ "$(timeout 5 fcitx5-remote)" = 2 ] && [ "$(timeout 5 fcitx5-remote -n)" = tavrin ]
}
timeout 10 xdotool key shift || fail "xdotool key failed"
timeout 10 xdotool type --delay 60 -- ok || fail "xdotool type failed"
until_true 5 "'ok' to pass through after a Shift tap" file_is text "你好ok"
file_is preedit "" || fail "'ok' after a Shift tap started a composition '$(cat "$T/out/preedit")'"
until_true 2 "the entry to stay in tavrin after a Shift tap" in_tavrin
progress "shift tap: 'ok' passed through, still in tavrin"
timeout 10 xdotool key shift || fail "xdotool key failed"
timeout 10 xdotool type --delay 60 -- ma || fail "xdotool type failed"
until_true 5 "a composition after a second Shift tap" file_is preedit "ma"
progress "second shift tap: composing again"

# ---- one key at a time ------------------------------------------------------------------------
# The entry reports its caret some time after each key; the panel stays where the composition
# starts from the first key on.
timeout 10 xdotool key Escape || fail "xdotool key failed"
until_true 5 "Escape to drop the composition 'ma'" file_is preedit ""
xs=()
for key in n i h a o; do
  timeout 10 xdotool key "$key" || fail "xdotool key failed"
  sleep 0.08
  panel_window || fail "no panel after '$key'"
  xs+=("$(window_x "$panel")")
done
progress "panel x per key (n i h a o): ${xs[*]}"
for x in "${xs[@]}"; do
  [ "$x" = "${xs[0]}" ] || fail "the panel moved while typing: x ${xs[*]}"
done
timeout 10 xdotool key Escape || fail "xdotool key failed"
until_true 5 "Escape to drop the composition 'nihao'" file_is preedit ""
timeout 10 xdotool type --delay 60 -- ma || fail "xdotool type failed"
until_true 5 "the composition 'ma' again" file_is preedit "ma"

# ---- translation through Ostrel ---------------------------------------------------------------
# The companion as a user runs it, over a model server that answers like an OpenAI-compatible one.
if [ ! -x "$ostrel" ]; then
  progress "no ostrel in $build: translation not tried"
  exit 0
fi
start_ostrel

timeout 10 xdotool key Escape || fail "xdotool key failed"
until_true 5 "Escape to drop the composition 'ma'" file_is preedit ""
# An empty entry from here on, so that the screenshots show what this part typed.
clear_entry() {
  timeout 10 xdotool key ctrl+a BackSpace || fail "xdotool key failed"
  until_true 5 "Ctrl+A, BackSpace to empty the entry" file_is text ""
}
clear_entry
timeout 10 xdotool type --delay 60 -- nihao || fail "xdotool type failed"
until_true 10 "Ostrel to translate nihao (ostrel.log)" grep -q 'done in' "$T/out/ostrel.log"
until_true 5 "the candidate panel with the translation" panel_window
progress "translated: $(grep -m1 'done in' "$T/out/ostrel.log" | cut -c1-80)"
[ -n "$translation_screenshot" ] && shoot "$translation_screenshot" translated
timeout 10 xdotool key Return || fail "xdotool key failed"
until_true 5 "Return to commit the Russian" file_is text "Привет"
progress "return: the entry holds '$(cat "$T/out/text")'"

# The model reads the pinyin in context: 一件 (one piece of) where the engine reads 意见.
# Its reading is the sentence Shift+Return commits, and what Return's Russian translates.
sentence_done() {
  [ "$(grep -c '21 bytes → ru: \(done in\|from memory\)' "$T/out/ostrel.log")" -ge "$1" ]
}
read_sentence() {
  timeout 10 xdotool type --delay 40 -- woxiangmaiyijianyifu || fail "xdotool type failed"
  # The Russian of the whole sentence is done only once its reading is in.
  until_true 10 "Ostrel's Russian of the sentence's reading (ostrel.log)" sentence_done "$1"
  grep -q '21 bytes → zh: read' "$T/out/ostrel.log" || fail "Ostrel sent no reading (ostrel.log)"
  sleep 0.3
}
clear_entry
read_sentence 1
progress "read: $(grep 'zh: read' "$T/out/ostrel.log" | tail -n 1 | cut -c1-80)"
[ -n "$reading_screenshot" ] && shoot "$reading_screenshot" reading
timeout 10 xdotool key shift+Return || fail "xdotool key failed"
until_true 5 "Shift+Return to commit the model's reading" file_is text "我想买一件衣服"
read_sentence 2
timeout 10 xdotool key Return || fail "xdotool key failed"
until_true 5 "Return to commit the reading's Russian" \
  file_is text "我想买一件衣服Я хочу купить одежду"
progress "shift+return, return: the entry holds '$(cat "$T/out/text")'"
