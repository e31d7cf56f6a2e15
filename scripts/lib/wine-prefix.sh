# Sourced by the scripts that run Windows programs under Wine: a fresh Wine
# prefix of their own in a temporary folder, on a private virtual X display
# (Xvfb), both removed by WinePrefixCleanup (the caller's EXIT trap). Wine
# makes no window, not even a hidden one, without a display.
#
#   WinePrefixStart [ACCOUNT]
#
# exports WINEPREFIX, WINEDEBUG, WINEDLLOVERRIDES and DISPLAY and sets
# $wine (the 64-bit runner). With ACCOUNT the prefix's service manager, and
# every service it starts, runs under that account name: Wine takes the
# name from $USER, and a service inherits the environment of the program
# that started the manager (the boot). The caller's own programs keep the
# caller's name. Wine ends the manager, and its services, once no other
# Wine program runs: with ACCOUNT a program that waits for ever keeps it
# until the cleanup.

wine=/usr/lib/wine/wine64
[[ -x "$wine" ]] || wine=$(command -v wine64 || command -v wine)
wine_xvfb_pid=

WinePrefixCleanup() {
  if [[ -n "${WINEPREFIX:-}" && -d "$WINEPREFIX" ]]; then
    # Wine's own processes (wineserver and the services it starts) end
    # with the prefix: wait for them, then remove it; the display goes
    # after them.
    wineserver --kill >/dev/null 2>&1 || true
    wineserver --wait >/dev/null 2>&1 || true
  fi
  if [[ -n "$wine_xvfb_pid" ]]; then
    kill "$wine_xvfb_pid" 2>/dev/null || true
    wait "$wine_xvfb_pid" 2>/dev/null || true
  fi
  [[ -z "${WINEPREFIX:-}" ]] || rm -rf "$WINEPREFIX"
}

WinePrefixStart() {
  local account=${1:-}
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/zeltrano-wine-XXXXXX")
  export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

  # The X server picks the first free display number itself (-displayfd)
  # and writes it once it listens.
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$WINEPREFIX/display" >/dev/null 2>&1 &
  wine_xvfb_pid=$!
  local _
  for _ in $(seq 200); do
    [[ -s "$WINEPREFIX/display" ]] && break
    kill -0 "$wine_xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  [[ -s "$WINEPREFIX/display" ]] || { echo "Xvfb did not start"; return 1; }
  DISPLAY=":$(head -n1 "$WINEPREFIX/display")"
  export DISPLAY

  # The prefix's server, started here and kept until the end, so that what
  # it prints goes nowhere.
  wineserver --persistent >/dev/null 2>&1
  "$wine" wineboot --init >/dev/null 2>&1
  # The first boot of a fresh prefix may leave two service managers
  # running, each answering some clients, so that a service started by one
  # cannot open itself through the other: the prefix boots again on a
  # fresh server, which starts one.
  wineserver --kill >/dev/null 2>&1 || true
  wineserver --wait >/dev/null 2>&1 || true
  wineserver --persistent >/dev/null 2>&1
  if [[ -n "$account" ]]; then
    # The keeper waits for a line from a FIFO that nobody writes; the boot
    # under the same name returns once the manager runs.
    mkfifo "$WINEPREFIX/keeper"
    USER=$account LOGNAME=$account "$wine" cmd /c pause <>"$WINEPREFIX/keeper" >/dev/null 2>&1 &
    USER=$account LOGNAME=$account "$wine" wineboot >/dev/null 2>&1
  else
    "$wine" wineboot >/dev/null 2>&1
  fi
  # The private display has no window manager, so Wine places its windows
  # itself: otherwise every window that hides waits up to 2 s for a manager
  # that never answers.
  "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
}
