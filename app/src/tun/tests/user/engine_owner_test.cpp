// The ownership rule as the normal user sees it, outside any namespace: an engine installed by
// root passes, so TUN mode stays possible on a normal install; a copy of the user's own does not.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "testing/forked.h"
#include "tun/engine_trust.h"

namespace fs = std::filesystem;

namespace brindlemar_lib::tun {
namespace {

// Runs `body` in a child that has become an unprivileged user when the tests run as root; answers
// the child's text.
std::string as_normal_user(const std::function<std::string()>& body) {
  return brindlemar_lib::testing::in_forked_child([&] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
      return std::string("error: could not become an unprivileged user");
    }
    return body();
  });
}

TEST(EngineOwner, RootInstalledEnginePassesAndTheUsersOwnCopyDoesNot) {
  const std::string result = as_normal_user([] {
    if (geteuid() == 0) return std::string("error: still root");
    std::string out;
    // /bin/sh stands for an engine that the system's package manager installed.
    auto installed = check_engine("/bin/sh", std::nullopt);
    out += installed ? "installed:ok " : "installed:" + installed.error() + " ";
    char tmpl[] = "/tmp/bm-engine-owner-XXXXXX";
    if (!mkdtemp(tmpl)) return std::string("error: mkdtemp");
    const fs::path own = fs::path(tmpl) / "sing-box";
    std::error_code ec;
    fs::copy_file("/bin/sh", own, ec);
    auto copied = check_engine(own, std::nullopt);
    out += copied
               ? "own:ok"
               : (copied.error().find("chown root") != std::string::npos ? "own:refused"
                                                                         : "own:" + copied.error());
    fs::remove_all(tmpl, ec);
    return out;
  });
  EXPECT_EQ(result, "installed:ok own:refused");
}

}  // namespace
}  // namespace brindlemar_lib::tun
