#!/usr/bin/env bash
# Checks cmake/unity_alone.txt against the code: builds the libraries with every file compiled
# alone (unoptimised, so no file-scope helper is inlined away), then lists each library file that
# defines a file-scope function (unnamed namespace or static) whose name another file of the same
# library also gives one. In a batch such a pair is a compile error when the two agree in signature, and
# otherwise lets one file's call reach the other file's helper unnoticed. Exits 1 when two files
# that share such a name both compile in batches. Usage: scripts/check-unity-alone.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-$root/build/unity-check}"
jobs="${QV_JOBS:-$(nproc)}"

cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=g++ \
      -DQV_UNITY_LIBS=OFF -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF -DQV_BUILD_PROGRAMS=OFF >/dev/null
cmake --build "$dir" -j "$jobs" >/dev/null

found="$(mktemp)"
trap 'rm -f "$found"' EXIT
# "<library> <name> <files...>" for each file-scope name that files of one library share.
for lib in "$dir"/CMakeFiles/qv_*.dir; do
    [ -d "$lib" ] || continue
    # "<name> <source>" for each function of internal linkage the file defines; compiler-made
    # names are not the code's. Variables need no scan: two of one name never compile together.
    find "$lib" -name '*.cpp.o' | while read -r object; do
        source="${object#"$lib"/}"
        source="${source%.o}"
        # With -l each symbol carries the place of its definition: names that a header gives
        # every file including it (a batch includes the header once) are not the file's own.
        nm --defined-only -C -l "$object" | awk -F'\t' -v src="$source" '
            {
                split($1, f, " ")
                if (f[2] != "t") next
                name = substr($1, length(f[1]) + length(f[2]) + 3)
                if (index($2, "/" src ":") == 0) next
                if (name ~ /^(std::|__|_GLOBAL__|guard variable|typeinfo|vtable|VTT|construction vtable|\.)/) next
                if (name ~ /\[clone /) next
                gsub(/\(anonymous namespace\)::/, "", name)
                sub(/\(.*$/, "", name)        # a function by its name, whatever its parameters
                if (name == "") next
                print name "\t" src
            }' | sort -u
    done | sort | awk -F'\t' -v lib="$(basename "$lib" .dir)" '
        { names[$1] = names[$1] " " $2; count[$1]++ }
        END { for (n in count) if (count[n] > 1) print lib "\t" n "\t" substr(names[n], 2) }'
done > "$found"

# Of the files that share a name, at most one may compile in a batch.
status=0
while IFS=$'\t' read -r lib name files; do
    batched=""
    for f in $files; do
        grep -qx "$f" "$root/cmake/unity_alone.txt" || batched="$batched $f"
    done
    if [ "$(wc -w <<<"$batched")" -gt 1 ]; then
        echo "$lib: '$name' is defined at file scope in$batched; all but one belong in cmake/unity_alone.txt"
        status=1
    fi
done < "$found"
[ "$status" -eq 0 ] || exit 1
echo "Of the library files that share a file-scope name, all but one compile alone."
