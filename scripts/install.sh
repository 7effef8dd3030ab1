#!/usr/bin/env bash
# Installs Corvane for the current user, the way a desktop user would have it:
# the program (and the watcher when built) in <prefix>/bin, a desktop entry
# that registers it for "tallowin:" links, and its icons in the hicolor theme.
# Such an installation is one that the program's self-update can replace.
#
#   scripts/install.sh                  build (when needed) and install into ~/.local
#   scripts/install.sh --prefix DIR     install into DIR instead
#   scripts/install.sh --build DIR      install from the build in DIR (default build/)
#   scripts/install.sh --uninstall      remove what the install put there
#
# The desktop entry goes to <prefix>/share/applications; desktops find it there
# when that folder is $XDG_DATA_HOME/applications (~/.local/share/applications
# for the default prefix).
set -euo pipefail
cd "$(dirname "$0")/.."

prefix="$HOME/.local"
build="build"
uninstall=false
while (($#)); do
  case "$1" in
    --prefix) prefix="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --uninstall) uninstall=true; shift ;;
    *) echo "unknown option: $1 (--prefix DIR, --build DIR, --uninstall)" >&2; exit 2 ;;
  esac
done

desktop_id="com.halvernstoke.tallowin"
scheme="x-scheme-handler/tallowin"
applications="$prefix/share/applications"
icons="$prefix/share/icons/hicolor"

refresh_caches() {
  if command -v update-desktop-database >/dev/null; then update-desktop-database -q "$applications" || true; fi
  if command -v gtk-update-icon-cache >/dev/null && [ -f "$icons/index.theme" ]; then
    gtk-update-icon-cache -q -t "$icons" || true
  fi
}

# Drops our entry from the scheme's handler lists in a mimeapps.list file on
# standard input: a list left empty goes, and so does a section whose only
# entry it was (the install added both); everything else stays as it was.
forget_scheme_handler() {
  awk -v key="$scheme" -v id="$desktop_id.desktop" '
    function flush() {
      if (header != "" && !(ours && kept == 0)) {
        print header
        for (i = 1; i <= count; i++) print lines[i]
      } else if (header == "") {
        for (i = 1; i <= count; i++) print lines[i]
      }
      header = ""; count = 0; kept = 0; ours = 0
    }
    /^\[/ { flush(); header = $0; next }
    index($0, key "=") == 1 {
      n = split(substr($0, length(key) + 2), handlers, ";")
      rest = ""
      for (j = 1; j <= n; j++) {
        if (handlers[j] == id) ours = 1
        else if (handlers[j] != "") rest = rest handlers[j] ";"
      }
      if (rest == "") next
      $0 = key "=" rest
    }
    { lines[++count] = $0; if ($0 !~ /^[ \t]*$/) kept++ }
    END { flush() }
  '
}

if $uninstall; then
  rm -f "$prefix/bin/corvane" "$prefix/bin/watcher" "$applications/$desktop_id.desktop"
  # New program files that an interrupted self-update left beside the program.
  for leftover in "$prefix/bin/".corvane.update-*; do
    case "${leftover##*/.corvane.update-}" in
      '' | *[!0-9]*) ;;
      *) rm -f "$leftover" ;;
    esac
  done
  for size in 32x32 128x128 256x256; do rm -f "$icons/$size/apps/$desktop_id.png"; done
  # Forget the scheme's handler if it is still ours.
  mimeapps="${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list"
  if [ -f "$mimeapps" ]; then
    forgotten=$(forget_scheme_handler <"$mimeapps")
    if [ -n "$forgotten" ]; then printf '%s\n' "$forgotten" >"$mimeapps"; else : >"$mimeapps"; fi
  fi
  refresh_caches
  echo "Corvane removed from $prefix"
  exit 0
fi

if [ ! -x "$build/src/corvane" ]; then
  [ "$build" = build ] || { echo "no program in $build: build it first" >&2; exit 1; }
  scripts/build.sh
fi
cmake --install "$build" --prefix "$prefix" >/dev/null
refresh_caches
# The program becomes the handler of its links (in $XDG_CONFIG_HOME/mimeapps.list).
# gio looks for the entry among the desktop's data folders; add the prefix's.
XDG_DATA_DIRS="$prefix/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}" \
  gio mime "$scheme" "$desktop_id.desktop" >/dev/null
echo "Corvane installed in $prefix"
