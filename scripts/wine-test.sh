#!/bin/sh
# wine-test.sh PREFIX PROGRAM [ARGS...]: wine-run.sh for a program that is run to its end (the
# Windows tests and build steps), whose output is printed once it has ended. A console host that
# Wine starts for a console program the test ends by force can outlive that program, with the
# output it was given still open; were that the runner's pipe, the runner would wait for the host
# until its time limit although the test had passed.
out=$(mktemp) || exit 1
trap 'cat "$out"; rm -f "$out"; exit 143' TERM INT
now_ms() { echo $(($(date +%s%N) / 1000000)); }
run() {
  start=$(now_ms)
  "$(dirname "$0")/wine-run.sh" "$@" >"$out" 2>&1
  rc=$?
  took=$(($(now_ms) - start))
}
run "$@"
# Wine's own start takes a quarter of a second here, and a test program that ends or fails by
# itself says something. Failing sooner than a second and without a word, Wine most likely never
# got the program going (seen once: a test failing after 20 ms with nothing printed); that is said,
# and the program is started once more. A program that fails by itself fails again.
if [ $rc -ne 0 ] && [ ! -s "$out" ] && [ $took -lt 1000 ]; then
  echo "wine-test.sh: Wine ended with status $rc after $took ms without a word; starting $2 again"
  # Whether the prefix's server had just been started anew tells one cause from another.
  ps -o pid=,lstart=,args= -C wineserver,wineserver64 2>/dev/null | sed 's/^/wine-test.sh: running: /'
  run "$@"
fi
cat "$out"
if [ $rc -ne 0 ] && [ ! -s "$out" ]; then
  echo "wine-test.sh: $2 ended with status $rc after $took ms without a word"
fi
rm -f "$out"
exit $rc
