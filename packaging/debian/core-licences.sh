#!/usr/bin/env bash
# core-licences.sh SING_BOX: prints the copyright paragraphs of what the proxy core executable
# SING_BOX was built from besides sing-box itself: Go's standard library and every Go module
# that its build information names, each with the licence files of that module's exact
# version (from the module cache; go mod download fetches a missing one, checksum-verified).
# The paragraphs are in the order of the build information, so the output depends on the
# executable alone.
set -euo pipefail
exe=$1
modcache=$(go env GOMODCACHE)

# The module cache spells capitals as "!" and the small letter.
escape() { sed 's/[A-Z]/!\L&/g' <<<"$1"; }

# A licence text as the body of a field: one space in front, "." for an empty line, none at the
# start or the end.
body() {
  sed -e 's/[[:space:]]*$//' "$@" |
    awk 'NF == 0 { if (seen) blank++; next } { while (blank) { print " ."; blank-- } print " " $0; seen = 1 }'
}

short_name() {
  local text
  text=$(tr -s '[:space:]' ' ' < "$1")
  case $text in
    *"GNU General Public License as published by the Free Software Foundation, either version 3"*) echo GPL-3.0+ ;;
    *"Apache License"*"Version 2.0"*) echo Apache-2.0 ;;
    *"Mozilla Public License"*"2.0"*) echo MPL-2.0 ;;
    *"Permission is hereby granted, free of charge"*) echo Expat ;;
    *"Neither the name"*) echo BSD-3-clause ;;
    *"Redistribution and use in source and binary forms"*) echo BSD-2-clause ;;
    *"Permission to use, copy, modify, and"*"distribute this software for any"*) echo ISC ;;
    *"This is free and unencumbered software released into the public domain"*) echo Unlicense ;;
    *) echo other ;;
  esac
}

# The copyright lines of the licence files, or the module's authors when they name none.
holders() {  # holders NAME FILE...
  local name=$1 found
  shift
  found=$(grep -hiE '^[[:space:]]*copyright[[:space:]]+(\(c\)|©|[0-9])' "$@" |
    sed -E -e 's/^[[:space:]]*copyright[[:space:]]+//I' -e 's/^(\(c\)|©)[[:space:]]*//I' \
      -e 's/[[:space:]]*$//' | awk '!seen[$0]++') || true
  if [ -n "$found" ]; then
    sed -e '1!s/^/ /' <<<"$found"
  else
    echo "The authors of $name"
  fi
}

# A licence file without the full texts of the licences that Debian keeps in
# /usr/share/common-licenses (a pointer stands in their place): notices, appendices and the other
# licences a file may hold stay.
trimmed() {
  awk '
    skip == "eof" { next }
    skip == "terms" { if (/END OF TERMS AND CONDITIONS/) skip = ""; next }
    /^[[:space:]]*Apache License[[:space:]]*$/ {
      print "[The Apache License, Version 2.0: /usr/share/common-licenses/Apache-2.0]"; skip = "terms"; next
    }
    /^[[:space:]]*GNU GENERAL PUBLIC LICENSE[[:space:]]*$/ {
      print "[The GNU General Public License, version 3: /usr/share/common-licenses/GPL-3]"; skip = "eof"; next
    }
    /^[[:space:]]*Mozilla Public License,? [Vv]ersion 2\.0[[:space:]]*$/ {
      print "[The Mozilla Public License, version 2.0: /usr/share/common-licenses/MPL-2.0]"; skip = "eof"; next
    }
    { print }
  ' "$1"
}

paragraph() {  # paragraph NAME VERSION DIR WHAT
  local name=$1 version=$2 dir=$3 what=$4 files=() f first=1
  mapfile -t files < <(find "$dir" -maxdepth 1 -type f -regextype posix-extended \
    -iregex '.*/(licen[cs]e|copying|patents|notice)(\.(txt|md))?' | LC_ALL=C sort)
  if [ ${#files[@]} -eq 0 ]; then
    echo "core-licences.sh: $name $version has no licence file in $dir" >&2
    exit 1
  fi
  echo "Files: sing-box/$name/*"
  echo "Copyright: $(holders "$name" "${files[@]}")"
  echo "License: $(short_name "${files[0]}")"
  for f in "${files[@]}"; do
    [ "$first" ] || echo " ."
    first=
    trimmed "$f" | body
  done
  echo "Comment: $what $name $version, compiled into the proxy core."
  echo
}

info=$(go version -m "$exe")
go_version=$(head -n1 <<<"$info" | sed 's/^[^:]*: //')
goroot=$(go env GOROOT)
paragraph go "$go_version" "$goroot" "Go's standard library and runtime of"

while read -r kind path version _; do
  [ "$kind" = dep ] || continue
  dir=$modcache/$(escape "$path")@$(escape "$version")
  if [ ! -d "$dir" ]; then
    dir=$(go mod download -json "$path@$version" | sed -n 's/^\t"Dir": "\(.*\)",$/\1/p')
  fi
  paragraph "$path" "$version" "$dir" "The Go module"
done <<<"$info"
