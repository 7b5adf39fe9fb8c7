#define G_SETTINGS_ENABLE_BACKEND
#include "proxy/gsettings_proxy.h"

#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <array>
#include <atomic>
#include <charconv>
#include <functional>
#include <future>
#include <optional>

namespace brindlemar_lib::proxy::gsettings {

namespace {

constexpr const char* kLocalHost = "127.0.0.1";

template <typename T>
struct GObjectDeleter {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using GRef = std::unique_ptr<T, GObjectDeleter<T>>;

struct GFreeDeleter {
  void operator()(char* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFreeDeleter>;

// The three kinds we set; ftp is read only to tell whether the user configured more than ours.
struct Kind {
  const char* child;
  bool socks;
};
constexpr std::array<Kind, 3> kKinds{{{"socks", true}, {"http", false}, {"https", false}}};

std::optional<int> parse_port(std::string_view text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > 65535) {
    return std::nullopt;
  }
  return value;
}

std::string host_of(GSettings* settings) {
  GText host(g_settings_get_string(settings, "host"));
  return host ? std::string(host.get()) : std::string();
}

}  // namespace

struct Backend::Impl {
  GRef<GSettingsBackend> backend;
  // The context the back end's file monitors were attached to. The keyfile back end reloads its
  // file from there and swaps its key file without a lock, so every read and write of ours runs
  // there too: a write from another thread between its read and its swap was lost.
  GMainContext* context = g_main_context_ref_thread_default();

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() { g_main_context_unref(context); }

  // Runs `work` on the back end's context: at once when this thread can own it (no loop runs
  // there, or this is the loop's thread), else handed to the loop and waited for.
  void serialized(const std::function<void()>& work) const {
    if (g_main_context_acquire(context)) {
      work();
      g_main_context_release(context);
      return;
    }
    // The job crosses to the loop's thread through GLib's queue, whose lock the race checker
    // cannot see; the release and acquire on `work` say that it was whole before it crossed.
    struct Job {
      std::atomic<const std::function<void()>*> work;
      std::promise<void> done;
    } job;
    auto finished = job.done.get_future();
    job.work.store(&work, std::memory_order_release);
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* j = static_cast<Job*>(data);
          (*j->work.load(std::memory_order_acquire))();
          j->done.set_value();
          return G_SOURCE_REMOVE;
        },
        &job, nullptr);
    finished.wait();
  }

  GRef<GSettings> open(const std::string& schema) const {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return nullptr;
    GSettingsSchema* found = g_settings_schema_source_lookup(source, schema.c_str(), TRUE);
    if (!found) return nullptr;
    GRef<GSettings> settings(G_SETTINGS(g_object_new(G_TYPE_SETTINGS, "settings-schema", found,
                                                     "backend", backend.get(), nullptr)));
    g_settings_schema_unref(found);
    return settings;
  }
};

Backend::Backend(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Backend::~Backend() = default;

std::shared_ptr<Backend> Backend::system_default() {
  auto impl = std::make_unique<Impl>();
  impl->backend.reset(G_SETTINGS_BACKEND(g_object_ref(g_settings_backend_get_default())));
  return std::make_shared<Backend>(std::move(impl));
}

std::shared_ptr<Backend> Backend::keyfile(const std::filesystem::path& file) {
  auto impl = std::make_unique<Impl>();
  impl->backend.reset(g_keyfile_settings_backend_new(file.c_str(), "/", nullptr));
  return std::make_shared<Backend>(std::move(impl));
}

std::shared_ptr<Backend> Backend::keyfile(const std::filesystem::path& file,
                                          const std::filesystem::path& defaults_dir) {
  // The folder is a construct property of the back end's type, which GIO does not name.
  GRef<GSettingsBackend> plain(g_keyfile_settings_backend_new(file.c_str(), "/", nullptr));
  auto impl = std::make_unique<Impl>();
  impl->backend.reset(G_SETTINGS_BACKEND(
      g_object_new(G_OBJECT_TYPE(plain.get()), "filename", file.c_str(), "root-path", "/",
                   "defaults-dir", defaults_dir.c_str(), nullptr)));
  return std::make_shared<Backend>(std::move(impl));
}

std::shared_ptr<Backend> Backend::memory() {
  auto impl = std::make_unique<Impl>();
  impl->backend.reset(g_memory_settings_backend_new());
  return std::make_shared<Backend>(std::move(impl));
}

namespace {

bool keeps_settings_here(const Backend::Impl& impl) {
  const std::string_view type = G_OBJECT_TYPE_NAME(impl.backend.get());
  if (type == "GMemorySettingsBackend" || type == "GNullSettingsBackend") return false;
  return impl.open(std::string(kSchema)) != nullptr;
}

std::expected<void, std::string> set_here(const Backend::Impl& impl, int socks, int http) {
  if (!keeps_settings_here(impl)) return std::unexpected(std::string(kNoProxySettings));
  auto root = impl.open(std::string(kSchema));
  // Delayed, and the children taken after the delay so that they share it: every key lands in
  // one write on apply, or none when one is locked down.
  g_settings_delay(root.get());
  std::array<GRef<GSettings>, 3> children;
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    children[i].reset(g_settings_get_child(root.get(), kKinds[i].child));
  }
  // Delayed writes are taken whatever the locks say, and the apply drops them all without a word:
  // a locked key is found here, before anything is written.
  bool written = g_settings_is_writable(root.get(), "mode");
  for (const auto& child : children) {
    written = written && g_settings_is_writable(child.get(), "host") &&
              g_settings_is_writable(child.get(), "port");
  }
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    written = written && g_settings_set_string(children[i].get(), "host", kLocalHost) &&
              g_settings_set_int(children[i].get(), "port", kKinds[i].socks ? socks : http);
  }
  written = written && g_settings_set_string(root.get(), "mode", "manual");
  if (!written) {
    g_settings_revert(root.get());
    return std::unexpected(std::string("the desktop's proxy settings are locked"));
  }
  g_settings_apply(root.get());
  g_settings_sync();
  return {};
}

void turn_off_here(const Backend::Impl& impl, std::optional<int> socks, std::optional<int> http) {
  if (!keeps_settings_here(impl)) return;
  auto root = impl.open(std::string(kSchema));
  GText mode(g_settings_get_string(root.get(), "mode"));
  if (!mode || std::string_view(mode.get()) != "manual") return;

  std::array<GRef<GSettings>, 3> children;
  std::array<bool, 3> ours{};
  bool any_ours = false;
  bool others = false;  // a configured proxy that is not ours
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    children[i].reset(g_settings_get_child(root.get(), kKinds[i].child));
    const auto port = kKinds[i].socks ? socks : http;
    const std::string host = host_of(children[i].get());
    ours[i] = port && host == kLocalHost && g_settings_get_int(children[i].get(), "port") == *port;
    any_ours = any_ours || ours[i];
    others = others || (!ours[i] && !host.empty());
  }
  GRef<GSettings> ftp(g_settings_get_child(root.get(), "ftp"));
  others = others || !host_of(ftp.get()).empty();
  if (!any_ours) return;

  if (!others) {
    // Only the switch, like the per-service state elsewhere: the hosts stay as they are.
    g_settings_set_string(root.get(), "mode", "none");
  } else {
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
      if (!ours[i]) continue;
      g_settings_reset(children[i].get(), "host");
      g_settings_reset(children[i].get(), "port");
    }
  }
  g_settings_sync();
}

}  // namespace

bool keeps_settings(const Backend& backend) {
  bool keeps = false;
  backend.impl().serialized([&] { keeps = keeps_settings_here(backend.impl()); });
  return keeps;
}

std::expected<void, std::string> set(const Backend& backend, std::string_view socks_port,
                                     std::string_view http_port) {
  const auto socks = parse_port(socks_port);
  const auto http = parse_port(http_port);
  std::expected<void, std::string> result;
  backend.impl().serialized([&] {
    if (!keeps_settings_here(backend.impl())) {
      result = std::unexpected(std::string(kNoProxySettings));
    } else if (!socks || !http) {
      result = std::unexpected("invalid proxy port '" +
                               std::string(socks ? http_port : socks_port) + "'");
    } else {
      result = set_here(backend.impl(), *socks, *http);
    }
  });
  return result;
}

void turn_off_ours(const Backend& backend, std::string_view socks_port,
                   std::string_view http_port) {
  const auto socks = parse_port(socks_port);
  const auto http = parse_port(http_port);
  backend.impl().serialized([&] { turn_off_here(backend.impl(), socks, http); });
}

}  // namespace brindlemar_lib::proxy::gsettings
