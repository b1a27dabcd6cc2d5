#!/usr/bin/env bash
# The layers' includes point only down (docs/ARCHITECTURE.md), and native headers stay in the
# backend folders. Prints each offending line; exits 1 when there is one.
#   check_layers.sh SOURCE_DIR
set -uo pipefail
cd "${1:?source dir}/src" || exit 2
# What each layer may include besides itself; qv/ is the generated build configuration.
declare -A may=(
  [base]=""
  [os]="base"
  [http]="os base"
  [transfer]="http os base"
  [zip]="os base"
  [release]="os base"
  [install]="release zip transfer http os base"
  [scene]="os base"
  [ui]="scene os base"
  [app]="ui scene install release zip transfer http os base"
)
bad=0
for layer in "${!may[@]}"; do
  [ -d "$layer" ] || { echo "missing layer folder src/$layer"; bad=1; continue; }
  while IFS= read -r hit; do
    file=${hit%%:*}; rest=${hit#*:}; line=${rest%%:*}; inc=${rest#*:}
    target=$(sed -E 's/.*#include "([^/"]+)\/.*/\1/' <<<"$inc")
    [ "$target" = "$layer" ] || [ "$target" = qv ] && continue
    [[ " ${may[$layer]} " == *" $target "* ]] && continue
    echo "src/$file:$line: $layer includes $target: $inc"; bad=1
  done < <(grep -rnE '^\s*#\s*include "[a-z_]+/' "$layer" --include='*.h' --include='*.cpp' --include='*.c')
done
# The toolkit's headers only in ui's and scene's backend folders.
while IFS= read -r hit; do
  echo "src/$hit: a toolkit header outside ui/ and scene/ backends"; bad=1
done < <(grep -rnE '^\s*#\s*include <(gtk|gdk|gdk-pixbuf|pango|cairo)/' base os http transfer zip release install app scene/*.h scene/*.cpp 2>/dev/null)
# Portable files include no native header at all: everything in the layers without backends
# (the program's entry, main_win32.cpp, aside), the top of the folders of those with them.
while IFS= read -r hit; do
  echo "src/$hit: a native header in a portable file"; bad=1
done < <(grep -nE '^\s*#\s*include <(windows|winhttp|shlobj|shellapi|objbase|d2d1|dwrite|wincodec|curl/curl|openssl/|gtk/|gdk/|glib|iconv|unistd|fcntl|sys/)' \
           base/* os/*.h os/*.cpp http/*.h http/*.cpp transfer/* zip/* release/* install/*.h install/*.cpp scene/*.h scene/*.cpp ui/*.h ui/*.cpp \
           $(ls app/*.h app/*.cpp | grep -v '^app/main_win32.cpp$') 2>/dev/null)
[ "$bad" = 0 ] && echo "layers: every include points down; native headers only in backends"
exit "$bad"
