# Sourced by the scripts that run 32-bit programs under qemu-i386.
# userns_exec <command...>: runs the command as root of a new user and mount
# namespace whose ids 0-65535 are the same ids outside (so files keep their
# owners and dpkg can hand them to system users). The namespace's own
# binfmt_misc is where the emulator is registered: nothing is registered on
# the machine itself. The process namespace stays the host's, so every run
# on one Wine prefix finds that prefix's one wine server.
userns_exec() {
  local go pid me tries=0
  go=$(mktemp -u "${TMPDIR:-/tmp}/qv-userns.XXXXXX")
  mkfifo "$go" || return 125
  unshare --user --mount --propagation private -- /bin/sh -c 'read _ <"$0"; rm -f "$0"; exec "$@"' "$go" "$@" &
  pid=$!
  me=$(readlink /proc/$$/ns/user)
  # Only a process outside the namespace may map more than one id: wait
  # until unshare has made it, then write the maps from here.
  while [ "$(readlink "/proc/$pid/ns/user" 2>/dev/null)" = "$me" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 2000 ]; then kill "$pid" 2>/dev/null; rm -f "$go"; return 125; fi
    sleep 0.005
  done
  if ! { echo "0 0 65536" >"/proc/$pid/uid_map" && echo "0 0 65536" >"/proc/$pid/gid_map"; } 2>/dev/null; then
    kill "$pid" 2>/dev/null
    rm -f "$go"
    wait "$pid" 2>/dev/null
    echo "userns: could not map ids into a new user namespace" >&2
    return 125
  fi
  echo go >"$go"
  wait "$pid"
}
