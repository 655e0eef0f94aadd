#!/usr/bin/env bash
# Fails when a source file includes a header of a layer above its own. Layers, bottom up:
#   platform <- core <- net, package, image (<- geometry) <- shared game code <- server / client;  helmdesk over net,
#   package and core.
# Includes are written from the repository root ("include/net/tcp.h"), so the first path
# components of an include name its layer. Tests, benchmarks and fuzz targets may reach any layer.
# Inside server/ the folders are floors of their own (server_floors below, bottom up): a file may
# include a server header of its own floor or of one below it, and every server folder has a floor.
# "check_layers.sh --graph" prints the server's folder include graph, each arrow with its count of
# include lines, those that run up marked.
set -euo pipefail
cd "$(dirname "$0")/.."

# The server's floors, bottom up: the process-wide values; the session's clients and tables; the
# journal; the settings tree; the game rules; the session service and its receivers; the round
# engine; the world files; the self-tests; the services beside the game; the program.
server_floors=(settings sessionState journal settingsTree rules session engine worldFiles selfTest services program)
declare -A floor_of=()
for i in "${!server_floors[@]}"; do floor_of[${server_floors[$i]}]=$i; done
# The floor index of a server path ("server/rules/nexus.h" -> rules' index), empty outside a floor.
server_floor() {
  local rest=${1#server/}
  [ "$rest" != "$1" ] && [ "${rest%%/*}" != "$rest" ] || return 0
  echo "${floor_of[${rest%%/*}]:-}"
}

server_files() {
  git ls-files --cached --others --exclude-standard -- server | grep -E '\.(h|hpp|cpp)$'
}
server_includes() { # file: its quoted server/ includes
  sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\(server\/[^"]*\)".*/\1/p' "$1"
}

if [ "${1:-}" = "--graph" ]; then
  while IFS= read -r file; do
    from=$(dirname "$file")
    while IFS= read -r inc; do
      to=$(dirname "$inc")
      [ "$from" = "$to" ] && continue
      mark=""
      a=$(server_floor "$file"); b=$(server_floor "$inc")
      if [ -z "$a" ] || [ -z "$b" ] || [ "$b" -gt "$a" ]; then mark="  (up)"; fi
      echo "$from -> $to$mark"
    done < <(server_includes "$file")
  done < <(server_files) | sort | uniq -c | sort -k2
  exit 0
fi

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

# The floors inside server/.
while IFS= read -r file; do
  own=$(server_floor "$file")
  if [ -z "$own" ]; then
    echo "layers: $file lies in no floor of server/ (server_floors in scripts/check_layers.sh)"
    bad=1
    continue
  fi
  while IFS= read -r inc; do
    floor=$(server_floor "$inc")
    if [ -z "$floor" ] || [ "$floor" -gt "$own" ]; then
      echo "layers: $file includes \"$inc\", above its floor (${server_floors[$own]})"
      bad=1
    fi
  done < <(server_includes "$file")
done < <(server_files)
if [ "$bad" -ne 0 ]; then exit 1; fi
echo "layers: every include stays within its layer, and within server/ on its floor or below"
