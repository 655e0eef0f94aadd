#!/usr/bin/env bash
# Fails when a source file includes a header of a layer above its own. Layers, bottom up:
#   platform <- core <- net, package, image (<- geometry) <- shared game code <- server / client;  helmdesk over net,
#   package and core.
# Includes are written from the repository root ("include/net/tcp.h"), so the first path
# components of an include name its layer. Tests, benchmarks and fuzz targets may reach any layer.
set -euo pipefail
cd "$(dirname "$0")/.."

core='include/(container|except|filesystem|general|interface|io|math|string|timer)/'
# allowed include prefixes (extended regex) for the files below each folder
declare -A allowed=(
  [platform]='platform/'
  [core]="platform/|${core}"
  [include/net]="platform/|${core}|include/net/"
  [include/fractal]="platform/|${core}|include/(fractal|engine)/"
  [include/package]="platform/|${core}|include/package/"
  [include/image]="platform/|${core}|include/image/"
  [include/geometry]="platform/|${core}|include/(image|geometry)/"
  [include/engine]="platform/|${core}|include/engine/"
  [shared]="platform/|${core}|include/(net|fractal|package|engine|image|geometry)/|shared/"
  [server]="platform/|${core}|include/|shared/|server/"
  [client]="platform/|${core}|include/|shared/|client/"
  [helmdesk]="platform/|${core}|include/(net|package)/|helmdesk/"
)

layer_of() {
  case "$1" in
    platform/*) echo platform ;;
    include/net/*) echo include/net ;;
    include/fractal/*) echo include/fractal ;;
    include/package/*) echo include/package ;;
    include/image/*) echo include/image ;;
    include/geometry/*) echo include/geometry ;;
    include/engine/*) echo include/engine ;;
    include/*) echo core ;;
    shared/*) echo shared ;;
    server/*) echo server ;;
    client/*) echo client ;;
    helmdesk/*) echo helmdesk ;;
    *) echo "" ;;
  esac
}

bad=0
while IFS= read -r file; do
  layer=$(layer_of "$file")
  [ -n "$layer" ] || continue
  while IFS= read -r inc; do
    if ! [[ "$inc" =~ ^(${allowed[$layer]}) ]]; then
      echo "layers: $file includes \"$inc\", above its layer ($layer)"
      bad=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file" | grep '/' || true)
done < <(git ls-files --cached --others --exclude-standard -- platform include shared server client helmdesk \
         | grep -E '\.(h|hpp|cpp)$')
if [ "$bad" -ne 0 ]; then exit 1; fi
echo "layers: every include stays within its layer"
