#include "service/server/redis_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sb::server {

namespace {

SSL* Ssl(void* p) {
  return static_cast<SSL*>(p);
}

std::string SslError() {
  unsigned long e = ERR_get_error();
  if (!e) return "the TLS handshake failed";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

// A TCP connection within the timeout, blocking afterwards with the timeout on each read
// and write.
int Dial(const std::string& host, uint16_t port, int timeoutMs, std::string* why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
    *why = "cannot resolve the host";
    return -1;
  }
  int fd = -1;
  *why = "cannot connect";
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int err = 0;
      socklen_t len = sizeof err;
      if (::poll(&p, 1, timeoutMs) == 1 &&
          ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
        rc = 0;
      else
        *why = err ? std::strerror(err) : "connecting timed out";
    } else if (rc != 0) {
      *why = std::strerror(errno);
    }
    if (rc != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) return -1;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

std::string ReplyText(const redisReply* r) {
  return r && (r->type == REDIS_REPLY_ERROR || r->type == REDIS_REPLY_STATUS ||
               r->type == REDIS_REPLY_STRING)
             ? std::string(r->str, r->len)
             : std::string();
}

}  // namespace

RedisLink::RedisLink() = default;
RedisLink::~RedisLink() {
  Close();
  if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void RedisLink::Close() {
  if (ssl_) {
    SSL_free(Ssl(ssl_));
    ssl_ = nullptr;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (reader_) redisReaderFree(reader_);
  reader_ = nullptr;
}

bool RedisLink::Handshake(const RedisLinkOptions& o, std::string* error) {
  if (!ctx_) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) return (*error = SslError(), false);
    ctx_ = ctx;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    if (o.caFile.empty() ? SSL_CTX_set_default_verify_paths(ctx) != 1
                         : SSL_CTX_load_verify_locations(ctx, o.caFile.c_str(), nullptr) != 1)
      return (*error = "cannot read the CA file " + o.caFile + ": " + SslError(), false);
    if (!o.certFile.empty() &&
        (SSL_CTX_use_certificate_chain_file(ctx, o.certFile.c_str()) != 1 ||
         SSL_CTX_use_PrivateKey_file(ctx, o.keyFile.c_str(), SSL_FILETYPE_PEM) != 1))
      return (*error = "cannot read this shard's certificate or key: " + SslError(), false);
  }
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  ssl_ = ssl;
  const std::string& name = o.serverName.empty() ? o.host : o.serverName;
  in6_addr ip{};
  bool isIp =
      ::inet_pton(AF_INET, name.c_str(), &ip) == 1 || ::inet_pton(AF_INET6, name.c_str(), &ip) == 1;
  if (isIp) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, name.c_str());
    SSL_set1_host(ssl, name.c_str());
  }
  SSL_set_fd(ssl, fd_);
  if (SSL_connect(ssl) != 1) {
    long v = SSL_get_verify_result(ssl);
    *error = v != X509_V_OK ? std::string("Redis's certificate is refused: ") +
                                  X509_verify_cert_error_string(v)
                            : "TLS: " + SslError();
    return false;
  }
  return true;
}

bool RedisLink::Open(const RedisLinkOptions& o, std::string* error) {
  Close();
  std::string why;
  const std::string where = "Redis at " + o.host + ":" + std::to_string(o.port);
  fd_ = Dial(o.host, o.port, o.timeoutMs, &why);
  if (fd_ < 0) return (*error = where + ": " + why, false);
  reader_ = redisReaderCreate();
  if (o.tls && !Handshake(o, &why)) {
    Close();
    return (*error = where + ": " + why, false);
  }
  std::vector<std::vector<std::string>> hello;
  if (!o.password.empty())
    hello.push_back(o.user.empty() ? std::vector<std::string>{"AUTH", o.password}
                                   : std::vector<std::string>{"AUTH", o.user, o.password});
  hello.push_back({"PING"});
  std::vector<RedisReply> replies;
  if (!Run(hello, replies, &why)) return (*error = where + ": " + why, false);
  for (const RedisReply& r : replies)
    if (r->type == REDIS_REPLY_ERROR) {
      std::string text = ReplyText(r.get());
      Close();
      *error = where + " refused " +
               (o.password.empty()
                    ? std::string("to serve without a login")
                    : "the login of user \"" + (o.user.empty() ? "default" : o.user) + "\"") +
               ": " + text;
      return false;
    }
  return true;
}

bool RedisLink::Write(const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    long n = ssl_ ? SSL_write(Ssl(ssl_), bytes.data() + at, static_cast<int>(bytes.size() - at))
                  : ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) {
      if (!ssl_ && n < 0 && errno == EINTR) continue;
      return false;
    }
    at += static_cast<std::size_t>(n);
  }
  return true;
}

bool RedisLink::ReadSome() {
  char buf[16384];
  long n = ssl_ ? SSL_read(Ssl(ssl_), buf, sizeof buf) : ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) return false;
  return redisReaderFeed(reader_, buf, static_cast<std::size_t>(n)) == REDIS_OK;
}

bool RedisLink::Run(const std::vector<std::vector<std::string>>& commands,
                    std::vector<RedisReply>& replies, std::string* error) {
  replies.clear();
  if (fd_ < 0) return (*error = "not connected", false);
  std::string out;
  for (const auto& cmd : commands) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lens;
    for (const std::string& a : cmd) {
      argv.push_back(a.data());
      lens.push_back(a.size());
    }
    char* encoded = nullptr;
    int n =
        redisFormatCommandArgv(&encoded, static_cast<int>(argv.size()), argv.data(), lens.data());
    if (n < 0) return (*error = "cannot encode a command", false);
    out.append(encoded, static_cast<std::size_t>(n));
    redisFreeCommand(encoded);
  }
  if (!Write(out)) {
    Close();
    return (*error = "the connection failed while sending", false);
  }
  while (replies.size() < commands.size()) {
    void* r = nullptr;
    if (redisReaderGetReply(reader_, &r) != REDIS_OK) {
      Close();
      return (*error = "Redis sent what is not its protocol", false);
    }
    if (r) {
      replies.emplace_back(static_cast<redisReply*>(r), freeReplyObject);
      continue;
    }
    if (!ReadSome()) {
      Close();
      return (*error = "no answer within the timeout, or the connection failed", false);
    }
  }
  return true;
}

}  // namespace sb::server
