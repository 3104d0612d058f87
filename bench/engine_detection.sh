#!/usr/bin/env bash
# Detection of the whole engine (MIME reading, rule bases, learning classifier, and their
# combination into the probability the thresholds see), measured by 10-fold cross validation
# on the labelled sa-public corpus beside bogofilter trained and tested on the same folds.
# Runs bench/detection.sh first (the folds, bogofilter and the classifier on its own), then the
# engine on those folds, and prints one table of all with the ROC curves as an SVG.
#
#   bench/engine_detection.sh [BUILD_DIR] [OUT_DIR]
#
# BUILD_DIR holds bench/detection_driver and bench/engine_detection (default: build); OUT_DIR
# receives the scores, table.md, engine-table.md and engine-roc.svg (default:
# BUILD_DIR/detection). The cutoffs of the engine are its default thresholds, 60 % and 90 %.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${1:-$root/build}"
out="${2:-$build/detection}"
corpus="${AS_CORPUS_DIR:-$root/../shared/corpus}"
engine="$build/bench/engine_detection"

[ -x "$engine" ] || { echo "engine_detection: build $engine first" >&2; exit 2; }

"$here/detection.sh" "$build" "$out" > /dev/null

echo "detection: the whole engine" >&2
"$engine" run --corpus "$corpus" --folds "$out/folds.tsv" --bases "$root/bases" \
  --out "$out/engine.tsv" --components "$out/engine-components.tsv"
"$engine" score --components "$out/engine-components.tsv" --out "$out/engine-rules.tsv" \
  --rules-only

"$build/bench/detection_driver" report --svg "$out/engine-roc.svg" \
  --scores "engine:0.6:0.9:$out/engine.tsv" \
  --scores "bogofilter:0.45:0.99:$out/bogofilter.tsv" \
  --scores "classifier alone:0.9:0.99:$out/classifier.tsv" \
  --scores "rules alone:0.6:0.9:$out/engine-rules.tsv" |
  tee "$out/engine-table.md"
echo "detection: the weights that would catch the most spam at 90 % with no ham there:" >&2
"$engine" tune --components "$out/engine-components.tsv" >&2
echo "detection: ROC curves in $out/engine-roc.svg" >&2
