// The root script's line, byte for byte, for fixed inputs: the line recorded from the program
// before its script moved into a shell file of its own. A change to the shell file or to how the
// build joins it shows here as a changed line.

#include <gtest/gtest.h>

#include <string>

#include "tun/tun.h"

namespace brindlemar_lib::tun {
namespace {

// One set of script inputs with the exact text they must give. The script's body is the same in
// both rows and only the filled-in values differ, so a deliberate change to the shell file has to
// be made in both expected lines.
struct RecordedLine {
  const char* name;
  // Strings land in the script inside single quotes, with each inner quote written as '\'':
  // root_dir "/run/x'y" becomes rd='/run/x'\''y'. The second row's config_sha256 holds shell
  // commands, yet stays one quoted word in the digest comparison. Numbers go in bare: generation 7
  // gives gen=7 and also names the pid file brindlemar_tun_7.pid, config_size 4096 gives len=4096,
  // and check_owner becomes owner=1 or owner=0. The largest generation, 18446744073709551615, is
  // 2^64 - 1, so a signed or narrower conversion would show up as a different number.
  RootScript params;
  // The script's order matters. Engine and configuration are first copied into a fresh folder
  // under rd, and the digests are taken of those copies, so later changes to the originals have no
  // effect. The umask is 077 until the engine has started, then 022 so that the user can read the
  // pid file. The loop looks every 0.5 s and ends once the lock no longer holds gen, the engine is
  // gone or the input pipe's watcher has ended. TERM is followed by at most eight pauses of 0.3 s,
  // about 2.4 s, before KILL. The pid file is removed only if it still names this engine.
  const char* line;
};

// One ordinary launch, and one whose every value needs quoting (spaces, quotes, a dollar sign,
// a backslash, a new line) with the ownership check off and the largest generation.
const RecordedLine kRecordedLines[] = {
    {"ordinary",
     {.singbox = "/usr/local/bin/sing-box",
      .singbox_sha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
      .check_owner = true,
      .config = "/home/user/.local/share/com.brindlemar.app/singbox-tun.json",
      .config_sha256 = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210",
      .root_dir = "/run/brindlemar-1000",
      .lock_file = "/home/user/.local/share/com.brindlemar.app/tun.lock",
      .generation = 7,
      .config_size = 4096},
     R"sh(umask 077; bin='/usr/local/bin/sing-box'; cfg='/home/user/.local/share/com.brindlemar.app/singbox-tun.json'; rd='/run/brindlemar-1000'; lock='/home/user/.local/share/com.brindlemar.app/tun.lock'; gen=7; owner=1; pidf="$rd/brindlemar_tun_7.pid"; log="$rd/brindlemar_sb.log"; sum() { if command -v sha256sum >/dev/null 2>&1; then sha256sum <"$1"; else shasum -a 256 <"$1"; fi | cut -d ' ' -f 1; }; safe() { p=$1; while :; do [ -n "$(find "$p" -prune -user 0 \( -type f -o -type d \) \( \( ! -perm -020 ! -perm -002 \) -o \( -type d -perm -1000 \) \) -print)" ] || return 1; [ "$p" = / ] && return 0; p=$(dirname -- "$p"); done; }; plain() { [ -f "$1" ] && [ ! -L "$1" ]; }; lk() { plain "$lock" && head -c 64 -- "$lock" 2>/dev/null; }; [ -e "$rd" ] || [ -L "$rd" ] || mkdir -m 0755 -- "$rd" 2>/dev/null; { [ -d "$rd" ] && [ ! -L "$rd" ] && [ -O "$rd" ]; } || exit 0; chmod 0755 -- "$rd"; rm -f -- "$log" "$pidf"; if [ "$owner" = 1 ] && ! safe "$bin"; then echo 'engine refused: not root-owned' >"$log"; exit 0; fi; len=4096; doc() { if [ -p /dev/stdin ]; then head -c "$len" >"$1"; else { plain "$cfg" && head -c "$len" -- "$cfg" >"$1"; } & r=$!; { sleep 5; kill -KILL "$r"; } >/dev/null 2>&1 & k=$!; wait "$r"; rc=$?; kill "$k" 2>/dev/null; return "$rc"; fi; }; d=$(mktemp -d "$rd/run.XXXXXX") || exit 0; if ! { plain "$bin" && cp -- "$bin" "$d/sing-box" && doc "$d/config.json" && [ "$(sum "$d/sing-box")" = '0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef' ] && [ "$(sum "$d/config.json")" = 'fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210' ]; }; then echo 'engine refused: changed after the check' >"$log"; rm -rf -- "$d"; exit 0; fi; chmod 0700 -- "$d/sing-box"; "$d/sing-box" run -c "$d/config.json" >"$log" 2>&1 </dev/null & pid=$!; life=; if [ -p /dev/stdin ]; then exec 3<&0; { read -r _ <&3; kill -TERM "$pid" 2>/dev/null; } & life=$!; exec 3<&-; fi; umask 022; printf '%s\n' "$pid" >"$pidf"; while [ "$(lk)" = "$gen" ] && kill -0 "$pid" 2>/dev/null && { [ -z "$life" ] || kill -0 "$life" 2>/dev/null; }; do sleep 0.5; done; kill -TERM "$pid" 2>/dev/null; i=0; while [ "$i" -lt 8 ] && kill -0 "$pid" 2>/dev/null; do sleep 0.3; i=$((i+1)); done; kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf -- "$d"; [ -z "$life" ] || kill "$life" 2>/dev/null; if [ "$(head -c 32 -- "$pidf" 2>/dev/null)" = "$pid" ]; then rm -f -- "$pidf"; fi)sh"},
    {"quoted",
     {.singbox = "/opt/it's here/sing-box $HOME",
      .singbox_sha256 = "",
      .check_owner = false,
      .config = "/tmp/a b/\"c\"\\d\ne.json",
      .config_sha256 = "'; rm -rf / #",
      .root_dir = "/run/x'y",
      .lock_file = "",
      .generation = 18446744073709551615u,
      .config_size = 0},
     R"sh(umask 077; bin='/opt/it'\''s here/sing-box $HOME'; cfg='/tmp/a b/"c"\d
e.json'; rd='/run/x'\''y'; lock=''; gen=18446744073709551615; owner=0; pidf="$rd/brindlemar_tun_18446744073709551615.pid"; log="$rd/brindlemar_sb.log"; sum() { if command -v sha256sum >/dev/null 2>&1; then sha256sum <"$1"; else shasum -a 256 <"$1"; fi | cut -d ' ' -f 1; }; safe() { p=$1; while :; do [ -n "$(find "$p" -prune -user 0 \( -type f -o -type d \) \( \( ! -perm -020 ! -perm -002 \) -o \( -type d -perm -1000 \) \) -print)" ] || return 1; [ "$p" = / ] && return 0; p=$(dirname -- "$p"); done; }; plain() { [ -f "$1" ] && [ ! -L "$1" ]; }; lk() { plain "$lock" && head -c 64 -- "$lock" 2>/dev/null; }; [ -e "$rd" ] || [ -L "$rd" ] || mkdir -m 0755 -- "$rd" 2>/dev/null; { [ -d "$rd" ] && [ ! -L "$rd" ] && [ -O "$rd" ]; } || exit 0; chmod 0755 -- "$rd"; rm -f -- "$log" "$pidf"; if [ "$owner" = 1 ] && ! safe "$bin"; then echo 'engine refused: not root-owned' >"$log"; exit 0; fi; len=0; doc() { if [ -p /dev/stdin ]; then head -c "$len" >"$1"; else { plain "$cfg" && head -c "$len" -- "$cfg" >"$1"; } & r=$!; { sleep 5; kill -KILL "$r"; } >/dev/null 2>&1 & k=$!; wait "$r"; rc=$?; kill "$k" 2>/dev/null; return "$rc"; fi; }; d=$(mktemp -d "$rd/run.XXXXXX") || exit 0; if ! { plain "$bin" && cp -- "$bin" "$d/sing-box" && doc "$d/config.json" && [ "$(sum "$d/sing-box")" = '' ] && [ "$(sum "$d/config.json")" = ''\''; rm -rf / #' ]; }; then echo 'engine refused: changed after the check' >"$log"; rm -rf -- "$d"; exit 0; fi; chmod 0700 -- "$d/sing-box"; "$d/sing-box" run -c "$d/config.json" >"$log" 2>&1 </dev/null & pid=$!; life=; if [ -p /dev/stdin ]; then exec 3<&0; { read -r _ <&3; kill -TERM "$pid" 2>/dev/null; } & life=$!; exec 3<&-; fi; umask 022; printf '%s\n' "$pid" >"$pidf"; while [ "$(lk)" = "$gen" ] && kill -0 "$pid" 2>/dev/null && { [ -z "$life" ] || kill -0 "$life" 2>/dev/null; }; do sleep 0.5; done; kill -TERM "$pid" 2>/dev/null; i=0; while [ "$i" -lt 8 ] && kill -0 "$pid" 2>/dev/null; do sleep 0.3; i=$((i+1)); done; kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf -- "$d"; [ -z "$life" ] || kill "$life" 2>/dev/null; if [ "$(head -c 32 -- "$pidf" 2>/dev/null)" = "$pid" ]; then rm -f -- "$pidf"; fi)sh"},
};

// Only text is compared and no shell runs, so the rows can use paths that don't exist, an empty
// digest and an empty lock name. A pass says the line is unchanged, not that it works.
TEST(RootScript, LineIsTheRecordedOne) {
  for (const RecordedLine& c : kRecordedLines) {
    SCOPED_TRACE(c.name);
    // The builder's result is compared by content with a raw string literal, in which quotes and
    // backslashes stand just as the shell gets them. The second row's line break is real too, as
    // it comes from the new line inside its config path.
    EXPECT_EQ(build_root_script(c.params), c.line);
  }
}

}  // namespace
}  // namespace brindlemar_lib::tun
