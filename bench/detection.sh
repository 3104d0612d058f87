#!/usr/bin/env bash
# Detection of the engine's classifier, measured by 10-fold cross validation on the labelled
# sa-public corpus, side by side in the same run with bogofilter (Debian package) trained and
# tested on the same folds. Prints a table (spam caught, ham caught, unsure, AUC) and draws
# the ROC curves as an SVG.
#
#   bench/detection.sh [BUILD_DIR] [OUT_DIR]
#
# BUILD_DIR holds the built bench/detection_driver (default: build); OUT_DIR receives the
# scores, the table and roc.svg (default: BUILD_DIR/detection). The corpus is read from
# ../shared/corpus beside the repository, or from $AS_CORPUS_DIR.
#
# Both filters see the same messages, with one exception made for both alike: header fields
# named X-Spam-* are the verdicts of another filter, written on the ham only while the corpus
# was collected; they are removed from the copies bogofilter reads, and the driver's decoder
# skips them.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${1:-$root/build}"
out="${2:-$build/detection}"
corpus="${AS_CORPUS_DIR:-$root/../shared/corpus}"
driver="$build/bench/detection_driver"

# Our cutoffs: the classifier's spam and probable-spam probabilities. bogofilter's: its own
# defaults (spam_cutoff 0.99, ham_cutoff 0.45; between them it answers "unsure").
ours_unsure=0.9
ours_spam=0.99
bogo_unsure=0.45
bogo_spam=0.99

[ -x "$driver" ] || { echo "detection: build $driver first (cmake --build $build --target detection_driver)" >&2; exit 2; }
[ -f "$corpus/LABELS.tsv" ] || { echo "detection: no corpus at $corpus" >&2; exit 2; }
command -v bogofilter > /dev/null || { echo "detection: bogofilter is not installed" >&2; exit 2; }

mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$driver" folds --corpus "$corpus" --out "$out/folds.tsv"

# The copies bogofilter reads: the message as it is, less the X-Spam-* fields of its header
# (continuation lines included).
while IFS=$'\t' read -r path label fold; do
  mkdir -p "$work/mail/$(dirname "$path")"
  awk 'BEGIN { header = 1; skip = 0 }
       header && /^\r?$/ { header = 0 }
       header && /^[^ \t]/ { skip = (tolower($0) ~ /^x-spam/) }
       { if (header && skip) next; print }' "$corpus/$path" > "$work/mail/$path"
done < "$out/folds.tsv"

echo "detection: the classifier" >&2
time "$driver" run --corpus "$corpus" --folds "$out/folds.tsv" --out "$out/classifier.tsv"
echo "detection: online logistic regression over the same features (the model not chosen)" >&2
"$driver" run --corpus "$corpus" --folds "$out/folds.tsv" --out "$out/logistic-1.tsv" \
  --model logistic --passes 1
"$driver" run --corpus "$corpus" --folds "$out/folds.tsv" --out "$out/logistic-30.tsv" \
  --model logistic --passes 30

echo "detection: bogofilter $(bogofilter -V 2>&1 | head -1 | awk '{print $3}')" >&2
time {
  : > "$out/bogofilter.tsv"
  for fold in $(seq 0 9); do
    db="$work/bogofilter-$fold"
    mkdir -p "$db"
    awk -F'\t' -v f="$fold" -v dir="$work/mail" '$3 != f && $2 == "spam" { print dir "/" $1 }' \
      "$out/folds.tsv" | bogofilter -C -d "$db" -s -b
    awk -F'\t' -v f="$fold" -v dir="$work/mail" '$3 != f && $2 == "ham" { print dir "/" $1 }' \
      "$out/folds.tsv" | bogofilter -C -d "$db" -n -b
    awk -F'\t' -v f="$fold" '$3 == f' "$out/folds.tsv" > "$work/test-$fold.tsv"
    # -t prints one line per message, in the order given: the category and the spamicity. The
    # exit status is the last message's category (0 spam, 1 ham, 2 unsure); 3 is an error.
    cut -f1 "$work/test-$fold.tsv" | sed "s|^|$work/mail/|" > "$work/names-$fold.txt"
    status=0
    bogofilter -C -d "$db" -t -b --terse-format='%1.1c %0.17f' < "$work/names-$fold.txt" \
      > "$work/terse-$fold.txt" || status=$?
    [ "$status" -le 2 ] || { echo "detection: bogofilter failed ($status)" >&2; exit 1; }
    awk '{ print $NF }' "$work/terse-$fold.txt" > "$work/scores-$fold.txt"
    [ "$(wc -l < "$work/scores-$fold.txt")" -eq "$(wc -l < "$work/test-$fold.tsv")" ] ||
      { echo "detection: bogofilter scored a different number of messages" >&2; exit 1; }
    paste "$work/test-$fold.tsv" "$work/scores-$fold.txt" >> "$out/bogofilter.tsv"
  done
}

"$driver" report --svg "$out/roc.svg" \
  --scores "classifier:$ours_unsure:$ours_spam:$out/classifier.tsv" \
  --scores "bogofilter:$bogo_unsure:$bogo_spam:$out/bogofilter.tsv" \
  --scores "logistic, 1 pass:$ours_unsure:$ours_spam:$out/logistic-1.tsv" \
  --scores "logistic, 30 passes:$ours_unsure:$ours_spam:$out/logistic-30.tsv" |
  tee "$out/table.md"
echo "detection: ROC curves in $out/roc.svg" >&2
