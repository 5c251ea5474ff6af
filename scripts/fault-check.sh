#!/usr/bin/env bash
# Seeds faults one at a time and tells which tests catch each: the fault is written
# into this clean checkout, the default preset is built and CTest run, and the
# fault is taken out again. One line per fault:
#   <fault name>: <failed tests>      ("build" if it did not build, "-" if nothing failed)
#
#   bash scripts/fault-check.sh                     every fault of scripts/seeded-faults.txt
#   bash scripts/fault-check.sh -n NAME [-n ...]    the faults whose names contain NAME
#   bash scripts/fault-check.sh FILE [...]          faults of other set files, or patches (*.patch)
#
# Run it on a scratch clone, before and after a change to the tests or to code the
# tests guard, to show that the change lost no fault-catching power: every fault of
# the set must be caught. A set file holds faults written as replacements (see its
# head), so that they survive unrelated edits of the code around them.
set -uo pipefail
cd "$(dirname "$0")/.."
sets=()
names=()
while [ $# -gt 0 ]; do
  case $1 in
  -n) names+=("$2"); shift 2 ;;
  *) sets+=("$1"); shift ;;
  esac
done
[ ${#sets[@]} -gt 0 ] || sets=(scripts/seeded-faults.txt)
git diff --quiet || { echo "fault-check: the work tree has changes" >&2; exit 2; }
cmake --preset default >/dev/null || exit 2

# Prints the names of the faults of a set file.
list() { sed -n 's/^== \([^:]*\):.*/\1/p' "$1"; }

# Writes fault $2 of set file $1 into the tree.
seed() {
  /usr/bin/python3 - "$1" "$2" <<'EOF'
import sys
path, wanted = sys.argv[1], sys.argv[2]
faults, fault = [], None
for line in open(path, encoding="utf-8").read().split("\n"):
    if line.startswith("== "):
        fault = {"name": line[3:].split(":")[0].strip(), "edits": []}
        faults.append(fault)
    elif fault is not None and line.startswith("@ "):
        fault["edits"].append({"file": line[2:].strip(), "old": [], "new": []})
    elif fault is not None and fault["edits"] and line[:2] in ("- ", "+ ", "-", "+"):
        fault["edits"][-1]["old" if line[0] == "-" else "new"].append(line[2:])
fault = next(f for f in faults if f["name"] == wanted)
for edit in fault["edits"]:
    lines = open(edit["file"], encoding="utf-8").read().split("\n")
    old = [l.strip() for l in edit["old"]]
    at = [i for i in range(len(lines)) if [l.strip() for l in lines[i:i + len(old)]] == old]
    if len(at) != 1:
        sys.exit(f"{edit['file']}: the text to replace stands {len(at)} times, not once")
    indent = lines[at[0]][: len(lines[at[0]]) - len(lines[at[0]].lstrip())]
    lines[at[0]:at[0] + len(old)] = [indent + l for l in edit["new"]]
    open(edit["file"], "w", encoding="utf-8").write("\n".join(lines))
EOF
}

run() {  # $1: name; the fault is in the tree
  if cmake --build --preset default >"build/fault-$1.log" 2>&1; then
    failed=$(ctest --preset default -j2 --timeout 300 2>&1 | sed -n '/tests FAILED:/,$p' |
             grep -oE '[0-9]+ - [^ ]+' | sed 's/^[0-9]* - //' | tr '\n' ' ')
    echo "$1: ${failed:--}"
  else
    echo "$1: build"
  fi
}

for set in "${sets[@]}"; do
  if [[ $set == *.patch ]]; then
    name=$(basename "$set" .patch)
    if git apply "$set"; then
      run "$name"
      git apply -R "$set"
    else
      echo "$name: does not apply"
    fi
    continue
  fi
  for name in $(list "$set"); do
    if [ ${#names[@]} -gt 0 ]; then
      match=
      for wanted in "${names[@]}"; do [[ $name == *"$wanted"* ]] && match=1; done
      [ -n "$match" ] || continue
    fi
    if seed "$set" "$name"; then
      run "$name"
    else
      echo "$name: does not apply"
    fi
    git checkout -q -- .
  done
done
