#!/usr/bin/env bash
# The Windows program under Wine over the tests' fake WebView2 runtime, with the dark theme chosen, its
# icon docked in a tray host: it changes the wallpaper from its configuration while the fake plays the
# page; a left double-click on the icon hides and shows the window; a right click opens the menu, whose
# "quit" ends the program with code 0, puts the wallpaper back and takes the icon away. Then the checks
# of what the fake recorded run. Run by run_wine_gui_test --tray, which gives it a display and a prefix.
# With TRAY_TEST_STARTUP=transcoded the user's wallpaper is a picture chosen in Settings, which Windows
# shows from TranscodedWallpaper and overwrites with each picture set: the picture that comes back must
# still be the user's.
#   tray_test.sh path/to/muralto_desk.exe path/to/fake/WebView2Loader.dll path/to/real_view_record_test.exe
set -euo pipefail

exe=$1 loader=$2 record_test=$3
# shellcheck source-path=SCRIPTDIR source=wine_program.sh
source "$(dirname "$0")/wine_program.sh"
record=$app_dir/webview2-record.jsonl
main_window_hidden() { ! main_window_shown; }

# Wine docks each icon as a window of its explorer in the tray host's panel (top right, x >= 1080).
tray_icon_centre() {
  local id X Y WIDTH HEIGHT SCREEN WINDOW
  for id in $(xdotool search --onlyvisible --class '^explorer.exe$' 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$id")" || continue
    if ((X >= 1080 && Y < 32 && WIDTH <= 64)); then
      echo "$((X + WIDTH / 2)) $((Y + HEIGHT / 2))"
      return 0
    fi
  done
  return 1
}
no_tray_icon() { ! tray_icon_centre >/dev/null; }

# The program's shown popup that is not its main window: the tray menu, as "x y width height".
tray_menu() {
  # Every name that xdotool's --shell form sets, so that none outlives the call.
  # shellcheck disable=SC2034
  local id X Y WIDTH HEIGHT SCREEN WINDOW
  for id in $(xdotool search --onlyvisible --class '^muralto_desk.exe$' 2>/dev/null); do
    [[ $(xdotool getwindowname "$id" 2>/dev/null) == "Muralto Desk" ]] && continue
    eval "$(xdotool getwindowgeometry --shell "$id")" || continue
    if ((HEIGHT >= 30 && WIDTH < 400)); then
      echo "$X $Y $WIDTH $HEIGHT"
      return 0
    fi
  done
  return 1
}

click_tray() { # button count
  local centre
  centre=$(tray_icon_centre) || fail "no tray icon"
  # shellcheck disable=SC2086
  xdotool mousemove $centre click --repeat "$2" --delay 80 "$1"
}

saved='C:\saved wallpaper.bmp'
back=$saved
transcoded=
if [[ ${TRAY_TEST_STARTUP:-} == transcoded ]]; then
  roaming=$(wine cmd /c echo %APPDATA% </dev/null 2>/dev/null | tr -d '\r')
  saved="$roaming\Microsoft\Windows\Themes\TranscodedWallpaper"
  transcoded=$(winepath -u "$saved" 2>/dev/null)
  mkdir -p "$(dirname "$transcoded")"
  convert -size 20x20 xc:'#20c040' "BMP3:$tmp/users.bmp"
  cp --remove-destination "$tmp/users.bmp" "$transcoded"
  back=$(winepath -w "$app_dir/startup-wallpaper.bmp" 2>/dev/null)
fi
wine reg add 'HKCU\Control Panel\Desktop' /v Wallpaper /t REG_SZ /d "$saved" /f </dev/null >/dev/null 2>&1
wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize' /v AppsUseLightTheme \
  /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
# Two small pictures the system decodes: the list's, and the one the fake page adds.
convert -size 40x30 xc:'#c04020' "BMP3:$app_dir/a.bmp"
convert -size 30x40 xc:'#2040c0' "BMP3:$app_dir/b.bmp"
picture=$(winepath -w "$app_dir/a.bmp" 2>/dev/null)
printf '{"random": true, "fileTargets": [%s]}\n' \
  "$(printf '%s' "$picture" | sed 's/\\/\\\\/g; s/.*/"&"/')" >"$app_dir/config.json"

start_program

wait_for 30 main_window_shown || fail "the window did not come up"
wait_for 30 wallpaper_is "$picture" || fail "the wallpaper is '$(wallpaper)', not the configured picture"
# What Windows does with every picture set when the wallpaper was chosen in Settings.
if [[ -n $transcoded ]]; then cp --remove-destination "$app_dir/a.bmp" "$transcoded"; fi
wait_for 20 tray_icon_centre >/dev/null || fail "the tray icon was not docked"
wait_for 60 grep -q '"ev":"played"' "$record" || fail "the fake page did not play to its end"

click_tray 1 2
wait_for 10 main_window_hidden || fail "a double-click on the icon did not hide the shown window"
# Two double-clicks within a moment would count as one triple click.
sleep 1.2
click_tray 1 2
wait_for 10 main_window_shown || fail "a double-click on the icon did not show the hidden window"

click_tray 3 1
wait_for 10 tray_menu >/dev/null || fail "a right click did not open the menu"
read -r mx my mw mh < <(tray_menu)
# "quit" is the menu's last item, right above its lower edge.
xdotool mousemove $((mx + mw / 2)) $((my + mh - 8)) click 1

program_ends 20 "the menu's quit"
wallpaper_is "$back" || fail "the wallpaper is '$(wallpaper)' after quitting, not '$back'"
if [[ -n $transcoded ]]; then
  cmp -s "$app_dir/startup-wallpaper.bmp" "$tmp/users.bmp" || fail "the picture put back is not the user's"
fi
wait_for 10 no_tray_icon || fail "the tray icon stayed after the program ended"
MURALTO_WEBVIEW2_RECORD=$(winepath -w "$record" 2>/dev/null) wine "$record_test" </dev/null ||
  { cp "$record" "${TMPDIR:-/tmp}/webview2-record.failed.jsonl" 2>/dev/null; fail "the fake runtime's record"; }
echo "tray test passed"
