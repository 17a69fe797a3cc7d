#!/usr/bin/env bash
# The layers include only downward: support/ includes nothing of tov/ or
# lk/, and tov/ nothing of lk/.  Also refused in those two layers: a weak
# declaration, the way a lower layer would read a higher layer's symbol
# without linking against it (the library keeps such state itself, as in
# tov/emulation-state.h, or is handed a hook pointer).
#   check_includes.sh SOURCE_DIR
# Prints each offending line as FILE:LINE: TEXT and fails when there is one.
set -u
root=${1:-.}
cd "$root" || exit 2
status=0

# refuse LAYER WHAT PATTERN: every line of LAYER's sources matching PATTERN.
refuse() {
  local layer=$1 what=$2 pattern=$3 hits
  hits=$(grep -nE "$pattern" -r --include='*.h' --include='*.cc' "$layer" || true)
  if [ -n "$hits" ]; then
    echo "$layer/ $what:"
    echo "$hits"
    status=1
  fi
}

include_of() { echo "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]([.]{1,2}/)*($1)/"; }

refuse support "includes a header of a higher layer" "$(include_of 'tov|lk')"
refuse tov "includes a header of the linker (lk/)" "$(include_of 'lk')"
weak='__attribute__[[:space:]]*\(\([[:space:]]*weak|\[\[[[:space:]]*gnu::weak|#[[:space:]]*pragma[[:space:]]+weak'
refuse support "declares a weak symbol" "$weak"
refuse tov "declares a weak symbol" "$weak"

if [ $status = 0 ]; then echo "layering: support/ and tov/ include only downward"; fi
exit $status
