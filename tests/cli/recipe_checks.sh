# Shared by the recipe tests: checks on the output root of a batch. Sourced, not run.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# expect_complete ROOT COUNT: COUNT scan folders, each with every output and a parsable stats.json,
# and no temporary left anywhere.
expect_complete() {
  local root=$1 count=$2 folders
  folders=$(find "$root" -mindepth 1 -maxdepth 1 -type d ! -name '.*' | wc -l)
  [ "$folders" -eq "$count" ] || fail "$root holds $folders scan folders, expected $count"
  for folder in "$root"/*/; do
    for name in registered.ply transformation.txt distances.txt correspondences.tsv stats.json; do
      [ -s "$folder$name" ] || fail "$folder$name is missing"
    done
    /usr/bin/python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "${folder}stats.json" ||
      fail "${folder}stats.json does not parse"
    [ ! -e "${folder}error.txt" ] || fail "${folder}error.txt exists"
  done
  if find "$root" -name '.*.tmp-*' | grep -q .; then fail "temporaries left in $root"; fi
}

# stats_stamps ROOT: the modification times of every stats.json, to show a rerun changed nothing.
stats_stamps() {
  find "$1" -name stats.json -printf '%p %T@\n' | sort
}
