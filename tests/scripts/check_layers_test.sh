#!/usr/bin/env bash
# scripts/check-layers on the real tree, which must keep the folders' order,
# and on tiny made-up trees: one that keeps the order passes; each that breaks
# it one way fails and names the file and line that break it.
set -euo pipefail
source_dir=${1:?usage: check_layers_test.sh SOURCE_DIR}
check="$source_dir/scripts/check-layers"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*"
  echo "--- check-layers said:"
  cat "$work/out" 2>/dev/null || true
  exit 1
}

python3 "$check" "$source_dir" >"$work/out" 2>&1 || fail "the real tree breaks the order"

# A small tree that keeps the order: a protocol header on an image header, a
# serial source on it, the window on the update core, a tool on the window.
good="$work/good"
put() {  # put FILE LINE...: writes the lines into $tree/FILE
  local file=$tree/$1
  shift
  mkdir -p "$(dirname "$file")"
  printf '%s\n' "$@" >"$file"
}
tree=$good
put src/image/image.h '#pragma once'
put src/protocol/frame.h '#pragma once' '#include "image/image.h"'
put src/serial/link.cpp '#include "protocol/frame.h"' '#include <vector>'
put src/update/service.h '#pragma once' '#include "serial/link.h"'
put src/serial/link.h '#pragma once'
put src/window/controller.cpp '#include "update/service.h"'
put tools/sim/device.cpp '#include "window/controller.h"' '#include "device.h"'
put tools/sim/device.h '#pragma once'
put src/window/controller.h '#pragma once'
put src/dashboard/server.h '#pragma once' '#include "update/service.h"'
put src/cli/main.cpp '#include "dashboard/server.h"'
put src/protocol/CMakeLists.txt 'add_library(brevant_protocol STATIC frame.cpp)' \
  'target_link_libraries(brevant_protocol PUBLIC brevant_image)'
put src/window/CMakeLists.txt 'add_library(brevant_window STATIC controller.cpp)' \
  'target_link_libraries(brevant_window' '  PUBLIC brevant_update  # the core' \
  '  Threads::Threads)'
put tests/protocol/CMakeLists.txt \
  'brevant_add_test(frame_test SOURCES frame_test.cpp LIBS brevant_protocol)'
put tests/sim/CMakeLists.txt 'add_library(brevant_sim_harness STATIC harness.cpp)'
put tests/update/CMakeLists.txt \
  'brevant_add_test(service_test SOURCES a.cpp' '  LIBS brevant_update brevant_sim_harness THREADED)'
python3 "$check" "$good" >"$work/out" 2>&1 || fail "a tree that keeps the order was refused"

# expect_failure NAME EXPECTED-LINE: after the caller broke $tree, the check
# must fail and print EXPECTED-LINE's start (file:line: ...).
expect_failure() {
  local status=0
  python3 "$check" "$tree" >"$work/out" 2>&1 || status=$?
  [ "$status" -eq 1 ] || fail "$1: exit status $status, not 1"
  grep -qF -- "$2" "$work/out" || fail "$1: no line starting '$2'"
}
broken() {  # a fresh copy of the good tree
  tree="$work/$1"
  rm -rf "$tree"
  cp -r "$good" "$tree"
}

broken upward-include
put src/protocol/frame.h '#pragma once' '#include "image/image.h"' '#include "window/controller.h"'
expect_failure "a protocol header on a window header" \
  "src/protocol/frame.h:3: protocol includes window/controller.h"

broken front-ends
put src/gui/main.cpp '#include "window/controller.h"' '#include "cli/options.h"'
put src/cli/options.h '#pragma once'
expect_failure "the window's front end on the command line's" "src/gui/main.cpp:2: gui includes cli/options.h"

broken dashboard-on-cli
put src/dashboard/server.h '#pragma once' '#include "cli/options.h"'
put src/cli/options.h '#pragma once'
expect_failure "the dashboard on the command line" "src/dashboard/server.h:2: dashboard includes cli/options.h"

broken gui-on-dashboard
put src/gui/main.cpp '#include "dashboard/server.h"'
expect_failure "the window on the dashboard" "src/gui/main.cpp:1: gui includes dashboard/server.h"

broken tool-on-front-end
put tools/sim/device.cpp '#include "gui/artwork.h"'
put src/gui/artwork.h '#pragma once'
expect_failure "a tool on a front end" "tools/sim/device.cpp:1: tools includes gui/artwork.h"

broken upward-link
put src/protocol/CMakeLists.txt 'add_library(brevant_protocol STATIC frame.cpp)' \
  'target_link_libraries(brevant_protocol PUBLIC brevant_image' '  brevant_serial)'
expect_failure "a protocol library on serial's" \
  "src/protocol/CMakeLists.txt:3: a target of protocol links brevant_serial"

broken test-links-window
put tests/protocol/CMakeLists.txt 'brevant_add_test(frame_test SOURCES frame_test.cpp' \
  '  LIBS brevant_protocol brevant_window)'
expect_failure "a protocol test on the window" \
  "tests/protocol/CMakeLists.txt:2: a target of protocol links brevant_window"

broken circle
put src/serial/link.h '#pragma once' '#include "serial/ring.h"'
put src/serial/ring.h '#pragma once' '' '#include "serial/link.h"'
expect_failure "two headers on each other" "src/serial/link.h:2: includes src/serial/ring.h, in the circle"
grep -qF "src/serial/ring.h:3: includes src/serial/link.h, in the circle" "$work/out" ||
  fail "the circle's other half is not named"

echo "check-layers: passes the real tree and a good one, fails each broken one"
