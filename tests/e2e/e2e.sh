#!/usr/bin/env bash
# End-to-end tests of the program: the real executable, copied into a temporary folder so that its
# config.json lies there, runs on an X display of its own with a temporary home and XDG folders, the
# desktop wallpaper in a GSettings keyfile and no D-Bus; a tray host (trayer), a window manager
# (openbox), a headless Wayland compositor (weston) or a session bus of the case's own (dbus-daemon) with
# the test's StatusNotifierWatcher and host (e2e_sni_host) run where a case needs them. Every process
# started here is stopped by its pid.
#   e2e.sh <muralto_desk> <e2e_send_close> <e2e_sni_host> <case>
set -euo pipefail

exe=$1 send_close=$2 sni_host=$3 case_name=$4

tmp=$(mktemp -d)
app_dir=$tmp/app
pids=()
app_pid=
app_helpers=()
app_status=

cleanup() {
  local i
  [[ -n $app_pid ]] && stop_app
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$tmp" 2>/dev/null || echo "warning: could not remove $tmp" >&2
}
trap cleanup EXIT

forget_pid() {
  local kept=() pid
  for pid in "${pids[@]}"; do [[ $pid == "$1" ]] || kept+=("$pid"); done
  pids=("${kept[@]}")
}

fail() {
  echo "FAIL ($case_name): $*" >&2
  if [[ -f $app_dir/stderr.txt ]]; then
    echo "--- the program's standard error:" >&2
    cat "$app_dir/stderr.txt" >&2
  fi
  if [[ -f $app_dir/config.json ]]; then
    echo "--- config.json:" >&2
    cat "$app_dir/config.json" >&2
    echo >&2
  fi
  exit 1
}

# wait_for <seconds> <command...>: polls until the command succeeds.
wait_for() {
  local seconds=$1
  shift
  local tries=$((seconds * 10))
  while ((tries-- > 0)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

start_display() {
  # Xvfb picks a free display itself, so cases can run side by side.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
  pids+=($!)
  wait_for 10 test -s "$tmp/display" || fail "Xvfb did not start"
  DISPLAY=":$(head -n1 "$tmp/display")"
  export DISPLAY
  mkdir -p "$tmp/home" "$tmp/config" "$tmp/data" "$tmp/cache" "$tmp/runtime" "$app_dir"
  chmod 700 "$tmp/runtime"
  export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache \
    XDG_RUNTIME_DIR=$tmp/runtime
  export NO_AT_BRIDGE=1 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent GSETTINGS_BACKEND=keyfile GDK_BACKEND=x11
  unset WAYLAND_DISPLAY
  cp "$exe" "$app_dir/muralto_desk"
}

# A headless Wayland compositor instead of the X display: the program runs on GTK's Wayland backend.
start_wayland() {
  start_display
  weston --backend=headless-backend.so --socket=wayland-e2e --idle-time=0 --no-config >"$tmp/weston.log" 2>&1 &
  pids+=($!)
  wait_for 10 test -S "$XDG_RUNTIME_DIR/wayland-e2e" || fail "weston did not start"
  export WAYLAND_DISPLAY=wayland-e2e GDK_BACKEND=wayland
  unset DISPLAY
}

start_tray() {
  trayer --edge top --align right --widthtype pixel --width 200 --height 32 >"$tmp/trayer.log" 2>&1 &
  pids+=($!)
}

start_wm() {
  openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
  pids+=($!)
  wait_for 10 bash -c 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' ||
    fail "openbox did not start"
}

# A session bus of the case's own; the program and the host find it through DBUS_SESSION_BUS_ADDRESS.
start_bus() {
  dbus-daemon --session --nofork --nopidfile --address="unix:path=$tmp/bus" --print-address=3 \
    3>"$tmp/bus-address" >"$tmp/dbus.log" 2>&1 &
  pids+=($!)
  wait_for 10 test -s "$tmp/bus-address" || fail "dbus-daemon did not start"
  DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$tmp/bus-address")
  export DBUS_SESSION_BUS_ADDRESS
}

# The test's watcher and host, asked one line at a time through host_says.
start_sni_host() {
  coproc SNI_HOST { exec "$sni_host" 2>"$tmp/sni_host.log"; }
  pids+=("$SNI_HOST_PID")
  local ready
  read -r -t 20 ready <&"${SNI_HOST[0]}" || fail "the StatusNotifierWatcher did not start"
  [[ $ready == "ok ready" ]] || fail "the StatusNotifierWatcher: $ready"
}

# host_says <command> <expected answer>: sends the command and compares the answer.
host_answer=
host_says() {
  echo "$1" >&"${SNI_HOST[1]}"
  read -r -t 40 host_answer <&"${SNI_HOST[0]}" || fail "the host did not answer \"$1\""
  [[ $host_answer == "$2" ]]
}

# Starts the program in its folder; start_app also waits for its window (launch_app alone where no X
# tool can see one).
launch_app() {
  : >"$app_dir/stderr.txt"
  (cd "$app_dir" && exec ./muralto_desk) >"$app_dir/stdout.txt" 2>"$app_dir/stderr.txt" &
  app_pid=$!
  pids+=("$app_pid")
}

start_app() {
  launch_app
  wait_for 30 main_window_shown || fail "the main window did not appear"
}

# The processes the program started (the web view's helpers), found through /proc by parent pid.
descendants() {
  local child children
  # Each task's file is one line of pids separated by spaces.
  children=$(cat /proc/"$1"/task/*/children 2>/dev/null) || true
  for child in $children; do
    echo "$child"
    descendants "$child"
  done
}
note_app_helpers() { mapfile -t app_helpers < <(descendants "$app_pid"); }

running() { [[ -e /proc/$1 ]] && ! grep -q '^State:.*zombie' /proc/"$1"/status 2>/dev/null; }
helpers_gone() {
  local pid
  for pid in "${app_helpers[@]}"; do running "$pid" && return 1; done
  return 0
}

# The helpers end by themselves once the program has gone; those that linger are stopped by their pid.
end_app_helpers() {
  local pid
  wait_for 5 helpers_gone && return 0
  for pid in "${app_helpers[@]}"; do running "$pid" && kill "$pid" 2>/dev/null; done
  wait_for 5 helpers_gone || true
}

# Stops the program by its pid.
stop_app() {
  note_app_helpers
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  forget_pid "$app_pid"
  app_pid=
  end_app_helpers
}

app_alive() { kill -0 "$app_pid" 2>/dev/null; }

# Waits up to <seconds> for the program to end by itself and keeps its exit status in app_status.
# note_app_helpers must have run while the program was still there.
wait_app_exit() {
  wait_for "$1" bash -c "! kill -0 $app_pid 2>/dev/null || grep -q zombie /proc/$app_pid/status 2>/dev/null" ||
    return 1
  app_status=0
  wait "$app_pid" || app_status=$?
  forget_pid "$app_pid"
  app_pid=
  end_app_helpers
}

# A search fails as a whole when a window goes away while it runs, as the web view's own windows do
# during start-up, so a search that finds nothing is asked again.
main_window() {
  local id tries=50
  while ((tries-- > 0)); do
    id=$(xdotool search --name '^Muralto Desk$' 2>/dev/null | head -n1) || true
    [[ -n $id ]] && { echo "$id"; return 0; }
    sleep 0.1
  done
  fail "no window is titled Muralto Desk"
}
main_window_shown() { [[ -n $(xdotool search --onlyvisible --name '^Muralto Desk$' 2>/dev/null) ]]; }
main_window_hidden() { ! main_window_shown; }
main_window_iconic() { xprop -id "$(main_window)" WM_STATE 2>/dev/null | grep -q 'window state: Iconic'; }

# The client area of a window as WIDTHxHEIGHT (without a window manager, the window is the client area).
window_size() {
  xwininfo -id "$1" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }'
}
size_is() { [[ $(window_size "$1") == "$2" ]]; }

# The centre of the tray icon that trayer embedded (trayer sits in the top right corner, x >= 1080).
tray_icon_centre() {
  local id geometry x y w h
  for id in $(xdotool search --onlyvisible --name '^muralto_desk$' 2>/dev/null); do
    geometry=$(xdotool getwindowgeometry --shell "$id") || continue
    eval "$geometry"
    x=$X y=$Y w=$WIDTH h=$HEIGHT
    if ((x >= 1080 && y < 32 && w <= 64)); then
      echo "$((x + w / 2)) $((y + h / 2))"
      return 0
    fi
  done
  return 1
}

# A shown popup of the program that is neither the main window nor the tray icon: the tray menu.
tray_menu_shown() {
  local id geometry
  for id in $(xdotool search --onlyvisible --name '^muralto_desk$' 2>/dev/null); do
    geometry=$(xdotool getwindowgeometry --shell "$id") || continue
    eval "$geometry"
    ((HEIGHT >= 40 && WIDTH < 400)) && return 0
  done
  return 1
}

wallpaper() { gsettings get org.gnome.desktop.background picture-uri; }
wallpaper_is() { [[ $(wallpaper) == "'file://$1'" ]]; }
set_wallpaper() { gsettings set org.gnome.desktop.background picture-uri "file://$1"; }

background_key() { gsettings get org.gnome.desktop.background "$1"; }
# Sets both picture keys to <light> and <dark>.
set_background_keys() {
  gsettings set org.gnome.desktop.background picture-uri "$1"
  gsettings set org.gnome.desktop.background picture-uri-dark "$2"
}
# Both picture keys hold exactly <light> and <dark> (gsettings quotes what it prints).
background_keys_are() {
  [[ $(background_key picture-uri) == "'$1'" && $(background_key picture-uri-dark) == "'$2'" ]]
}

make_image() { printf '\x89PNG\r\n\x1a\n' >"$1"; }

# A config.json whose only target is <image>, shown in random order.
config_with_target() { printf '{"random": true, "fileTargets": ["%s"]}\n' "$1" >"$app_dir/config.json"; }

# The three window keys of config.json as "width height minimized" (the file holds one key a line).
config_window_keys() {
  awk -F': ' '/"window(Width|Height|Minimized)"/ { sub(/,$/, "", $2); v[++n] = $2 } END { print v[1], v[2], v[3] }' \
    "$app_dir/config.json"
}
config_window_keys_are() { [[ -f $app_dir/config.json && $(config_window_keys) == "$1" ]]; }

double_click_tray() {
  local centre
  centre=$(tray_icon_centre) || fail "no tray icon"
  # shellcheck disable=SC2086
  xdotool mousemove $centre click --repeat 2 --delay 80 1
}

# ---- cases ----

case_first_start() {
  start_display
  start_app
  local notices
  notices=$(grep -Fxc 'config.json not found. Creating default config.' "$app_dir/stderr.txt" || true)
  [[ $notices == 1 ]] || fail "the not-found notice was printed $notices times"
  local expected
  expected=$(printf '%s\n' '{' '  "interval": 60,' '  "startDt": null,' '  "endDt": null,' \
    '  "weekly": null,' '  "monthly": null,' '  "defaultWallpaperPath": null,' '  "fileTargets": [],' \
    '  "random": true,' '  "windowWidth": null,' '  "windowHeight": null,' '  "windowMinimized": null' '}')
  [[ -f $app_dir/config.json ]] || fail "no config.json was written"
  [[ $(cat "$app_dir/config.json") == "$expected" ]] || fail "config.json is not the default configuration"
  local window
  window=$(main_window)
  [[ $(window_size "$window") == 920x680 ]] || fail "the window is $(window_size "$window"), not 920x680"
  stop_app
  # A second start finds the file and says nothing about it.
  start_app
  grep -Fq 'config.json not found' "$app_dir/stderr.txt" && fail "the notice came again on the second start"
  stop_app
}

case_minimum_size_and_resize_record() {
  start_display
  start_app
  local window
  window=$(main_window)
  xdotool windowsize "$window" 100 100
  wait_for 10 size_is "$window" 400x300 || fail "shrunk to $(window_size "$window"), not held at 400x300"
  wait_for 10 config_window_keys_are "400 300 false" || fail "the 400x300 size was not recorded"
  xdotool windowsize "$window" 1000 700
  wait_for 10 size_is "$window" 1000x700 || fail "the window did not grow to 1000x700"
  wait_for 10 config_window_keys_are "1000 700 false" || fail "the 1000x700 size was not recorded"
  stop_app
}

case_stored_size() {
  start_display
  echo '{"windowWidth": 1000, "windowHeight": 700, "windowMinimized": true}' >"$app_dir/config.json"
  start_app
  local window
  window=$(main_window)
  wait_for 10 size_is "$window" 1000x700 || fail "the stored 1000x700 came back as $(window_size "$window")"
  main_window_shown || fail "windowMinimized must not be applied"
  # The resize that the restore causes stores the same size again.
  wait_for 10 config_window_keys_are "1000 700 false" ||
    fail "after the restore config.json holds $(config_window_keys)"
  stop_app

  # Only one of the two keys: the manifest's size.
  echo '{"windowWidth": 1000, "windowHeight": null}' >"$app_dir/config.json"
  start_app
  window=$(main_window)
  sleep 1
  [[ $(window_size "$window") == 920x680 ]] || fail "with one key the window is $(window_size "$window")"
  stop_app

  # A size larger than the screen (1280x800 here, no panels) comes back as the screen, and only that is
  # stored again.
  for stored in 100000 4294967295; do
    echo "{\"windowWidth\": $stored, \"windowHeight\": $stored}" >"$app_dir/config.json"
    start_app
    window=$(main_window)
    wait_for 10 size_is "$window" 1280x800 || fail "the stored $stored came back as $(window_size "$window")"
    wait_for 10 config_window_keys_are "1280 800 false" ||
      fail "after restoring $stored config.json holds $(config_window_keys)"
    stop_app
  done
}

case_close_hides() {
  start_display
  start_tray
  start_app
  wait_for 20 tray_icon_centre >/dev/null || fail "the tray icon was not embedded"
  local window
  window=$(main_window)
  "$send_close" "$window"
  wait_for 10 main_window_hidden || fail "closing did not hide the window"
  sleep 1
  app_alive || fail "closing the window ended the program"
  [[ -n $(main_window) ]] || fail "the window was destroyed instead of hidden"
  stop_app
}

# With no tray to bring it back from, a closed window stays in the window list, minimized.
case_close_minimizes_without_tray() {
  start_display
  start_wm
  start_app
  sleep 1 # time for a tray, if there were one, to take the icon
  "$send_close" "$(main_window)"
  wait_for 10 main_window_iconic || fail "closing did not minimize the window"
  app_alive || fail "closing the window ended the program"
  stop_app
}

# A StatusNotifierWatcher and no XEmbed tray: the item registers and its host drives the program.
case_tray_status_notifier() {
  start_display
  start_bus
  start_sni_host
  make_image "$tmp/saved.png"
  make_image "$tmp/a.png"
  set_background_keys "file://$tmp/saved.png" "https://example.invalid/dark.png"
  config_with_target "$tmp/a.png"
  start_app
  host_says wait-item "ok org.kde.StatusNotifierItem-$app_pid-1" || fail "registration: $host_answer"
  host_says icon "ok 32x32" || fail "the item's picture: $host_answer"
  host_says menu "ok 表示|-|閉じる" || fail "the item's menu: $host_answer"
  host_says double-activate ok || fail "activate: $host_answer"
  wait_for 10 main_window_hidden || fail "a double activation on the shown window did not hide it"
  host_says double-activate ok || fail "activate: $host_answer"
  wait_for 10 main_window_shown || fail "a double activation on the hidden window did not show it"
  "$send_close" "$(main_window)"
  wait_for 10 main_window_hidden || fail "with the icon in a tray, closing did not hide the window"
  host_says "click 表示" ok || fail "show: $host_answer"
  wait_for 10 main_window_shown || fail "the menu's show did not bring the window back"
  note_app_helpers
  host_says "click 閉じる" ok || fail "quit: $host_answer"
  wait_app_exit 10 || fail "the program did not end after the menu's quit"
  [[ $app_status == 0 ]] || fail "the program ended with exit code $app_status"
  background_keys_are "file://$tmp/saved.png" "https://example.invalid/dark.png" ||
    fail "put back as $(background_key picture-uri) $(background_key picture-uri-dark)"
}

# On Wayland, where no XEmbed tray can exist and no X tool can see the window: the program starts, sets
# the wallpaper, shows its icon through the StatusNotifierItem, and quits from its menu, putting the
# wallpaper back.
case_wayland_status_notifier() {
  start_wayland
  start_bus
  start_sni_host
  make_image "$tmp/saved.png"
  make_image "$tmp/a.png"
  set_background_keys "file://$tmp/saved.png" "file://$tmp/gone.png"
  config_with_target "$tmp/a.png"
  launch_app
  host_says wait-item "ok org.kde.StatusNotifierItem-$app_pid-1" || fail "registration: $host_answer"
  wait_for 20 background_keys_are "file://$tmp/a.png" "file://$tmp/a.png" || fail "the wallpaper did not change"
  host_says menu "ok 表示|-|閉じる" || fail "the item's menu: $host_answer"
  host_says double-activate ok || fail "activate: $host_answer"
  host_says double-activate ok || fail "activate: $host_answer"
  host_says "click 表示" ok || fail "show: $host_answer"
  app_alive || fail "the program ended"
  note_app_helpers
  host_says "click 閉じる" ok || fail "quit: $host_answer"
  wait_app_exit 10 || fail "the program did not end after the menu's quit"
  [[ $app_status == 0 ]] || fail "the program ended with exit code $app_status"
  background_keys_are "file://$tmp/saved.png" "file://$tmp/gone.png" ||
    fail "put back as $(background_key picture-uri) $(background_key picture-uri-dark)"
  # The headless compositor has no seat at all, which GTK and WebKit complain about; nothing else may.
  ! grep -E 'CRITICAL|WARNING' "$app_dir/stderr.txt" | grep -v 'gdk_seat_get_keyboard' ||
    fail "the program warned on Wayland"
}

case_tray_double_click() {
  start_display
  start_tray
  start_app
  wait_for 20 tray_icon_centre >/dev/null || fail "the tray icon was not embedded"
  double_click_tray
  wait_for 10 main_window_hidden || fail "a double-click on the shown window did not hide it"
  # Two double-clicks within a second count as a triple click.
  sleep 1.2
  double_click_tray
  wait_for 10 main_window_shown || fail "a double-click on the hidden window did not show it"
  sleep 1.2
  "$send_close" "$(main_window)"
  wait_for 10 main_window_hidden || fail "closing did not hide the window"
  sleep 1.2
  double_click_tray
  wait_for 10 main_window_shown || fail "a double-click did not bring the closed window back"
  app_alive || fail "the program ended"
  stop_app
}

case_wallpaper_at_launch() {
  start_display
  make_image "$tmp/saved.png"
  make_image "$tmp/a.png"
  make_image "$tmp/b.png"
  set_wallpaper "$tmp/saved.png"
  printf '{"random": false, "fileTargets": ["%s", "%s"]}\n' "$tmp/b.png" "$tmp/a.png" >"$app_dir/config.json"
  start_app
  wait_for 20 wallpaper_is "$tmp/b.png" || fail "the wallpaper is $(wallpaper), not the first target"
  stop_app
}

# Pictures that cannot be decoded (an empty file, a bare signature, text under a picture's name) are
# set in their turn like the others, and the cycle goes on past them and round again.
case_broken_pictures_keep_the_cycle() {
  start_display
  : >"$tmp/empty.png"
  make_image "$tmp/signature.png"
  printf 'not a picture\n' >"$tmp/text.jpg"
  printf 'GIF89a\1\0\1\0\200\0\0\0\0\0\377\377\377,\0\0\0\0\1\0\1\0\0\2\2D\1\0;' >"$tmp/good.gif"
  set_wallpaper "$tmp/good.gif"
  printf '{"interval": 1, "random": false, "fileTargets": ["%s", "%s", "%s", "%s"]}\n' \
    "$tmp/empty.png" "$tmp/signature.png" "$tmp/text.jpg" "$tmp/good.gif" >"$app_dir/config.json"
  start_app
  local round picture
  for round in 1 2; do
    for picture in empty.png signature.png text.jpg good.gif; do
      wait_for 20 wallpaper_is "$tmp/$picture" ||
        fail "round $round: the wallpaper stayed $(wallpaper) instead of moving on to $picture"
    done
  done
  app_alive || fail "the program ended"
  stop_app
}

# Quits through the XEmbed tray icon's menu and waits for the program to end with exit code 0.
quit_from_tray_menu() {
  local centre
  wait_for 20 tray_icon_centre >/dev/null || fail "the tray icon was not embedded"
  centre=$(tray_icon_centre)
  # shellcheck disable=SC2086
  xdotool mousemove $centre click 3
  wait_for 10 tray_menu_shown || fail "the tray menu did not open"
  # The last entry of the menu is "quit".
  xdotool key Up
  sleep 0.2
  note_app_helpers
  xdotool key Return
  wait_app_exit 10 || fail "the program did not end after quit"
  [[ $app_status == 0 ]] || fail "the program ended with exit code $app_status"
}

case_quit_restores_wallpaper() {
  start_display
  start_tray
  make_image "$tmp/saved.png"
  make_image "$tmp/a.png"
  set_wallpaper "$tmp/saved.png"
  config_with_target "$tmp/a.png"
  start_app
  wait_for 20 wallpaper_is "$tmp/a.png" || fail "the wallpaper did not change at launch: $(wallpaper)"
  quit_from_tray_menu
  wallpaper_is "$tmp/saved.png" || fail "the saved wallpaper was not put back: $(wallpaper)"
}

# Both keys come back as the values they held at start-up, whatever those were.
case_quit_restores_exact_wallpaper() {
  start_display
  start_tray
  make_image "$tmp/light.png"
  make_image "$tmp/dark.png"
  make_image "$tmp/a.png"
  config_with_target "$tmp/a.png"
  local cases=(
    "file://$tmp/light.png|file://$tmp/dark.png"
    "file://$tmp/gone%20away.png|file://$tmp/dark.png"
    "https://example.invalid/a.png|file://$tmp/gone.png"
    "|file://$tmp/dark.png"
    "file://$tmp/light.png|"
  ) entry light dark
  for entry in "${cases[@]}"; do
    light=${entry%%|*} dark=${entry#*|}
    set_background_keys "$light" "$dark"
    start_app
    wait_for 20 background_keys_are "file://$tmp/a.png" "file://$tmp/a.png" ||
      fail "[$entry] the target did not go to both keys: $(background_key picture-uri) $(background_key picture-uri-dark)"
    quit_from_tray_menu
    background_keys_are "$light" "$dark" ||
      fail "[$entry] put back as $(background_key picture-uri) $(background_key picture-uri-dark)"
  done
}

# A logout, a stopped service, a closed terminal and Ctrl+C end the program the way its quit does:
# exit code 0 and both keys back as they were.
case_signals_restore_wallpaper() {
  start_display
  make_image "$tmp/light.png"
  make_image "$tmp/a.png"
  config_with_target "$tmp/a.png"
  local signal_name
  for signal_name in TERM HUP INT; do
    set_background_keys "file://$tmp/light.png" "https://example.invalid/dark.png"
    start_app
    wait_for 20 background_keys_are "file://$tmp/a.png" "file://$tmp/a.png" ||
      fail "[$signal_name] the wallpaper did not change at launch: $(wallpaper)"
    note_app_helpers
    kill -s "$signal_name" "$app_pid"
    wait_app_exit 10 || fail "[$signal_name] the program did not end"
    [[ $app_status == 0 ]] || fail "[$signal_name] the program ended with exit code $app_status"
    background_keys_are "file://$tmp/light.png" "https://example.invalid/dark.png" ||
      fail "[$signal_name] put back as $(background_key picture-uri) $(background_key picture-uri-dark)"
  done
}

# kill -9 while a target is shown: the next start finds the program's picture on the desktop, and its
# record, and puts back the user's wallpaper at its end, both keys as they were; then the record goes.
# A user who changed the wallpaper in between keeps the new one.
case_kill_then_restart_restores_wallpaper() {
  start_display
  make_image "$tmp/light.png"
  make_image "$tmp/mine.png"
  make_image "$tmp/a.png"
  config_with_target "$tmp/a.png"
  set_background_keys "file://$tmp/light.png" "https://example.invalid/dark.png"
  start_app
  wait_for 20 background_keys_are "file://$tmp/a.png" "file://$tmp/a.png" || fail "the wallpaper did not change"
  note_app_helpers
  kill -KILL "$app_pid"
  wait_app_exit 10 || fail "the program outlived kill -9"
  [[ -f $app_dir/wallpaper-record.json ]] || fail "no record was left beside config.json"
  start_app
  sleep 1
  note_app_helpers
  kill -TERM "$app_pid"
  wait_app_exit 10 || fail "the restarted program did not end"
  background_keys_are "file://$tmp/light.png" "https://example.invalid/dark.png" ||
    fail "after kill -9 and a restart, put back as $(background_key picture-uri) $(background_key picture-uri-dark)"
  [[ ! -e $app_dir/wallpaper-record.json ]] || fail "the record stayed after the wallpaper went back"

  start_app
  wait_for 20 background_keys_are "file://$tmp/a.png" "file://$tmp/a.png" || fail "the wallpaper did not change"
  note_app_helpers
  kill -KILL "$app_pid"
  wait_app_exit 10 || fail "the program outlived kill -9"
  set_background_keys "file://$tmp/mine.png" "file://$tmp/mine.png"
  start_app
  sleep 1
  note_app_helpers
  kill -TERM "$app_pid"
  wait_app_exit 10 || fail "the restarted program did not end"
  background_keys_are "file://$tmp/mine.png" "file://$tmp/mine.png" ||
    fail "the wallpaper the user chose meanwhile became $(background_key picture-uri)"
}

# Two instances from one folder, started one after the other: whichever ends first, the user's
# wallpaper is on the desktop once both have ended, and config.json stays valid while both run.
two_windows_shown() { (($(xdotool search --onlyvisible --name '^Muralto Desk$' 2>/dev/null | wc -l) == 2)); }

case_two_instances() {
  start_display
  make_image "$tmp/light.png"
  make_image "$tmp/a.png"
  local first order
  for order in first-ends-first second-ends-first; do
    printf '{"interval": 5, "random": true, "fileTargets": ["%s"]}\n' "$tmp/a.png" >"$app_dir/config.json"
    set_background_keys "file://$tmp/light.png" "https://example.invalid/dark.png"
    (cd "$app_dir" && exec ./muralto_desk) >/dev/null 2>"$app_dir/first-stderr.txt" &
    first=$!
    pids+=("$first")
    wait_for 20 background_keys_are "file://$tmp/a.png" "file://$tmp/a.png" ||
      fail "[$order] the first instance did not change the wallpaper"
    launch_app
    # Both windows shown: the second has read the desktop.
    wait_for 30 two_windows_shown || fail "[$order] the second instance's window did not appear"
    sleep 1
    jq -e '.fileTargets | length == 1' "$app_dir/config.json" >/dev/null ||
      fail "[$order] config.json is no longer valid with both running"
    if [[ $order == first-ends-first ]]; then
      kill -TERM "$first"
      wait "$first" || fail "[$order] the first instance ended with $?"
      forget_pid "$first"
      sleep 2 # the second goes on showing its picture
      wait_for 10 background_keys_are "file://$tmp/a.png" "file://$tmp/a.png" ||
        fail "[$order] the second instance no longer shows its picture"
      stop_app
    else
      stop_app
      kill -TERM "$first"
      wait "$first" || fail "[$order] the first instance ended with $?"
      forget_pid "$first"
    fi
    background_keys_are "file://$tmp/light.png" "https://example.invalid/dark.png" ||
      fail "[$order] put back as $(background_key picture-uri) $(background_key picture-uri-dark)"
    [[ ! -e $app_dir/wallpaper-record.json ]] || fail "[$order] the record stayed"
  done
}

case_no_display() {
  mkdir -p "$app_dir"
  cp "$exe" "$app_dir/muralto_desk"
  local status=0
  (cd "$app_dir" && env -u DISPLAY -u WAYLAND_DISPLAY GDK_BACKEND=x11 ./muralto_desk) \
    >"$app_dir/stdout.txt" 2>"$app_dir/stderr.txt" || status=$?
  [[ $status == 101 ]] || fail "without a display the program ended with $status, not 101"
  grep -q '^error while running tessel application: ' "$app_dir/stderr.txt" || fail "no fatal message"
  [[ ! -e $app_dir/config.json ]] || fail "config.json was written although the shell never ran"
}

"case_$case_name"
echo "ok ($case_name)"
