#!/usr/bin/env bash
# The whole engine on the half split of bench/spamflt_vs_bogofilter.sh (every other message of
# each label, in path order, learned; the rest checked), without the CLI around it: the quick
# way to study what spamflt catches there. Prints spam and ham caught at the spam threshold
# (90 %) for the checked half, and for the other direction (the checked half learned).
#
#   bench/engine_half_split.sh [BUILD_DIR] [OUT_DIR] [-- engine_detection run options...]
#
# OUT_DIR (default: BUILD_DIR/half-split) receives half.tsv (the folds: 1 is the half spamflt
# checks), engine.tsv and components.tsv.
set -euo pipefail
export LC_ALL=C

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
out="${2:-$build/half-split}"
shift $(($# < 2 ? $# : 2))
[ "${1:-}" = "--" ] && shift
corpus="${AS_CORPUS_DIR:-$root/../shared/corpus}"
engine="$build/bench/engine_detection"
[ -x "$engine" ] || { echo "engine_half_split: build $engine first" >&2; exit 2; }

mkdir -p "$out"
tail -n +2 "$corpus/LABELS.tsv" | awk -F'\t' '$3 == "sa-public" && ($2 == "spam" || $2 == "ham")' |
  sort -t$'\t' -k1,1 |
  awk -F'\t' '{ n[$2]++; print $1 "\t" $2 "\t" ((n[$2] % 2) ? 0 : 1) }' >"$out/half.tsv"

"$engine" run --corpus "$corpus" --folds "$out/half.tsv" --bases "$root/bases" \
  --out "$out/engine.tsv" --components "$out/components.tsv" "$@"

awk -F'\t' '
  { n[$3, $2]++; if ($4 >= 0.9 - 1e-9) caught[$3, $2]++ }
  END {
    for (f = 1; f >= 0; f--)
      printf "%s: spam caught %d/%d (%.1f %%), ham caught %d/%d\n",
        f ? "checked half" : "other direction", caught[f, "spam"], n[f, "spam"],
        100 * caught[f, "spam"] / n[f, "spam"], caught[f, "ham"], n[f, "ham"]
  }' "$out/engine.tsv"
