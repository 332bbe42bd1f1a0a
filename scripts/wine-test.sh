#!/bin/sh
# wine-test.sh PREFIX PROGRAM [ARGS...]: wine-run.sh for a program that is run to its end (the
# Windows tests and build steps), whose output is printed once it has ended. A console host that
# Wine starts for a console program the test ends by force can outlive that program, with the
# output it was given still open; were that the runner's pipe, the runner would wait for the host
# until its time limit although the test had passed.
out=$(mktemp) || exit 1
trap 'cat "$out"; rm -f "$out"; exit 143' TERM INT
"$(dirname "$0")/wine-run.sh" "$@" >"$out" 2>&1
rc=$?
cat "$out"
rm -f "$out"
exit $rc
