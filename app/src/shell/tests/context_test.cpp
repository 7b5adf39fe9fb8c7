/*
 * Exercises the configuration built into the program and the permission rules that come with it.
 * generate_context() takes no arguments, so the tests build a fresh context whenever they need one
 * and share no state. They compare its fields with fixed values, then ask its grants and opener
 * scope about single calls and addresses. The last test goes one level lower and hands
 * context_from_texts its two JSON texts directly, which lets it break one text at a time and see
 * the parser throw.
 */
#include "shell/context.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "shell/bridge.h"
#include "shell/page_plugins.h"

namespace brindlemar_lib::shell {
namespace {

TEST(Context, CompiledInConfiguration) {
  const AppContext ctx = generate_context();
  EXPECT_EQ(ctx.product_name, "BRINDLEMAR");
  EXPECT_EQ(ctx.version, "3.0.5");
  EXPECT_EQ(ctx.identifier, "com.brindlemar.app");
  EXPECT_EQ(ctx.package_name, "brindlemar");
  // The window count is asserted, not just expected, because vector sizes are the rule here: a
  // second window added to the configuration has to be reflected in this test.
  ASSERT_EQ(ctx.windows.size(), 1u);
  const WindowConfig* main = ctx.window("main");
  // Stops the test before the pointer is dereferenced; window() is looked up by label and may
  // yield null.
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(main->width, 1240);
  EXPECT_EQ(main->height, 820);
  EXPECT_EQ(main->min_width, 420);
  EXPECT_EQ(main->min_height, 640);
  EXPECT_EQ(ctx.deep_link_schemes, std::vector<std::string>{"brindlemar"});
  // Ends the test here on an empty list, since the next two lines index element 0.
  ASSERT_EQ(ctx.updater.endpoints.size(), 1u);
  EXPECT_TRUE(ctx.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(ctx.updater.endpoints[0].ends_with("/updates/latest.json"));
  EXPECT_EQ(ctx.updater.pubkey.size(), 152u);
  EXPECT_EQ(ctx.updater.windows_install_mode, "passive");
  EXPECT_EQ(ctx.external_bins,
            (std::vector<std::string>{"bin/xray", "bin/sing-box", "bin/korvantide-client"}));
}

TEST(Context, GrantsOfTheMainWindow) {
  const AppContext ctx = generate_context();
  struct Case {
    const char* key;
    bool allowed;
  };
  // Each key is matched whole. "plugin:vpn|write_widget" is granted while the same key with a
  // trailing space, the last row, is refused, so nothing is trimmed before the lookup. Granting
  // one command of a plugin grants no other: show passes and hide does not.
  const Case cases[] = {
      {"plugin:vpn|write_widget", true},
      {"plugin:vpn|start_vpn", false},
      {"plugin:vpn|apply_on_demand", false},
      {"plugin:notification|notify", false},
      {"plugin:app|version", true},
      {"plugin:event|listen", true},
      {"plugin:event|unlisten", true},
      {"plugin:window|toggle_maximize", true},
      {"plugin:window|set_title", false},
      // A deep link that needs the user brings the window forward.
      {"plugin:window|show", true},
      {"plugin:window|set_focus", true},
      {"plugin:window|hide", false},
      {"plugin:deep-link|get_current", true},
      {"plugin:deep-link|register", false},
      {"plugin:clipboard-manager|read_text", true},
      {"plugin:clipboard-manager|write_text", true},
      {"plugin:clipboard-manager|read_image", false},
      {"plugin:opener|open_url", true},
      {"plugin:updater|download_and_install", true},
      {"plugin:autostart|enable", true},
      {"plugin:process|restart", true},
      {"plugin:barcode-scanner|scan", false},
      {"plugin:vpn|write_widget ", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ctx.grants.allows(c.key, "main", true), c.allowed) << c.key;
  }
  // Pages from the network and other windows get nothing.
  EXPECT_FALSE(ctx.grants.allows("plugin:app|version", "main", false));
  // The key and the page flag are the ones that succeed for "main" above; only the window label
  // differs, so the label alone causes the refusal.
  EXPECT_FALSE(ctx.grants.allows("plugin:app|version", "other", true));
}

TEST(Context, OpenerScopeAndAppOrigin) {
  const AppContext ctx = generate_context();
  for (const char* url :
       {"https://pay.example/x?y=1", "http://a", "mailto:a@b", "tel:+123", "HTTPS://A/"}) {
    EXPECT_TRUE(ctx.opener_scope.allows(url)) << url;
  }
  for (const char* url :
       {"file:///etc/passwd", "javascript:alert(1)", "brindlemar://add/x", "https", ""}) {
    EXPECT_FALSE(ctx.opener_scope.allows(url)) << url;
  }
  for (const char* url : {"brindlemar-app://localhost/index.html", "brindlemar-app://localhost",
                          "brindlemar-app://localhost/#/x"}) {
    EXPECT_TRUE(is_app_url(url)) << url;
  }
  for (const char* url : {"brindlemar-app://localhost.evil/", "brindlemar-app://localhost:80/",
                          "http://127.0.0.1:1420/", "about:blank", ""}) {
    EXPECT_FALSE(is_app_url(url)) << url;
  }
  EXPECT_EQ(
      scheme_urls({"brindlemar://add/x", "file:///tmp/a", "BRINDLEMAR://toggle", "brindlemarx://a"},
                  {"brindlemar"}),
      (std::vector<std::string>{"brindlemar://add/x", "BRINDLEMAR://toggle"}));
}

TEST(Context, AConstantThatDoesNotParseFailsTheBuild) {
  const std::string cap =
      R"({"windows":["main"],"origin":"app","grants":{},"scopes":{"opener":{"allow":[],"deny":[]}}})";
  // Small but complete: it parses as it stands, so each failure below comes from the one thing
  // changed.
  const std::string app_ok =
      R"({"productName":"B","version":"3.0.5","identifier":"i","package":{"name":"b"},
    "build":{"devUrl":"http://localhost:1420"},"app":{"windows":[]},"bundle":{"icon":[],"externalBin":[]},
    "plugins":{"deep-link":{"schemes":[]},"updater":{"endpoints":[],"pubkey":"k","windows":{"installMode":"passive"}}}})";
  EXPECT_NO_THROW(context_from_texts(app_ok, cap));
  std::string bad_version = app_ok;
  // Turns "3.0.5" into "3.0", leaving well-formed JSON whose version has two parts instead of
  // three.
  bad_version.replace(bad_version.find("3.0.5"), 5, "3.0");
  EXPECT_THROW(context_from_texts(bad_version, cap), std::runtime_error);
  EXPECT_THROW(context_from_texts(app_ok, "{"), std::runtime_error);
}

}  // namespace
}  // namespace brindlemar_lib::shell
