// Runs requests with the program's HttpClient as a JSON plan file says and prints one JSON line per
// request, so that tests on the build machine can drive the WinHTTP backend against their HTTPS
// fakes. Plan: {"requests": [{"url", "method", "headers": {name: value}, "body", "range",
// "maxBodyBytes", "partialBody", "cancelAfterMs", "client": name, "options": {"timeoutMs",
// "connectTimeoutMs", "tlsHandshakeTimeoutMs", "responseHeaderTimeoutMs", "maxRedirects",
// "reuseConnections", "caFile"}}]}. Requests naming the same client share one HttpClient, made
// with the options of the first.
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/fs.h"
#include "net/http_client.h"

namespace {

using nlohmann::json;
using namespace tv::net;

// The whole file; empty when it cannot be read.
std::string fileText(const std::string& path) {
  auto text = tv::readFile(path);
  return text ? *text : std::string();
}

HttpClientOptions optionsOf(const json& o) {
  HttpClientOptions opt;
  opt.timeout = Millis(o.value("timeoutMs", 0));
  opt.connectTimeout = Millis(o.value("connectTimeoutMs", 0));
  opt.tlsHandshakeTimeout = Millis(o.value("tlsHandshakeTimeoutMs", 0));
  opt.responseHeaderTimeout = Millis(o.value("responseHeaderTimeoutMs", 0));
  opt.maxRedirects = o.value("maxRedirects", opt.maxRedirects);
  opt.reuseConnections = o.value("reuseConnections", true);
  if (o.contains("caFile")) opt.extraCAPem = fileText(o["caFile"].get<std::string>());
  return opt;
}

json run(const json& r, const HttpClient& client) {
  HttpRequestSpec request;
  request.url = r.value("url", "");
  request.method = r.value("method", "GET");
  if (r.contains("headers")) {
    for (const auto& [name, value] : r["headers"].items()) {
      request.headers.emplace_back(name, value.get<std::string>());
    }
  }
  request.body = r.value("body", "");
  request.range = r.value("range", "");
  if (r.contains("maxBodyBytes")) request.maxBodyBytes = r["maxBodyBytes"].get<std::size_t>();
  request.partialBodyOnError = r.value("partialBody", false);
  std::thread canceller;
  if (r.contains("cancelAfterMs")) {
    CancelToken token;
    request.cancel = token;
    canceller = std::thread([token, ms = r["cancelAfterMs"].get<int>()] {
      std::this_thread::sleep_for(Millis(ms));
      token.cancel();
    });
  }
  const auto start = std::chrono::steady_clock::now();
  auto reply = client.send(request);
  const auto took = std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - start);
  if (canceller.joinable()) canceller.join();
  json out = {{"ok", reply.ok()}, {"ms", took.count()}};
  if (!reply) {
    out["error"] = reply.error().message();
    return out;
  }
  out["status"] = reply->status;
  json headers = json::object();
  for (const auto& [k, v] : reply->headers) headers[k].push_back(v);
  out["headers"] = headers;
  out["body"] = reply->body;
  if (reply->bodyError) out["bodyError"] = reply->bodyError->message();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tarvelin-http-probe PLAN.json\n");
    return 2;
  }
  initHttpClient();
  const json plan = json::parse(fileText(argv[1]), nullptr, false);
  if (plan.is_discarded()) {
    std::fprintf(stderr, "the plan is not JSON\n");
    return 2;
  }
  std::map<std::string, std::unique_ptr<HttpClient>> clients;
  for (const auto& r : plan.value("requests", json::array())) {
    const std::string name = r.value("client", "");
    auto& client = clients[name];
    if (!client || name.empty()) {
      client = std::make_unique<HttpClient>(optionsOf(r.value("options", json::object())));
    }
    const std::string line =
        run(r, *client).dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  return 0;
}
