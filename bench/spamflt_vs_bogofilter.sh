#!/usr/bin/env bash
# spamflt beside bogofilter on the labelled public corpus: both learn one half of it and check
# the other half in the same run, one worker each. Prints, for each, the messages checked per
# second of CPU time (user + system, so per core) and what it caught.
#
#   bench/spamflt_vs_bogofilter.sh [SPAMFLT]
#
# SPAMFLT: the spamflt program to measure (also from $SPAMFLT); by default the Release build of
# scripts/spamflt (build-spamflt/), brought up to date first. $AS_CORPUS_DIR: the corpus folder
# (default: ../shared/corpus beside the checkout). The corpus stays where it is; the copies
# both tools read are made in a scratch folder that is removed at the end.
#
# The corpus carries the verdict headers of another filter ("X-Spam-*") on many messages:
# those are taken off every copy, so that neither tool is handed the answer.
# The commands timed run under sh -c with their arguments as $0 .. $n, expanded there.
# shellcheck disable=SC2016
set -euo pipefail
export LC_ALL=C

top="$(cd "$(dirname "$0")/.." && pwd)"
corpus="${AS_CORPUS_DIR:-$top/../shared/corpus}"
labels="$corpus/LABELS.tsv"
spamflt="${1:-${SPAMFLT:-}}"

[ -f "$labels" ] || { echo "no corpus labels at $labels (set AS_CORPUS_DIR)" >&2; exit 1; }
command -v bogofilter >/dev/null || {
  echo "bogofilter is not installed (apt-get install bogofilter)" >&2
  exit 1
}
if [ -z "$spamflt" ]; then
  # Always through scripts/spamflt, which brings the build up to date (quick when it is), so a
  # binary older than the sources is never the one measured.
  spamflt="$top/build-spamflt/cli/spamflt"
  "$top/scripts/spamflt" --help >/dev/null
fi
[ -x "$spamflt" ] || { echo "cannot run $spamflt" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/spamflt-bench.XXXXXX")"
# AS_BENCH_KEEP=1 keeps the scratch folder (the copies, each tool's answers) for a closer look.
if [ "${AS_BENCH_KEEP:-0}" = 1 ]; then
  echo "scratch folder: $work"
else
  trap 'rm -rf "$work"' EXIT
fi

# ---- the two halves ---------------------------------------------------------------------
# Every other message of each label, in path order, goes to training; the rest is checked.
# The split is the same on every run and machine.
mkdir -p "$work"/{train,test}/{spam,ham}
tail -n +2 "$labels" | awk -F'\t' '$3 == "sa-public" && ($2 == "spam" || $2 == "ham")' |
  sort -t$'\t' -k1,1 |
  awk -F'\t' '{ n[$2]++; print ((n[$2] % 2) ? "train" : "test") "\t" $2 "\t" $1 }' \
    >"$work/split.tsv"

# Copies without X-Spam and X-Spam-* header fields (continuation lines included); the body and every
# other byte stay as they are.
stripped=$(perl -e '
  my ($corpus, $work) = @ARGV;
  my $stripped = 0;
  while (my $line = <STDIN>) {
    chomp $line;
    my ($half, $label, $path) = split /\t/, $line;
    open(my $in, "<:raw", "$corpus/$path") or die "$corpus/$path: $!\n";
    my $message = do { local $/; <$in> };
    close $in;
    # The header ends at the first empty line; without one the whole message is header.
    my ($head, $rest) = $message =~ /\A(.*?\r?\n)(\r?\n.*)\z/s ? ($1, $2) : ($message, "");
    $stripped++ if $head =~ s/^X-Spam(?:-[^:\r\n]*)?:[^\n]*\n(?:[ \t][^\n]*\n)*//mgi;
    (my $name = $path) =~ s{.*/}{};
    open(my $out, ">:raw", "$work/$half/$label/$name") or die "$work/$half/$label/$name: $!\n";
    print $out $head, $rest;
    close $out;
  }
  print $stripped;
' "$corpus" "$work" <"$work/split.tsv")

# The checking half is checked this many times by each tool, for CPU times well above the
# clock's 10 ms steps; the answers are those of the last round.
rounds="${AS_BENCH_ROUNDS:-5}"

count() { find "$1" -type f | wc -l; }
train_spam=$(count "$work/train/spam") train_ham=$(count "$work/train/ham")
test_spam=$(count "$work/test/spam") test_ham=$(count "$work/test/ham")
tested=$((test_spam + test_ham))
echo "corpus: sa-public, training on $train_spam spam + $train_ham ham," \
  "checking $test_spam spam + $test_ham ham ($rounds rounds, one worker);" \
  "X-Spam headers taken off $stripped messages"

# Runs a command under /usr/bin/time (or the shell's own clock) and prints its CPU seconds.
cpu_seconds() {
  local out="$work/time.$$"
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f '%U %S' -o "$out" "$@" || true
    awk 'END { printf "%.3f", $1 + $2 }' "$out"
  else
    local TIMEFORMAT='%U %S'
    { time "$@" 2>/dev/null || true; } 2>"$out"
    awk 'END { printf "%.3f", $1 + $2 }' "$out"
  fi
}

# ---- spamflt --------------------------------------------------------------------------------
home="$work/spamflt-home"
"$spamflt" --home "$home" -q settings show >/dev/null # makes the data folder outside the clock
sf_train=$(cpu_seconds sh -c '"$0" --home "$1" -q train --spam "$2" 2>"$4"
                               "$0" --home "$1" -q train --ham "$3" 2>>"$4"' \
  "$spamflt" "$home" "$work/train/spam" "$work/train/ham" "$work/spamflt-train.err")
sf_train_failed=$(grep -c . "$work/spamflt-train.err" || true)
sf_cpu=$(cpu_seconds sh -c 'for _ in $(seq "$6"); do
                               "$0" --home "$1" -q check --json -j 1 "$2" "$3" >"$4" 2>"$5"
                             done' \
  "$spamflt" "$home" "$work/test/spam" "$work/test/ham" "$work/spamflt.jsonl" "$work/spamflt.err" \
  "$rounds")
# path <tab> verdict, from the JSON lines.
sed -E 's/^\{"path":"([^"]*)".*"verdict":"([^"]*)".*$/\1\t\2/' "$work/spamflt.jsonl" \
  >"$work/spamflt.tsv"

# ---- bogofilter -------------------------------------------------------------------------
db="$work/bogofilter-db"
mkdir -p "$db"
bf_train=$(cpu_seconds sh -c 'bogofilter -d "$0" -s -B "$1" && bogofilter -d "$0" -n -B "$2"' \
  "$db" "$work/train/spam" "$work/train/ham")
# The files named one by one, so that the terse answers ("S 0.99", "U 0.5", "H 0.01"), one
# line per file, come in the order of the list.
find "$work/test/spam" "$work/test/ham" -type f | sort >"$work/test.list"
bf_cpu=$(cpu_seconds sh -c 'for _ in $(seq "$3"); do
                               xargs -a "$1" bogofilter -d "$0" -t -B >"$2"
                             done' "$db" "$work/test.list" "$work/bogofilter.out" "$rounds")
paste "$work/test.list" "$work/bogofilter.out" |
  awk -F'\t' '{ split($2, a, " "); v = a[1]
                print $1 "\t" (v == "S" ? "spam" : v == "U" ? "probable-spam" : "not-spam") }' \
    >"$work/bogofilter.tsv"
[ "$(wc -l <"$work/bogofilter.out")" -eq "$tested" ] ||
  echo "bogofilter gave $(wc -l <"$work/bogofilter.out") answers for $tested messages" >&2

# ---- the table --------------------------------------------------------------------------
# Spam caught: a spam verdict on a spam message; unsure: probable spam (spamflt) or Unsure
# (bogofilter). Ham caught: a spam verdict on a ham message, the costly mistake.
row() {  # name, verdicts.tsv, cpu seconds, training cpu seconds
  awk -F'\t' -v name="$1" -v cpu="$3" -v train="$4" -v tested="$tested" -v rounds="$rounds" \
    -v spam_dir="$work/test/spam/" -v ham_dir="$work/test/ham/" '
    index($1, spam_dir) == 1 { s++; if ($2 == "spam") sc++; else if ($2 == "probable-spam") su++ }
    index($1, ham_dir) == 1  { h++; if ($2 == "spam") hc++; else if ($2 == "probable-spam") hu++ }
    END {
      rate = cpu > 0 ? tested * rounds / cpu : 0
      printf "%-11s %5d %8.3f %10.0f %8.3f   %4d/%-4d %5.1f%% %4d   %4d/%-4d %5.1f%% %4d\n",
        name, s + h, cpu, rate, train, sc, s, s ? 100 * sc / s : 0, su,
        hc, h, h ? 100 * hc / h : 0, hu
    }' "$2"
}
echo
# cpu s: CPU seconds of all rounds of checking; train s: of learning the training half.
printf '%-11s %5s %8s %10s %8s   %-15s %4s   %-15s %4s\n' tool msgs "cpu s" "msgs/s/cpu" \
  "train s" "spam caught" unsr "ham caught" unsr
row spamflt "$work/spamflt.tsv" "$sf_cpu" "$sf_train"
row bogofilter "$work/bogofilter.tsv" "$bf_cpu" "$bf_train"
echo
checked=$(wc -l <"$work/spamflt.tsv")
[ "$checked" -eq "$tested" ] || echo "spamflt gave $checked lines for $tested messages:" \
  "$(head -c 300 "$work/spamflt.err")"
[ "$sf_train_failed" -eq 0 ] || echo "spamflt training complained $sf_train_failed times," \
  "first: $(head -n 1 "$work/spamflt-train.err")"
engine_rated=$(grep -c '"kind":39' "$work/spamflt.jsonl" || true)
[ "$engine_rated" -gt 0 ] || echo "no spamflt verdict carries an engine rating: no engine" \
  "service is installed, so its detection says nothing yet"
