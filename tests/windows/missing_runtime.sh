#!/usr/bin/env bash
# The real muralto_desk.exe under Wine, where no WebView2 Runtime exists: it shows the line it stops with
# in a message box, which is found and closed from outside, and ends with exit code 101. The program
# runs from a temporary folder (its config.json lies there), on the display and in the Wine prefix that
# run_wine_gui_test gives it.
#   run_wine_gui_test -- missing_runtime.sh <wine> <muralto_desk.exe> <WebView2Loader.dll> <case>
#   case: no_loader (the DLL is not beside the program) or no_runtime (it is; the runtime is not)
set -euo pipefail

wine=$1 exe=$2 loader=$3 case_name=$4
: "${DISPLAY:?missing_runtime.sh: run it under run_wine_gui_test}" "${WINEPREFIX:?}"

tmp=$(mktemp -d)
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($case_name): $*" >&2
  [[ -f $tmp/app/stderr.txt ]] && { echo "--- the program's standard error:" >&2; cat "$tmp/app/stderr.txt" >&2; }
  exit 1
}

# wait_for <seconds> <command...>: polls until the command succeeds.
wait_for() {
  local tries=$(($1 * 10))
  shift
  while ((tries-- > 0)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

mkdir -p "$tmp/app"
cp "$exe" "$tmp/app/muralto_desk.exe"
case $case_name in
  no_loader) expected="WebView2Loader.dll" ;;
  no_runtime)
    cp "$loader" "$tmp/app/WebView2Loader.dll"
    expected="the Microsoft Edge WebView2 Runtime is not installed"
    ;;
  *) fail "unknown case" ;;
esac

(cd "$tmp/app" && exec "$wine" muralto_desk.exe </dev/null >"$tmp/app/stdout.txt" 2>"$tmp/app/stderr.txt") &
app=$!
pids+=("$app")

# The box is titled with the program's file name; the main window is titled "Muralto Desk".
box_window() { box=$(xdotool search --name '^muralto_desk$' 2>/dev/null | head -n1) && [[ -n $box ]]; }
wait_for 90 box_window || fail "no message box within 90 s"
kill -0 "$app" 2>/dev/null || fail "the program ended before the box was closed"

# Return presses the box's only button.
close_box() {
  xdotool windowfocus "$box" >/dev/null 2>&1 || true
  xdotool key --clearmodifiers Return >/dev/null 2>&1 || true
  ! kill -0 "$app" 2>/dev/null
}
wait_for 30 close_box || fail "the program did not end within 30 s of closing the box"
status=0
wait "$app" || status=$?

((status == 101)) || fail "exit code $status, not 101"
line=$(grep -m1 '^error while running tessel application: ' "$tmp/app/stderr.txt") || fail "no fatal line"
[[ $line == *"Microsoft Edge WebView2 Runtime"* ]] || fail "the line does not name the runtime: $line"
[[ $line == *"$expected"* ]] || fail "the line does not say '$expected': $line"
echo "ok ($case_name): $line"
