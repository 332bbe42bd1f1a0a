#pragma once
// Real HTTPS servers on loopback for tests, with a throw-away certificate authority made by the
// test. The code under test verifies certificates exactly as in production; it trusts the test
// CA only through HttpClientOptions::extraCAPem.
//
//   tv::test::TestCA ca;
//   tv::test::HttpsFake api(ca);
//   api.on("/api/auth/login", [](const tv::test::FakeRequest&) {
//     return tv::test::FakeReply::json(200, R"({"token":"t"})");
//   });
//   ... client options: extraCAPem = ca.certPem(); URL api.url("/api") ...
//   EXPECT_EQ(api.requests("/api/auth/login"), 1);
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tv::test {

// A certificate authority (EC P-256) that lives as long as the object.
class TestCA {
 public:
  TestCA();
  ~TestCA();
  TestCA(const TestCA&) = delete;
  TestCA& operator=(const TestCA&) = delete;

  const std::string& certPem() const { return certPem_; }

  struct Leaf {
    std::string certPem;
    std::string keyPem;
  };
  // A server certificate for the names: IP addresses become IP entries of the subject
  // alternative names, anything else DNS entries.
  Leaf issue(const std::vector<std::string>& names) const;

  struct Keys;

 private:
  std::unique_ptr<Keys> keys_;
  std::string certPem_;
};

struct FakeRequest {
  std::string method;
  std::string target;                                        // as sent: path and query
  std::string path;                                          // without the query
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  std::string peer;  // the address the connection came from, without the port

  std::optional<std::string> header(std::string_view lowerName) const;
};

struct FakeReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // may repeat a name
  std::string body;
  std::chrono::milliseconds delay{0};  // wait this long before answering
  bool never = false;                  // never answer; the connection stays open until stop()
  // Close the connection after this many body bytes, although Content-Length announced all.
  std::optional<std::size_t> cutAfter;

  static FakeReply json(int status, std::string body);
  static FakeReply text(int status, std::string body);
  static FakeReply hang();
};

using FakeHandler = std::function<FakeReply(const FakeRequest&)>;

struct FakeOptions {
  std::string host = "127.0.0.1";  // the loopback address to listen on ("::1" for IPv6)
  int port = 0;                    // 0: an ephemeral port (fixed ports only in a private netns)
  // Names of the server certificate (HTTPS only).
  std::vector<std::string> certNames = {"127.0.0.1", "::1", "localhost"};
};

// One server on 127.0.0.1 at an ephemeral (or given) port, one thread per connection, keep-alive supported.
// Handlers run on the connection threads; a request whose path has no handler gets 404.
class HttpsFake {
 public:
  // HTTPS with a certificate for options.certNames signed by ca.
  explicit HttpsFake(const TestCA& ca, FakeOptions options = {});
  struct PlainHttp {};
  // Plain HTTP, for services that the program reaches without TLS.
  explicit HttpsFake(PlainHttp, FakeOptions options = {});
  ~HttpsFake();
  HttpsFake(const HttpsFake&) = delete;
  HttpsFake& operator=(const HttpsFake&) = delete;

  int port() const;
  // "https://127.0.0.1:PORT" (or "http://...", or "https://[::1]:PORT") followed by path.
  std::string url(std::string_view path = "") const;

  // Handler for one exact path (query ignored); replaces an earlier one for that path.
  void on(std::string path, FakeHandler handler);
  // Handler for every path without its own.
  void onAny(FakeHandler handler);

  int requests() const;                       // requests received so far
  int requests(std::string_view path) const;  // ... for one path
  int connections() const;                    // TCP connections accepted so far
  std::vector<FakeRequest> received() const;  // every request, in arrival order

  // Closes the listener and every connection (also those held by never/delay) and waits for
  // the connection threads. Called by the destructor.
  void stop();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tv::test
