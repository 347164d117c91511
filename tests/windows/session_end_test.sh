#!/usr/bin/env bash
# The Windows program under Wine over the tests' fake WebView2 runtime, showing a picture of its list,
# when the session ends (a logoff): by the time it has answered WM_ENDSESSION the user's wallpaper is
# back, and the program then ends with code 0. Run by run_wine_gui_test, which gives it a display and a
# prefix.
#   session_end_test.sh path/to/muralto_desk.exe path/to/fake/WebView2Loader.dll path/to/end_session.exe
set -euo pipefail

exe=$1 loader=$2 end_session=$3
# shellcheck source-path=SCRIPTDIR source=wine_program.sh
source "$(dirname "$0")/wine_program.sh"

saved='C:\saved wallpaper.bmp'
wine reg add 'HKCU\Control Panel\Desktop' /v Wallpaper /t REG_SZ /d "$saved" /f </dev/null >/dev/null 2>&1
convert -size 40x30 xc:'#c04020' "BMP3:$app_dir/a.bmp"
picture=$(winepath -w "$app_dir/a.bmp" 2>/dev/null)
printf '{"random": true, "fileTargets": [%s]}\n' \
  "$(printf '%s' "$picture" | sed 's/\\/\\\\/g; s/.*/"&"/')" >"$app_dir/config.json"

start_program
wait_for 60 main_window_shown || fail "the window did not come up"
wait_for 30 wallpaper_is "$picture" || fail "the wallpaper is '$(wallpaper)', not the configured picture"

answered=$(wine "$end_session" "Muralto Desk" </dev/null 2>"$tmp/end_session.txt" | tr -d '\r') ||
  fail "ending the session: $(cat "$tmp/end_session.txt")"
[[ $answered == "$saved" ]] || fail "when WM_ENDSESSION was answered the wallpaper was '$answered', not '$saved'"

program_ends 30 "the session's end"
wallpaper_is "$saved" || fail "the wallpaper is '$(wallpaper)' after the program ended"
echo "session end test passed"
