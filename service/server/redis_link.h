// One blocking connection to Redis, plain or over TLS, logged in as an ACL user: what the
// room directory's own thread talks to Redis through (redis_directory.h). Every call waits at
// most the timeout it was opened with; a link that failed is closed, and Open makes it anew.
//
// Commands are encoded and replies parsed by hiredis's protocol functions; the socket and
// TLS (OpenSSL) are this file's, since Debian's hiredis 0.14 has no TLS of its own.
#pragma once

#include <hiredis/hiredis.h>

#include <memory>
#include <string>
#include <vector>

namespace sb::server {

struct RedisLinkOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 6379;
  std::string user;      // empty: Redis's default user
  std::string password;  // empty: no login
  bool tls = false;
  std::string caFile, certFile, keyFile, serverName;  // serverName empty: the host
  int timeoutMs = 1000;
};

using RedisReply = std::unique_ptr<redisReply, void (*)(void*)>;

class RedisLink {
 public:
  RedisLink();
  ~RedisLink();
  RedisLink(const RedisLink&) = delete;
  RedisLink& operator=(const RedisLink&) = delete;

  // Connects, shakes hands (TLS: the server's certificate checked against the CAs and its
  // name), logs in and checks with a PING. False, closed and why in `error` otherwise; the
  // error never holds the password.
  bool Open(const RedisLinkOptions& options, std::string* error);
  bool open() const { return fd_ >= 0; }
  void Close();
  // Sends every command, then reads a reply for each (pipelined). False when the link failed
  // (closed, why in `error`); Redis's error replies come back as replies.
  bool Run(const std::vector<std::vector<std::string>>& commands, std::vector<RedisReply>& replies,
           std::string* error);

 private:
  bool Write(const std::string& bytes);
  bool ReadSome();
  bool Handshake(const RedisLinkOptions& o, std::string* error);

  int fd_ = -1;
  void* ctx_ = nullptr;  // SSL_CTX
  void* ssl_ = nullptr;  // SSL
  redisReader* reader_ = nullptr;
};

}  // namespace sb::server
