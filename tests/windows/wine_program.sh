# The set-up the Windows program's GUI tests share (session_end_test.sh, tray_test.sh), sourced by them
# once they have set exe (the program) and loader (the fake WebView2Loader.dll): both copied into a
# folder of their own, the program stopped and the folder removed at the end, and the helpers that
# fail, wait, read the wallpaper, look for the main window, and start the program and see it end.
# shellcheck shell=bash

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

# Starts the program in its folder, its output kept there.
start_program() {
  (cd "$app_dir" && exec wine ./muralto_desk.exe) </dev/null >"$app_dir/stdout.txt" 2>"$app_dir/stderr.txt" &
  app_pid=$!
}
# program_ends <seconds> <after what>: the program ends within that time, with exit code 0.
program_ends() {
  local seconds=$1 after=$2 status=0
  wait_for "$seconds" bash -c "! kill -0 $app_pid 2>/dev/null" || fail "the program did not end after $after"
  wait "$app_pid" || status=$?
  app_pid=
  ((status == 0)) || fail "the program ended with exit code $status"
}
