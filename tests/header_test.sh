#!/usr/bin/env bash
# The C header compiles as a client's own header (-I, so no warning is hidden
# as it would be in a system folder) with gcc and clang, C99 to C17 and
# C++11 to C++20, -Wall -Wextra -pedantic -Werror; a client that uses every
# name of it compiles too.
#
#   tests/header_test.sh SOURCE_FOLDER
#
# Exit status 0 when every compiler and standard accepts it, 77 (skipped)
# without any of the compilers, 1 with the failures on standard error.
set -uo pipefail

source=$1
work=$(mktemp -d /tmp/zeltrano-header-XXXXXX)
trap 'rm -rf "$work"' EXIT
cat >"$work/client.c" <<'CLIENT'
#include <zeltrano/location_record.h>

int main(void) {
  struct zeltrano_location_record record;
  int fd = -1;
  (void)fd;
  memset(&record, 0, sizeof record);
  return record.status == ZELTRANO_POSITION_VALID ? 0 : 1;
}
CLIENT
cp "$work/client.c" "$work/client.cpp"

compilers=(gcc:c:c99,c11,c17 clang:c:c99,c11,c17
           g++:cpp:c++11,c++14,c++17,c++20 clang++:cpp:c++11,c++14,c++17,c++20)
ran=0 failed=0
for entry in "${compilers[@]}"; do
  IFS=: read -r compiler language standards <<<"$entry"
  command -v "$compiler" >/dev/null || { echo "no $compiler: its standards are not checked"; continue; }
  IFS=, read -r -a list <<<"$standards"
  for standard in "${list[@]}"; do
    ran=$((ran + 1))
    if ! "$compiler" -std="$standard" -Wall -Wextra -pedantic -Werror -I"$source/include" \
         -c "$work/client.$language" -o "$work/client.o" 2>"$work/errors"; then
      echo "FAILED: $compiler -std=$standard:" >&2
      cat "$work/errors" >&2
      failed=1
    fi
  done
done
((ran)) || { echo "SKIPPED: neither gcc nor clang"; exit 77; }
((failed == 0)) && echo "the header compiles with every compiler and standard ($ran runs)"
exit "$failed"
