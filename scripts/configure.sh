# Sourced by build.sh, build-win.sh, sanitize.sh and release.sh: tv_configure DIR OS [CMAKE ARGS...]
# configures DIR once (Ninja, warnings as errors, the caller's arguments after those) and points
# it at the proxy core that build-core.sh builds for OS, again whenever that core changes. Without
# Go the build goes on without a core, as a distributor's build without one does.
tv_configure() {
  local dir=$1 os=$2 core status=0
  shift 2
  local core_args=()
  core=$(bash scripts/build-core.sh "$os") || status=$?
  if [ "$status" -eq 0 ]; then
    if [ "$os" = windows ]; then
      core_args=(-DTARVELIN_SINGBOX_GZ="$core/sing-box.exe.gz" -DTARVELIN_WINTUN_DLL="$core/wintun.dll")
    else
      core_args=(-DTARVELIN_SINGBOX_GZ="$core/sing-box.gz")
    fi
  elif [ "$status" -ne 3 ]; then
    return "$status"
  fi
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVELIN_WERROR=ON \
      "${core_args[@]}" "$@"
  elif [ ${#core_args[@]} -gt 0 ] &&
       ! grep -qxF "TARVELIN_SINGBOX_GZ:FILEPATH=${core_args[0]#-DTARVELIN_SINGBOX_GZ=}" "$dir/CMakeCache.txt"; then
    cmake -S . -B "$dir" "${core_args[@]}"
  fi
}
