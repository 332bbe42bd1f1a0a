// Runs requests with the program's HttpClient as a JSON plan file says and prints one JSON line per
// request, so that tests on the build machine can drive the WinHTTP backend against their HTTPS
// fakes. Plan: {"requests": [{"url", "method", "headers": {name: value}, "body", "range",
// "maxBodyBytes", "partialBody", "cancelAfterMs", "client": name, "options": {"timeoutMs",
// "connectTimeoutMs", "tlsHandshakeTimeoutMs", "responseHeaderTimeoutMs", "maxRedirects",
// "reuseConnections", "caFile"}}]}. Requests naming the same client share one HttpClient, made
// with the options of the first.
// Two entries ask the system rather than the client, so that tests can tell what the platform
// lacks from what the client does wrong: {"platform": "closeEndsBlockedCall", "port", "closeAfterMs"}
// times a raw synchronous WinHTTP call to a silent server on 127.0.0.1:port whose request handle
// another thread closes ({"ms"}); {"platform": "schannelProtocols"} gives the protocols that
// Schannel's client credentials support ({"protocols"}, SP_PROT_* bits).
#define SECURITY_WIN32
#include <windows.h>
#include <schannel.h>
#include <security.h>
#include <sspi.h>
#include <winhttp.h>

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

json closeEndsBlockedCall(const json& r) {
  HINTERNET session = WinHttpOpen(L"tarvelin-probe", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  HINTERNET conn = session ? WinHttpConnect(session, L"127.0.0.1",
                                            static_cast<INTERNET_PORT>(r.value("port", 0)), 0)
                           : nullptr;
  HINTERNET req = conn ? WinHttpOpenRequest(conn, L"GET", L"/", nullptr, WINHTTP_NO_REFERER,
                                            WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                       : nullptr;
  if (!req) return {{"error", "cannot open a request"}};
  // Ends the call anyway, so that a platform that ignores the close still lets the probe finish.
  DWORD limit = 5000;
  WinHttpSetTimeouts(req, 5000, 5000, 5000, 5000);
  WinHttpSetOption(req, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &limit, sizeof limit);
  std::thread closer([req, ms = r.value("closeAfterMs", 300)] {
    std::this_thread::sleep_for(Millis(ms));
    WinHttpCloseHandle(req);
  });
  const auto start = std::chrono::steady_clock::now();
  if (WinHttpSendRequest(req, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
    WinHttpReceiveResponse(req, nullptr);
  }
  const auto took = std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - start);
  closer.join();
  WinHttpCloseHandle(conn);
  WinHttpCloseHandle(session);
  return {{"ms", took.count()}};
}

json schannelProtocols() {
  SCHANNEL_CRED cred{};
  cred.dwVersion = SCHANNEL_CRED_VERSION;
  cred.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
  wchar_t unisp[] = UNISP_NAME_W;
  CredHandle handle{};
  TimeStamp expiry{};
  if (AcquireCredentialsHandleW(nullptr, unisp, SECPKG_CRED_OUTBOUND, nullptr, &cred, nullptr,
                                nullptr, &handle, &expiry) != SEC_E_OK) {
    return {{"error", "no credentials"}};
  }
  SecPkgCred_SupportedProtocols supported{};
  const SECURITY_STATUS st =
      QueryCredentialsAttributesW(&handle, SECPKG_ATTR_SUPPORTED_PROTOCOLS, &supported);
  FreeCredentialsHandle(&handle);
  if (st != SEC_E_OK) return {{"error", "no answer"}};
  return {{"protocols", supported.grbitProtocol}};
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
    json result;
    if (r.value("platform", "") == "closeEndsBlockedCall") {
      result = closeEndsBlockedCall(r);
    } else if (r.value("platform", "") == "schannelProtocols") {
      result = schannelProtocols();
    } else {
      const std::string name = r.value("client", "");
      auto& client = clients[name];
      if (!client || name.empty()) {
        client = std::make_unique<HttpClient>(optionsOf(r.value("options", json::object())));
      }
      result = run(r, *client);
    }
    const std::string line = result.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  return 0;
}
