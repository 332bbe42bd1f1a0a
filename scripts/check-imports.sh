#!/bin/sh
# check-imports.sh EXE...: lists the DLLs each Windows executable imports and fails when one is
# not part of Windows itself (a runtime or library DLL would have to be shipped beside it).
set -eu
status=0
for exe in "$@"; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  echo "$(basename "$exe"): $(echo $dlls)"
  for dll in $dlls; do
    case $dll in
      kernel32.dll|user32.dll|gdi32.dll|advapi32.dll|shell32.dll|ole32.dll|oleaut32.dll|shlwapi.dll|\
      ws2_32.dll|winhttp.dll|crypt32.dll|bcrypt.dll|secur32.dll|iphlpapi.dll|msvcrt.dll|\
      dwmapi.dll|shcore.dll|ntdll.dll|userenv.dll|version.dll) ;;
      *) echo "  $dll is not a system DLL"; status=1 ;;
    esac
  done
done
exit $status
