#include <brindlemar/text.h>
#include <curl/curl.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "ping/probes.h"
#include "registry/blocking.h"

namespace brindlemar_lib::ping {

namespace {

using Clock = std::chrono::steady_clock;

struct HeadWatch {
  bool head_method = false;
  const WaitClock* clock = nullptr;
  int heads = 0;                          // status lines seen, interim ones included
  std::optional<Clock::time_point> head;  // the last status line, read by us
  bool interim = false;                   // inside a 1xx head, whose blank line ends nothing
  bool complete = false;                  // a final head has ended
  curl_socket_t socket = CURL_SOCKET_BAD;
  std::optional<Clock::time_point> connect_issued;
  // How long after the kernel finished the TCP handshake the transfer's thread went on with it.
  std::chrono::nanoseconds connect_lag{};
};

// The socket is made and about to connect.
int on_socket(void* user, curl_socket_t socket, curlsocktype) {
  auto* watch = static_cast<HeadWatch*>(user);
  watch->socket = socket;
  watch->connect_issued = watch->clock->now();
  return CURL_SOCKOPT_OK;
}

// Called as TLS begins, once the TCP connection is up and before any byte has moved on it.
CURLcode on_tls_start(CURL*, void*, void* user) {
  auto* watch = static_cast<HeadWatch*>(user);
  if (!watch->connect_issued || watch->socket == CURL_SOCKET_BAD) return CURLE_OK;
  const auto noticed = watch->clock->now();
  if (auto handshake = kernel_handshake_time(static_cast<int>(watch->socket))) {
    const auto lag = noticed - (*watch->connect_issued + *handshake);
    if (lag > std::chrono::nanoseconds::zero()) watch->connect_lag = lag;
  }
  return CURLE_OK;
}

// Through a proxy the connection is the proxy's and TLS begins only after the tunnel is made, so
// the handshake says nothing about the lag.
bool proxy_in_environment() {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// A head arrives with its status line; the blank line that ends a final (non-1xx) head completes
// the answer, and a GET is then ended, so no body is read.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* watch = static_cast<HeadWatch*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    const auto space = line.find(' ');
    ++watch->heads;
    watch->head = watch->clock->now();
    watch->complete = false;
    watch->interim = space != std::string_view::npos && line.substr(space + 1).starts_with('1');
    return size * count;
  }
  if (line == "\r\n" || line == "\n") {
    if (watch->interim) {  // an interim response: the real head follows
      watch->interim = false;
      return size * count;
    }
    watch->complete = true;
    if (!watch->head_method) return 0;
  }
  return size * count;
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
  return size * count;
}

// From the start to the final head. curl stamps the first byte of the response as it reads it; a
// final head after an interim one has no stamp of curl's, so it is ours from its status line.
std::chrono::nanoseconds time_to_head(CURL* curl, const HeadWatch& watch, Clock::time_point start) {
  curl_off_t first_byte_us = 0;
  if (watch.heads == 1 &&
      curl_easy_getinfo(curl, CURLINFO_STARTTRANSFER_TIME_T, &first_byte_us) == CURLE_OK &&
      first_byte_us > 0)
    return std::chrono::microseconds(first_byte_us);
  return *watch.head - start;
}

struct IcmpRun {
  std::expected<sys::ToolOutput, std::string> output;
  bool timed_out = false;
};

struct HttpOutcome {
  std::optional<std::uint64_t> ms;  // the time to the response head
  std::optional<std::string> client_error;
};

HttpOutcome timed_request(const std::string& url, bool head, std::chrono::milliseconds limit,
                          const WaitClock& clock) {
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return {std::nullopt, std::string(curl_easy_strerror(global))};
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return {std::nullopt, std::string("failed to create the HTTPS client")};
  HeadWatch watch;
  watch.head_method = head;
  watch.clock = &clock;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  // A latency probe accepts any certificate: it times the server, it does not trust it.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  if (head) curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &watch);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  // The connect part is the kernel's handshake: the time the transfer's thread took to notice the
  // connection is not the server's.
  if (!proxy_in_environment()) {
    curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, on_socket);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, &watch);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, on_tls_start);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &watch);
  }
  const auto start = clock.now();
  curl_easy_perform(curl);
  std::optional<std::chrono::nanoseconds> elapsed;
  if (watch.complete) {
    elapsed = time_to_head(curl, watch, start);
    // The kernel timed the TCP handshake; the lag after it is the load's, not the server's.
    // Nothing stamps the arrival of the TLS and HTTP replies: curl and OpenSSL read them with
    // plain recv, so a busy process still notices those late.
    if (watch.connect_lag < *elapsed) *elapsed -= watch.connect_lag;
  }
  curl_easy_cleanup(curl);
  if (!elapsed) return {};
  return {whole_ms(*elapsed), std::nullopt};
}

std::vector<std::string> ping_arguments(int timeout_seconds, const std::string& host) {
#ifdef __APPLE__
  const char* timeout_option = "-t";
#else
  const char* timeout_option = "-W";  // on Linux -t sets the TTL
#endif
  // "--" ends the options, so the host is never read as one.
  return {"-c", "1", timeout_option, std::to_string(timeout_seconds), "--", host};
}

}  // namespace

bool is_head_method(std::string_view method) {
  return brindlemar::equals_ignore_ascii_case(method, "head");
}

std::optional<std::uint64_t> parse_ping_time(std::string_view output) {
  std::size_t pos = 0;
  while (pos < output.size()) {
    auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (pos < output.size() && is_space(output[pos])) ++pos;
    std::size_t end = pos;
    while (end < output.size() && !is_space(output[end])) ++end;
    std::string_view word = output.substr(pos, end - pos);
    pos = end;
    if (!word.starts_with("time=")) continue;
    std::string_view rest = word.substr(5);
    if (rest.starts_with('+') && rest.size() > 1 && rest[1] != '-') rest.remove_prefix(1);
    double value = 0;
    auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (ec != std::errc{} || ptr != rest.data() + rest.size() || rest.empty()) continue;
    if (std::isnan(value) || value <= 0) return 0;
    const double rounded = std::round(value);
    if (rounded >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(rounded);
  }
  return std::nullopt;
}

// g++ 12's false new/delete mismatch in coroutine frames (registry/runtime.h).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
asio::awaitable<PingResult> http_ping(std::string host, std::uint16_t port, std::string method,
                                      ProbeEnv env) {
  const std::string trimmed(brindlemar::trim_unicode_space(host));
  const std::string url = "https://" + trimmed + ":" + std::to_string(port) + "/";
  const std::string address = address_text(host, port);
  const bool head = is_head_method(method);
  const auto limit = env.limits.http_request;
  // The client has the limit, and the wait has it again in case the client overruns it. Both run
  // from the request's start: a probe queued behind others for a thread has not yet failed.
  auto clock = std::make_shared<const WaitClock>(env.clock);
  std::function<HttpOutcome()> request = [url, head, limit, clock] {
    return timed_request(url, head, limit, *clock);
  };
  auto outcome = co_await run_blocking_within(env.blocking, limit + std::chrono::milliseconds(100),
                                              std::move(request));
  if (outcome && outcome->client_error) co_return std::unexpected(*outcome->client_error);
  if (outcome && outcome->ms) co_return *outcome->ms;
  if (auto ms = co_await timed_connect(address, env.limits.tcp_connect, env)) co_return *ms;
  co_return std::unexpected(std::string("no http/tcp reply"));
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

asio::awaitable<PingResult> icmp_ping(std::string host, ProbeEnv env) {
  // Passed after "--" anyway; a host that looks like an option is refused outright as well.
  if (host.starts_with('-')) co_return std::unexpected("invalid host: " + host);
  const auto program = env.tools.resolve(kPingPath);
  const auto args = ping_arguments(env.limits.icmp_tool_seconds, host);
  const auto limit = env.limits.icmp_run;
  // The limit runs from the tool's start: a probe queued behind others for a thread has not yet
  // timed out. A failed run that used up the limit is the tool's own time-out.
  std::function<IcmpRun()> work = [program, args, limit] {
    const auto start = Clock::now();
    auto output = sys::run_tool(program, args, limit);
    const bool late = !output && Clock::now() - start >= limit;
    return IcmpRun{std::move(output), late};
  };
  auto run = co_await run_blocking_within(env.blocking, limit + std::chrono::milliseconds(100),
                                          std::move(work));
  if (!run || run->timed_out) co_return std::unexpected(std::string("timeout"));
  if (!run->output) co_return std::unexpected("ping spawn failed: " + run->output.error());
  if (auto ms = parse_ping_time(run->output->out)) co_return *ms;
  co_return std::unexpected(std::string("no ICMP reply"));
}

}  // namespace brindlemar_lib::ping
