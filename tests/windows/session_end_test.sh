#!/usr/bin/env bash
# The Windows program under Wine over the tests' fake WebView2 runtime, showing a picture of its list,
# when the session ends (a logoff): by the time it has answered WM_ENDSESSION the user's wallpaper is
# back, and the program then ends with code 0. Run by run_wine_gui_test, which gives it a display and a
# prefix.
#   session_end_test.sh path/to/muralto_desk.exe path/to/fake/WebView2Loader.dll path/to/end_session.exe
set -euo pipefail

exe=$1 loader=$2 end_session=$3
tmp=$(mktemp -d)
app_dir=$tmp/app
mkdir -p "$app_dir"
cp "$exe" "$app_dir/muralto_desk.exe"
cp "$loader" "$app_dir/WebView2Loader.dll"
app_pid=
cleanup() {
  if [[ -n $app_pid ]]; then kill "$app_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- the program's standard error:" >&2
  cat "$app_dir/stderr.txt" >&2 || true
  exit 1
}
# Bounded: a guard against a hang, not a speed check.
wait_for() {
  local seconds=$1 end
  shift
  end=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.1
  done
}

wallpaper() {
  wine reg query 'HKCU\Control Panel\Desktop' /v Wallpaper 2>/dev/null </dev/null |
    tr -d '\r' | awk -F'REG_SZ' '/Wallpaper/ { sub(/^[ \t]+/, "", $2); print $2 }'
}
wallpaper_is() { [[ $(wallpaper) == "$1" ]]; }
main_window_shown() { [[ -n $(xdotool search --onlyvisible --name '^Muralto Desk$' 2>/dev/null) ]]; }

saved='C:\saved wallpaper.bmp'
wine reg add 'HKCU\Control Panel\Desktop' /v Wallpaper /t REG_SZ /d "$saved" /f </dev/null >/dev/null 2>&1
convert -size 40x30 xc:'#c04020' "BMP3:$app_dir/a.bmp"
picture=$(winepath -w "$app_dir/a.bmp" 2>/dev/null)
printf '{"random": true, "fileTargets": [%s]}\n' \
  "$(printf '%s' "$picture" | sed 's/\\/\\\\/g; s/.*/"&"/')" >"$app_dir/config.json"

(cd "$app_dir" && exec wine ./muralto_desk.exe) </dev/null >"$app_dir/stdout.txt" 2>"$app_dir/stderr.txt" &
app_pid=$!
wait_for 60 main_window_shown || fail "the window did not come up"
wait_for 30 wallpaper_is "$picture" || fail "the wallpaper is '$(wallpaper)', not the configured picture"

answered=$(wine "$end_session" "Muralto Desk" </dev/null 2>"$tmp/end_session.txt" | tr -d '\r') ||
  fail "ending the session: $(cat "$tmp/end_session.txt")"
[[ $answered == "$saved" ]] || fail "when WM_ENDSESSION was answered the wallpaper was '$answered', not '$saved'"

status=0
wait_for 30 bash -c "! kill -0 $app_pid 2>/dev/null" || fail "the program did not end after the session's end"
wait "$app_pid" || status=$?
app_pid=
((status == 0)) || fail "the program ended with exit code $status"
wallpaper_is "$saved" || fail "the wallpaper is '$(wallpaper)' after the program ended"
echo "session end test passed"
