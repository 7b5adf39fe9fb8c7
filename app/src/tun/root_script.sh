#!/bin/sh
# The script that runs as root for as long as the lock holds its generation. The build joins it
# into the one line the administrator prompt runs (join_script.cmake): comment lines and blank
# lines go, each line loses its indentation, and a line ends in "; " unless it ends in "{",
# "then", "else", "do", "&&", "||" or "|", which go on with a space. No comment after code.
# $BM_NAME stands for a value the program writes in (build_root_script): "$BM_NAME", quotes and
# all, becomes the value as one quoted word; $BM_NAME elsewhere the value's text (a number, a
# file name). ShellCheck so reads the values as what they are, text from outside.
#
# Root writes only into its own folder (made here, checked to be root's and not a link), runs
# private copies checked against the digests the program computed, and reads the lock only as a
# regular file. The engine's pid lives in a variable: the pid file informs the program only. The
# log is root's alone; the pid file is readable by the user, who asks about the engine.
umask 077
bin="$BM_SINGBOX"
cfg="$BM_CONFIG"
rd="$BM_ROOT_DIR"
lock="$BM_LOCK_FILE"
gen=$BM_GENERATION
owner=$BM_CHECK_OWNER
pidf="$rd/brindlemar_tun_$BM_GENERATION.pid"
log="$rd/$BM_LOG_FILE"
sum() {
  if command -v sha256sum >/dev/null 2>&1; then
    sha256sum <"$1"
  else
    shasum -a 256 <"$1"
  fi | cut -d ' ' -f 1
}
# The file and every folder up to / root's, and writable by nobody else (sticky folders aside).
safe() {
  p=$1
  while :; do
    [ -n "$(find "$p" -prune -user 0 \( -type f -o -type d \) \( \( ! -perm -020 ! -perm -002 \) -o \( -type d -perm -1000 \) \) -print)" ] || return 1
    [ "$p" = / ] && return 0
    p=$(dirname -- "$p")
  done
}
plain() { [ -f "$1" ] && [ ! -L "$1" ]; }
lk() { plain "$lock" && head -c 64 -- "$lock" 2>/dev/null; }
[ -e "$rd" ] || [ -L "$rd" ] || mkdir -m 0755 -- "$rd" 2>/dev/null
{ [ -d "$rd" ] && [ ! -L "$rd" ] && [ -O "$rd" ]; } || exit 0
chmod 0755 -- "$rd"
rm -f -- "$log" "$pidf"
if [ "$owner" = 1 ] && ! safe "$bin"; then
  echo 'engine refused: not root-owned' >"$log"
  exit 0
fi
# The document comes down the program's own pipe (the lifeline's first bytes): root never opens
# the user's path. A prompt that does not hand root the program's input leaves only the file,
# read bounded in size and in time (a FIFO put in its place holds nothing for long).
len=$BM_CONFIG_SIZE
doc() {
  if [ -p /dev/stdin ]; then
    head -c "$len" >"$1"
  else
    { plain "$cfg" && head -c "$len" -- "$cfg" >"$1"; } & r=$!
    { sleep 5; kill -KILL "$r"; } >/dev/null 2>&1 & k=$!
    wait "$r"
    rc=$?
    kill "$k" 2>/dev/null
    return "$rc"
  fi
}
d=$(mktemp -d "$rd/run.XXXXXX") || exit 0
if ! {
  plain "$bin" && cp -- "$bin" "$d/sing-box" && doc "$d/config.json" &&
  [ "$(sum "$d/sing-box")" = "$BM_SINGBOX_SHA256" ] &&
  [ "$(sum "$d/config.json")" = "$BM_CONFIG_SHA256" ]
}; then
  echo 'engine refused: changed after the check' >"$log"
  rm -rf -- "$d"
  exit 0
fi
chmod 0700 -- "$d/sing-box"
"$d/sing-box" run -c "$d/config.json" >"$log" 2>&1 </dev/null & pid=$!
# The lifeline: standard input is a pipe whose other end only the program holds. Its reader sees
# the end of it when the program ends, however it ends, and sends the engine TERM; the watch below
# then stops as after any end of the engine. (An asynchronous job's own standard input is
# /dev/null, hence the copy on descriptor 3, which the engine never gets.)
life=
if [ -p /dev/stdin ]; then
  exec 3<&0
  { read -r _ <&3; kill -TERM "$pid" 2>/dev/null; } & life=$!
  exec 3<&-
fi
umask 022
printf '%s\n' "$pid" >"$pidf"
while [ "$(lk)" = "$gen" ] && kill -0 "$pid" 2>/dev/null && { [ -z "$life" ] || kill -0 "$life" 2>/dev/null; }; do
  sleep 0.5
done
kill -TERM "$pid" 2>/dev/null
i=0
while [ "$i" -lt 8 ] && kill -0 "$pid" 2>/dev/null; do
  sleep 0.3
  i=$((i+1))
done
kill -KILL "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
rm -rf -- "$d"
[ -z "$life" ] || kill "$life" 2>/dev/null
# A later launch of the same generation (the program started again) may have written the file
# meanwhile: only the file that still names this engine goes.
if [ "$(head -c 32 -- "$pidf" 2>/dev/null)" = "$pid" ]; then
  rm -f -- "$pidf"
fi
