#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and runs the installed
# programs from there, through their links in bin/.
# Usage: install-test.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log"

progdir=$prefix/lib/kv-tools
for f in kv-explorer kv-tagsmith kvctl kv-tracer kv-devsim kv-explorerEng.so kv-tagsmithEng.so \
         libkvsdk.so "Anleitung-Manual RB-KV Dadar.pdf" "Anleitung-Manual RB-KV Basic.pdf"; do
  [ -e "$progdir/$f" ] || fail "$progdir/$f missing"
done
for f in kv-explorer kv-tagsmith kvctl kv-tracer kv-devsim; do
  [ -L "$prefix/bin/$f" ] || fail "bin/$f is not a link"
  [ "$(readlink -f "$prefix/bin/$f")" = "$(readlink -f "$progdir/$f")" ] || fail "bin/$f points elsewhere"
done
for f in include/kvsdk.h lib/pkgconfig/kvsdk.pc lib/udev/rules.d/70-kv-tools.rules \
         share/man/man1/kvctl.1 share/man/man1/kv-devsim.1 share/man/man1/kv-tracer.1 \
         share/bash-completion/completions/kvctl \
         share/icons/hicolor/48x48/apps/kv-explorer.png share/icons/hicolor/48x48/apps/kv-tagsmith.png; do
  [ -s "$prefix/$f" ] || fail "$f missing"
done
for f in kvctl kv-devsim kv-tracer; do
  head -1 "$prefix/share/man/man1/$f.1" | grep -q '"KV Tools [0-9][0-9.]*"' || fail "$f.1 names no version"
done
head -c 5 "$progdir/Anleitung-Manual RB-KV Basic.pdf" | grep -q '%PDF-' || fail "Basic manual is no PDF"

# The installed library resolves from the program folder, not from the build tree.
ldd "$progdir/kvctl" | grep "libkvsdk.so" | grep -q "$progdir/" || fail "kvctl does not find its libkvsdk.so: $(ldd "$progdir/kvctl" | grep kvsdk)"

"$prefix/bin/kvctl" --help >"$work/kvctl-help.txt" 2>&1 || true
grep -q "^usage: kvctl" "$work/kvctl-help.txt" || fail "kvctl --help: $(cat "$work/kvctl-help.txt")"

# bash-completion finds kvctl's completion below the prefix by itself.
XDG_DATA_DIRS=$prefix/share bash -c '. /usr/share/bash-completion/bash_completion && __load_completion kvctl &&
  complete -p kvctl' >"$work/completion.txt" 2>&1 || fail "kvctl completion not loaded: $(cat "$work/completion.txt")"
grep -q -- "-F _kvctl kvctl" "$work/completion.txt" || fail "kvctl completion: $(cat "$work/completion.txt")"

# Another program builds against the installed header and library through pkg-config.
cat >"$work/caller.c" <<'C'
#include <kvsdk.h>
int main(void) { return 0; }
C
PKG_CONFIG_PATH=$prefix/lib/pkgconfig cc -o "$work/caller" "$work/caller.c" \
  $(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs kvsdk) || fail "pkg-config build"
"$work/caller" || fail "pkg-config caller does not run"

# The explorer in English, started through its link: it must load the English
# library from the program folder and offer the manuals beside it.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_CONFIG_HOME/Qel Applikationen" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
printf '[Settings]\nSprache=1\n' >"$XDG_CONFIG_HOME/Qel Applikationen/KV Explorer.conf"
QT_QPA_PLATFORM=offscreen LD_DEBUG=files LD_DEBUG_OUTPUT=$work/ld \
  timeout 60 "$prefix/bin/kv-explorer" --screenshot="$work/explorer.png" >"$work/explorer.log" 2>&1 \
  || fail "kv-explorer --screenshot: $(cat "$work/explorer.log")"
[ -s "$work/explorer.png" ] || fail "no screenshot"
grep -h "file=$progdir/kv-explorerEng.so" "$work"/ld.* | grep -q "dynamically loaded" \
  || fail "English library not loaded from $progdir"

desktop-file-validate "$prefix"/share/applications/kv-explorer.desktop \
  "$prefix"/share/applications/kv-tagsmith.desktop || fail "desktop files"
echo "installed tree OK"
