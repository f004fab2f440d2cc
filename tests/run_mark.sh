# Sourced by tests/check and tests/soak, from the top of the tree, after they export
# TAUNT_RUN_MARK. Some processes outlive the test that started them in a session of their
# own: the server of each Wine prefix with its services (the fixture that ends them never runs
# in a run cut short), a tmux server. Each carries the run's mark in its environment.

# Ends the server of each Wine prefix in the build trees build/TREE, with every program it
# serves, then every other process that bears the mark, each by its id.
stop_marked() { # TREE...
  local tree prefix dir
  if command -v wineserver >/dev/null 2>&1; then
    for tree in "$@"; do
      for prefix in "$PWD/build/$tree"/tests/wine-prefix-*; do
        [ -d "$prefix" ] || continue
        WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
      done
    done
  fi
  for dir in /proc/[0-9]*; do
    [ "${dir#/proc/}" != $$ ] || continue
    if grep -qxz "TAUNT_RUN_MARK=$TAUNT_RUN_MARK" "$dir/environ" 2>/dev/null; then
      kill "${dir#/proc/}" 2>/dev/null || true
    fi
  done
}
