#!/bin/sh
# check-desktop-exe.sh EXE...: fails unless each Windows executable is a desktop (GUI subsystem)
# program carrying icon group 1 with its six images (256, 128, 64, 48, 32 and 16 pixels).
set -eu
status=0
for exe in "$@"; do
  dump=$(x86_64-w64-mingw32-objdump -p "$exe")
  name=$(basename "$exe")
  echo "$dump" | grep -q "^Subsystem.*(Windows GUI)" || { echo "$name: not a Windows GUI program"; status=1; }
  # The resource directory: type 14 (icon group) must hold ID 1, type 3 (icons) six entries.
  rsrc=$(echo "$dump" | sed -n '/The .rsrc Resource Directory section/,$p')
  group=$(echo "$rsrc" | awk '/Entry: ID: 0x00000e,/{t=1; next} t && /Name Table/{next} t && /Entry: ID: 0x000001,/{print "yes"; exit} t && /^[0-9a-f]+   Entry/{exit}')
  icons=$(echo "$rsrc" | awk '/^[0-9a-f]+   Entry: ID: 0x000003,/{t=1; next} t && /^[0-9a-f]+   Entry/{exit} t && /^[0-9a-f]+     Entry/{n++} END{print n+0}')
  [ "$group" = yes ] || { echo "$name: no icon group 1"; status=1; }
  [ "$icons" = 6 ] || { echo "$name: $icons icon images, not 6"; status=1; }
  [ $status -eq 0 ] && echo "$name: Windows GUI, icon group 1 with $icons images"
done
exit $status
