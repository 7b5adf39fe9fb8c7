/*
 * Gives tests of HTTP clients real peers on this machine and a client context that fits them.
 * TestServer runs one thread that accepts a connection, parses the request, asks the test's
 * handler for the answer, records the request and sends the reply. Tinyproxy and Nghttpd instead
 * run a Child through start_listening, which tries fresh ports until holds_listener finds the
 * child's own socket. TestCa ties the TLS parts together: both TLS servers present its server
 * certificate, and test_client names its CA file. Its files live in a make_temp_dir folder, which
 * stays until the process exits normally.
 */
#pragma once

// Loopback peers for the tests of HTTP clients: a scripted HTTP/1.1 server (plain or TLS with a
// test CA made by openssl at test time), and Debian's tinyproxy and nghttpd as child processes.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "brindlemar/text.h"
#include "http/client.h"
#include "sys/read_file.h"
#include "sys/tool_runner.h"
#include "testing/loopback.h"

extern char** environ;

namespace brindlemar_lib::testing {

namespace fs = std::filesystem;

// A fresh private folder, removed when the test process ends.
inline fs::path make_temp_dir(const std::string& stem) {
  // Its destructor runs at normal process exit. A child of in_forked_child leaves through _exit,
  // which skips static destructors, so it does not delete folders its parent still uses. Removal
  // errors go to an error_code because a destructor must not throw.
  struct Registry {
    std::mutex mutex;
    std::vector<fs::path> dirs;
    ~Registry() {
      std::error_code ec;
      for (const auto& d : dirs) fs::remove_all(d, ec);
    }
  };
  static Registry registry;
  // mkdtemp overwrites the six X in place, so the string must be writable and afterwards holds the
  // real path.
  std::string pattern = (fs::temp_directory_path() / (stem + ".XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  std::lock_guard lock(registry.mutex);
  registry.dirs.emplace_back(pattern);
  return pattern;
}

// The stream is flushed and closed on return, so a child process started afterwards reads the
// whole content.
inline void write_file(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// The file's bytes; nothing when it cannot be read.
inline std::string read_file(const fs::path& path) {
  return sys::read_file(path).value_or(std::string());
}

// A CA and a server certificate for 127.0.0.1 and localhost, made once per test process.
struct TestCa {
  fs::path dir, ca_cert, server_cert, server_key;

  static const TestCa& get() {
    // Initialisation of a local static is thread-safe, so concurrent first callers wait for one
    // set of files. If make() throws, the next call tries again.
    static const TestCa ca = make();
    return ca;
  }

 private:
  static TestCa make() {
    TestCa ca;
    ca.dir = make_temp_dir("bm-test-ca");
    ca.ca_cert = ca.dir / "ca.pem";
    ca.server_cert = ca.dir / "server.pem";
    ca.server_key = ca.dir / "server.key";
    const fs::path ca_key = ca.dir / "ca.key", csr = ca.dir / "server.csr",
                   ext = ca.dir / "ext.cnf";
    write_file(ext,
               "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
               "extendedKeyUsage=serverAuth\n");
    // The message is the tool's stderr when openssl ran and failed, or the runner's own error when
    // there is no result.
    auto run = [](std::vector<std::string> args) {
      auto r = sys::run_tool("/usr/bin/openssl", args);
      if (!r || !r->success())
        throw std::runtime_error("openssl failed: " + (r ? r->err : r.error()));
    };
    // The order matters: first the self-signed CA, then a server key with its signing request,
    // then the CA's signature on that request. -nodes leaves the keys unencrypted, so nothing asks
    // for a passphrase.
    run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", ca_key, "-out", ca.ca_cert, "-days", "2", "-subj", "/CN=BRINDLEMAR Test CA",
         "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
         "keyUsage=critical,keyCertSign,cRLSign"});
    run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         ca.server_key, "-out", csr, "-subj", "/CN=localhost"});
    // The extensions are given here, at signing, through the file written above; the request
    // itself carries no alternative names.
    run({"x509", "-req", "-in", csr, "-CA", ca.ca_cert, "-CAkey", ca_key, "-CAcreateserial", "-out",
         ca.server_cert, "-days", "2", "-extfile", ext});
    return ca;
  }
};

struct RecordedRequest {
  std::string method, target;
  http::HeaderList headers;  // as received, in order
  std::string body;
  std::string raw_head;

  std::optional<std::string> header(std::string_view name) const {
    return http::find_header(headers, name);
  }
};

// handle() adds Content-Length and Connection to each answer itself, so a script that lists them
// in `headers` sends them twice.
struct ScriptedResponse {
  int status = 200;
  std::string reason = "OK";
  http::HeaderList headers;
  std::string body;
  // Promise more body than is sent, then close: the client fails after the head.
  bool truncate_body = false;
  std::chrono::milliseconds delay_head{0};  // before anything is sent
  std::chrono::milliseconds delay_body{0};  // between the head and the body
};

// A 302 to `location`.
inline ScriptedResponse redirect_to(const std::string& location) {
  ScriptedResponse r;
  r.status = 302;
  r.reason = "Found";
  r.headers = {{"Location", location}};
  return r;
}

// One connection at a time; every answer closes its connection.
class TestServer {
 public:
  using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

  // `address`: an IPv4 address of this machine (the tests' private namespaces add their own).
  explicit TestServer(Handler handler, bool tls = false, std::uint16_t port = 0,
                      std::string address = "127.0.0.1")
      : handler_(std::move(handler)), tls_(tls), address_(std::move(address)) {
    // A client that gives up mid-answer (a refused size, a time-out) must not end the test with
    // SIGPIPE: OpenSSL writes to the socket without MSG_NOSIGNAL.
    signal(SIGPIPE, SIG_IGN);
    // listening_socket reports its own failures by throwing. Any other address is bound here, and
    // inet_pton runs first in the condition, so text that is no IPv4 address never reaches bind.
    if (address_ == "127.0.0.1") {
      listen_fd_ = listening_socket(port);
    } else {
      listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      if (inet_pton(AF_INET, address_.c_str(), &a.sin_addr) != 1 ||
          bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
          listen(listen_fd_, 16) != 0) {
        close(listen_fd_);
        throw std::runtime_error("test server: cannot listen on " + address_);
      }
    }
    // With port 0 the kernel chooses the number, so it has to be read back from the socket.
    port_ = port_of(listen_fd_);
    if (tls_) {
      const auto& ca = TestCa::get();
      ctx_ = SSL_CTX_new(TLS_server_method());
      if (SSL_CTX_use_certificate_chain_file(ctx_, ca.server_cert.c_str()) != 1 ||
          SSL_CTX_use_PrivateKey_file(ctx_, ca.server_key.c_str(), SSL_FILETYPE_PEM) != 1) {
        throw std::runtime_error("test server: certificate not loaded");
      }
    }
    // Started last: serve() reads listen_fd_ and ctx_ without a lock, so both must be final before
    // the thread exists.
    thread_ = std::thread([this] { serve(); });
  }

  ~TestServer() {
    // The thread must be joined before the socket and the context go, since it uses both. An idle
    // server notices the flag within about 50 ms; one in the middle of a request finishes that
    // first, including its scripted delays.
    stop_ = true;
    thread_.join();
    close(listen_fd_);
    if (ctx_) SSL_CTX_free(ctx_);
  }

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path = "/") const {
    return std::string(tls_ ? "https" : "http") + "://" + address_ + ":" + std::to_string(port_) +
           path;
  }
  // Returns a copy, because the server thread may append while the test looks at the result.
  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }

 private:
  // Hides whether the connection is plain or TLS. It owns neither handle: serve() frees them after
  // handle() returns. In both forms a result of 0 or less from recv means no more data: end, error
  // or time-out.
  struct Conn {
    int fd;
    SSL* ssl = nullptr;
    long recv(char* buf, int n) { return ssl ? SSL_read(ssl, buf, n) : ::recv(fd, buf, n, 0); }
    void send_all(const std::string& data) {
      std::size_t done = 0;
      // One call may take just part of the data, so the rest is sent again from `done`. A client
      // that has gone away ends the loop quietly, as some tests provoke exactly that.
      while (done < data.size()) {
        const long n =
            ssl ? SSL_write(ssl, data.data() + done, static_cast<int>(data.size() - done))
                : ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
      }
    }
  };

  void serve() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      // The short time-out is what lets the loop look at stop_ when no client comes.
      if (poll(&p, 1, 50) <= 0) continue;
      const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // A silent client would otherwise block the single thread, and with it the destructor, for
      // good. The limit applies to each receive, those of the TLS handshake included.
      timeval tv{5, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      Conn conn{fd};
      if (ctx_) {
        conn.ssl = SSL_new(ctx_);
        SSL_set_fd(conn.ssl, fd);
        // A client that rejects the certificate ends here and leaves no recorded request. The
        // error queue belongs to the thread, so it is emptied before the next connection uses it.
        if (SSL_accept(conn.ssl) != 1) {
          ERR_clear_error();
          SSL_free(conn.ssl);
          close(fd);
          continue;
        }
      }
      handle(conn);
      if (conn.ssl) {
        // Sends the TLS closing alert before the socket closes, without waiting for the client's
        // own.
        SSL_shutdown(conn.ssl);
        SSL_free(conn.ssl);
      }
      close(fd);
    }
  }

  void handle(Conn& conn) {
    std::string data;
    char buf[16384];
    std::size_t head_end;
    // Searches all the data again after each read, so a blank line split between two reads is
    // still found. A connection that ends earlier is neither recorded nor answered.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      const long n = conn.recv(buf, sizeof buf);
      if (n <= 0) return;
      data.append(buf, static_cast<std::size_t>(n));
    }
    RecordedRequest req;
    req.raw_head = data.substr(0, head_end + 4);
    // The views below point into req.raw_head, so it must not change or move until the headers are
    // parsed.
    std::string_view head(req.raw_head);
    const auto first_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, first_end);
    // For "GET /a HTTP/1.1", s1 is 3 and s2 is 6, so the method is the first 3 characters and the
    // target the 2 from position 4: "/a".
    const auto s1 = request_line.find(' ');
    const auto s2 = request_line.find(' ', s1 + 1);
    req.method = std::string(request_line.substr(0, s1));
    req.target = std::string(request_line.substr(s1 + 1, s2 - s1 - 1));
    std::size_t pos = first_end + 2;
    std::size_t content_length = 0;
    while (pos < head.size()) {
      const auto end = head.find("\r\n", pos);
      std::string_view line = head.substr(pos, end - pos);
      pos = end + 2;
      if (line.empty()) break;
      const auto colon = line.find(':');
      std::string name(line.substr(0, colon));
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      req.headers.emplace_back(name, std::string(value));
      if (brindlemar::equals_ignore_ascii_case(name, "content-length")) {
        content_length = std::stoul(std::string(value));
      }
    }
    // The last read may have gone past the head, so the body starts with those bytes and the loop
    // fetches what Content-Length still lacks. If the client stops early, the partial body is kept
    // and the request is still answered.
    req.body = data.substr(head_end + 4);
    while (req.body.size() < content_length) {
      const long n = conn.recv(buf, sizeof buf);
      if (n <= 0) break;
      req.body.append(buf, static_cast<std::size_t>(n));
    }
    // Runs on the server thread without the lock, so a handler may call requests() or
    // request_count(), which do not yet include this request. An exception escaping it would end
    // the test process.
    ScriptedResponse resp = handler_(req);
    {
      // Recorded before the first byte of the answer goes out, so a client that has its response
      // can rely on finding the request here.
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(req));
    }
    std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " + resp.reason + "\r\n";
    for (const auto& [name, value] : resp.headers) out += name + ": " + value + "\r\n";
    // With truncate_body a 5-byte body is announced as 105, and the close after it leaves the
    // client 100 bytes short.
    const std::size_t promised = resp.body.size() + (resp.truncate_body ? 100 : 0);
    out += "Content-Length: " + std::to_string(promised) + "\r\nConnection: close\r\n\r\n";
    std::this_thread::sleep_for(resp.delay_head);
    // The head must go out by itself here, so that the client can read it while the body is held
    // back.
    if (resp.delay_body.count() > 0) {
      conn.send_all(out);
      std::this_thread::sleep_for(resp.delay_body);
      conn.send_all(resp.body);
      return;
    }
    out += resp.body;
    conn.send_all(out);
  }

  Handler handler_;
  bool tls_;
  std::string address_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  SSL_CTX* ctx_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards requests_; mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
};

// A child process of the test, ended by its own pid.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    std::vector<char*> args;
    // The pointers refer to argv's own strings, which outlive the spawn call. The first entry must
    // be a full path, as posix_spawn does not search PATH.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // After a failed spawn pid_ is -1, so running() answers false and the destructor signals
    // nobody.
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ > 0) {
      // Waiting after the signal leaves no zombie and means the child's port and files are
      // released when the destructor returns.
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }
  // Reaps a child that ended, so that no later signal can reach a process given its number.
  bool running() {
    // WNOHANG gives 0 while the child still runs; its pid (now reaped) or -1 both mean there is
    // nothing left to signal.
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) != 0) pid_ = -1;
    return pid_ > 0;
  }

 private:
  pid_t pid_ = -1;
};

// Whether `pid` holds a socket listening on TCP `port` of 127.0.0.1.
inline bool holds_listener(pid_t pid, std::uint16_t port) {
  std::vector<std::string> listening;  // socket inodes
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    // State 0A is LISTEN. The text built from the inode is what the links in /proc/PID/fd show for
    // a socket, so the two can be compared directly.
    if (local == wanted && state == "0A") listening.push_back("socket:[" + inode + "]");
  }
  std::error_code error;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const auto target = fs::read_symlink(fd.path(), error);
    if (!error &&
        std::find(listening.begin(), listening.end(), target.string()) != listening.end()) {
      return true;
    }
  }
  return false;
}

// Starts the child `argv_for(port)` gives on a free loopback port and waits until the child
// itself listens there; answers the port, or 0. A number closed_port() picked can be taken by
// another test's server before the child binds it: the child then ends, or would have answered
// wait_for_listener through that server, and is started again on another number.
inline std::uint16_t start_listening(
    std::optional<Child>& child,
    const std::function<std::vector<std::string>(std::uint16_t)>& argv_for,
    std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    const std::uint16_t port = closed_port();
    // Replacing the value destroys the previous Child, which ends and reaps it, so at most one
    // attempt is alive afterwards.
    child.emplace(argv_for(port));
    // Leaves early when the child ends, for instance because its port was taken, and the outer
    // loop picks another number. `limit` covers all attempts together.
    while (child->running() && std::chrono::steady_clock::now() < until) {
      if (holds_listener(child->pid(), port)) return port;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  child.reset();
  return 0;
}

// Debian's tinyproxy on a free loopback port.
class Tinyproxy {
 public:
  Tinyproxy() : dir_(make_temp_dir("bm-tinyproxy")) {
    port_ = start_listening(
        child_,
        [&](std::uint16_t port) {
          // Called for each attempt, so the configuration is rewritten with the port now being
          // tried.
          std::string conf = "Port " + std::to_string(port) +
                             "\nListen 127.0.0.1\nTimeout 10\nMaxClients 20\nAllow 127.0.0.1\n"
                             "LogLevel Critical\n";
          if (geteuid() == 0) conf += "User nobody\nGroup nogroup\n";
          write_file(dir_ / "tinyproxy.conf", conf);
          // -d keeps tinyproxy in the foreground. If it went to the background, the spawned pid
          // would end and running() would take the proxy for dead.
          return std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c",
                                          (dir_ / "tinyproxy.conf").string()};
        },
        std::chrono::seconds(5));
  }
  ~Tinyproxy() {
    // Ends the proxy before its folder is removed; left to member destruction, that would come
    // after.
    child_.reset();
    fs::remove_all(dir_);
  }
  // A proxy that did not start in time does not throw, so a test has to check this before it uses
  // port().
  bool ready() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }

 private:
  fs::path dir_;
  std::optional<Child> child_;
  std::uint16_t port_ = 0;
};

// Debian's nghttpd (HTTP/2 over TLS only) serving `htdocs`.
class Nghttpd {
 public:
  explicit Nghttpd(const fs::path& htdocs) {
    const auto& ca = TestCa::get();
    port_ = start_listening(
        child_,
        [&](std::uint16_t port) {
          // The positional arguments are port, key, certificate, in that order.
          return std::vector<std::string>{"/usr/sbin/nghttpd",
                                          "-a",
                                          "127.0.0.1",
                                          "--htdocs=" + htdocs.string(),
                                          std::to_string(port),
                                          ca.server_key.string(),
                                          ca.server_cert.string()};
        },
        std::chrono::seconds(5));
  }
  bool ready() const { return port_ != 0; }
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  std::optional<Child> child_;
  std::uint16_t port_ = 0;
};

// An environment with exactly these variables.
inline sys::EnvLookup env_of(std::vector<std::pair<std::string, std::string>> vars) {
  // The lambda owns the list, so the lookup may outlive this call. With a repeated name the first
  // entry wins, and a variable set to "" differs from one that is absent.
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    for (const auto& [k, v] : vars) {
      if (k == name) return v;
    }
    return std::nullopt;
  };
}

// A context whose lookups see just `vars`, not the test machine's environment. It calls
// TestCa::get(), so even a test over plain HTTP creates the certificates on first use.
inline http::ClientContext test_client(std::vector<std::pair<std::string, std::string>> vars = {}) {
  http::ClientContext ctx;
  ctx.env = env_of(std::move(vars));
  ctx.ca_file = TestCa::get().ca_cert;
  return ctx;
}

}  // namespace brindlemar_lib::testing
