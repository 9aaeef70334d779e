#!/usr/bin/env bash
# scripts/setup on a machine that lacks one package of the test chain:
# stand-ins for dpkg-query, apt-get, cmake and ninja on PATH play the
# machine. dpkg-query knows every package but one and exits 1, as the real
# one does then. Without --tests (scripts/run's set-up) nothing is
# installed; with --tests, set-up must reach the install step, ask apt-get
# for exactly that package, say so, and go on to configure and build.
set -euo pipefail
source_dir=${1:?usage: setup_install_test.sh SOURCE_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*"
  echo "--- setup's output:"
  cat "$work/out" 2>/dev/null || true
  echo "--- calls:"
  cat "$work/calls" 2>/dev/null || true
  exit 1
}

# A copy of the script in a tree of its own, so that nothing of the real
# tree's build folder is touched.
mkdir -p "$work/tree/scripts" "$work/bin"
cp "$source_dir/scripts/setup" "$work/tree/scripts/setup"
missing=srecord

stand_in() {
  printf '#!/usr/bin/env bash\n%s\n' "$2" >"$work/bin/$1"
  chmod +x "$work/bin/$1"
}
stand_in dpkg-query "echo \"dpkg-query \$*\" >>'$work/calls'
status=0
for p in \"\$@\"; do
  case \$p in -*) continue ;; esac
  if [ \"\$p\" = $missing ]; then
    echo \"dpkg-query: no packages found matching \$p\" >&2
    status=1
  else
    printf 'installed %s\n' \"\$p\"
  fi
done
exit \$status"
stand_in apt-get "echo \"apt-get \$*\" >>'$work/calls'
case \" \$* \" in *' install '*) echo 'Get:1 http://deb.example/debian bookworm/main amd64 $missing 1.64-3'
  echo 'Unpacking $missing (1.64-3) ...'
  echo 'Setting up $missing (1.64-3) ...' ;; esac"
stand_in cmake "echo \"cmake \$*\" >>'$work/calls'
case \" \$* \" in *' --preset default'*) mkdir -p build/default && : >build/default/build.ninja ;; esac"
stand_in ninja "echo \"ninja \$*\" >>'$work/calls'; echo '[1/1] Linking brevant'"
stand_in id 'if [ "${1:-}" = -u ]; then echo 0; else /usr/bin/id "$@"; fi'

status=0
env -i PATH="$work/bin:/usr/bin:/bin" HOME="$work" bash "$work/tree/scripts/setup" \
  >"$work/out" 2>&1 || status=$?
[ $status -eq 0 ] || fail "setup exited with $status"
! grep -q '^apt-get' "$work/calls" || fail "setup without --tests installed a test package"
grep -q '^cmake --build --preset default' "$work/calls" || fail "setup did not go on to build"
rm -rf "$work/tree/build" "$work/calls"

status=0
env -i PATH="$work/bin:/usr/bin:/bin" HOME="$work" bash "$work/tree/scripts/setup" --tests \
  >"$work/out" 2>&1 || status=$?
[ $status -eq 0 ] || fail "setup --tests exited with $status"
grep -q "^setup: installing 1 missing packages.*: $missing\$" "$work/out" ||
  fail "setup did not name the missing package"
install=$(grep '^apt-get .*install' "$work/calls") || fail "apt-get install was never called"
[[ $install == *" $missing" ]] || fail "apt-get was asked for more than $missing: $install"
grep -q "^setup:   Setting up $missing" "$work/out" || fail "apt's lines were not shown"
grep -q '^cmake --preset default' "$work/calls" || fail "setup did not go on to configure"
grep -q '^cmake --build --preset default' "$work/calls" || fail "setup did not go on to build"

# And a failing step names itself instead of ending silently.
stand_in apt-get "echo \"apt-get \$*\" >>'$work/calls'; echo 'E: Unable to locate package' >&2; exit 100"
rm -rf "$work/tree/build"
status=0
env -i PATH="$work/bin:/usr/bin:/bin" HOME="$work" bash "$work/tree/scripts/setup" --tests \
  >"$work/out" 2>&1 || status=$?
[ $status -ne 0 ] || fail "setup succeeded although apt-get failed"
grep -q '^setup: failed (exit 100) at line [0-9]*: .*apt-get' "$work/out" ||
  fail "a failing apt-get did not name itself"
echo "setup left the test chain to --tests, installed the missing package, went on, and named a failing step"
