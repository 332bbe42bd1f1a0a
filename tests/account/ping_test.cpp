/*
 * Turns Server records into addresses, probes single addresses over TCP, and probes whole lists
 * together. The address rules are checked from a table without any network, while tcpPing and
 * pingAll run against loopback ports that accept, refuse or stay silent. A probe yields
 * milliseconds from 0 up, or -1 when it gets no connection, so successes are compared with bounds
 * and failures with exactly -1. Time limits sit well apart from the expected durations, so that a
 * slow machine does not change the outcome.
 */
#include "account/ping.h"

#include <gtest/gtest.h>

#include <atomic>

#include "support/local_server.h"
#include "support/tcp_fakes.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A server that listens and counts the requests it gets.
struct Listening {
  // Declared before the server, so the counter exists before the handler can increment it and is
  // destroyed only after the server is gone.
  std::atomic<int> requests{0};
  test::LocalServer server{[this](const net::HttpRequest&, net::HttpResponse&) { ++requests; }};
  int port() const { return server.port(); }
};

Server cisco(std::string id, std::string host) {
  Server s;
  s.ID = std::move(id);
  s.Protocol = "cisco";
  s.OcHost = std::move(host);
  return s;
}
Server wireguard(std::string id, std::string conf) {
  Server s;
  s.ID = std::move(id);
  s.Protocol = "wireguard";
  s.WgConf = std::move(conf);
  return s;
}
Server proxy(std::string id, Json outbound) {
  Server s;
  s.ID = std::move(id);
  s.Protocol = "vless";
  s.Outbound = std::move(outbound);
  return s;
}

TEST(Ping, ServerEndpoint) {
  struct Case {
    Server server;
    std::optional<std::string> address;
  };
  // A cisco host or proxy server without a usable port gets 443, so "vpn.example" becomes
  // "vpn.example:443", and a bare IPv6 host gains brackets first. WireGuard text gets no default
  // port: w3 yields "noport.example" as written. Its key matches in any letter case, and the first
  // Endpoint line wins, as w2 shows. Without a host the result is nullopt.
  const Case cases[] = {
      {cisco("c1", "vpn.example"), "vpn.example:443"},
      {cisco("c2", "vpn.example:8443"), "vpn.example:8443"},
      {cisco("c3", "[2001:db8::1]:993"), "[2001:db8::1]:993"},
      {cisco("c4", "2001:db8::1"), "[2001:db8::1]:443"},
      {cisco("c5", "1.2.3.4"), "1.2.3.4:443"},
      {wireguard("w1", "[Interface]\nPrivateKey = k\n[Peer]\nEndpoint = 5.6.7.8:51820\n"),
       "5.6.7.8:51820"},
      {wireguard("w2", "  endpoint=host.example:1\r\nEndpoint = later:2"), "host.example:1"},
      {wireguard("w3", "ENDPOINT =  noport.example  "), "noport.example"},
      {wireguard("w4", "[Peer]\nAllowedIPs = 0.0.0.0/0\n"), std::nullopt},
      {wireguard("w5", "Endpoint\n# Endpoint: x\n"), std::nullopt},
      {wireguard("w6", ""), std::nullopt},
      {proxy("p1", {{"server", "a.example"}, {"server_port", 8443}}), "a.example:8443"},
      {proxy("p2", {{"server", "a.example"}}), "a.example:443"},
      {proxy("p3", {{"server", "a.example"}, {"server_port", ""}}), "a.example:443"},
      {proxy("p4", {{"server", "a.example"}, {"server_port", "2053"}}), "a.example:2053"},
      {proxy("p5", {{"server", "2001:db8::2"}, {"server_port", 80}}), "[2001:db8::2]:80"},
      {proxy("p6", {{"server", ""}, {"server_port", 80}}), std::nullopt},
      {proxy("p7", {{"server_port", 80}}), std::nullopt},
      {proxy("p8", nullptr), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(serverEndpoint(c.server), c.address) << c.server.ID;
}

TEST(Ping, ReachableRefusedAndMalformed) {
  Listening listening;
  test::RefusedPort refused;
  // A deadline far away: what ends a probe is the answer, never the limit, and a loaded machine
  // still finishes within the generous bounds below.
  const auto far = [] { return Clock::now() + 30s; };
  const int ms = tcpPing("127.0.0.1:" + std::to_string(listening.port()), far());
  // Zero is a valid result, since a loopback connection can take less than a millisecond.
  EXPECT_GE(ms, 0);
  EXPECT_LT(ms, 5000);
  EXPECT_EQ(listening.requests, 0);  // nothing is sent

  // The first address is well formed but refused; the other three lack a port, have one that is
  // not a number, or use port 0. They all give the same -1. The literals are wrapped in
  // std::string because the braced list needs one element type.
  for (const std::string& address :
       {"127.0.0.1:" + std::to_string(refused.port()), std::string("no-port"),
        std::string("127.0.0.1:notaport"), std::string("[::1]:0")}) {
    const auto start = Clock::now();
    EXPECT_EQ(tcpPing(address, far()), -1) << address;
    EXPECT_LT(Clock::now() - start, 5s) << address;  // at once, not after the limit
  }
}

TEST(Ping, EmptyListAnswersAtOnce) {
  const auto start = Clock::now();
  EXPECT_TRUE(pingAll({}, 30s).empty());
  EXPECT_LT(Clock::now() - start, 5s);
}

// All probes run at once: a list with silent servers takes about one limit, not one per server.
TEST(Ping, AllAtOnceWithinTheLimit) {
  Listening listening;
  test::RefusedPort refused;
  test::UnansweredPort silent;
  const std::string up = std::to_string(listening.port());
  const std::string down = std::to_string(silent.port());
  std::vector<Server> servers = {
      cisco("cisco-0", "127.0.0.1:" + up),
      proxy("v2ray-0",
            {{"type", "vless"}, {"server", "127.0.0.1"}, {"server_port", std::stoi(up)}}),
      wireguard("wg-0", "Endpoint = 127.0.0.1:" + std::to_string(refused.port())),
      wireguard("wg-1", "[Peer]\nPublicKey = x\n"),
      proxy("v2ray-1", {{"type", "vless"}}),
  };
  // Results are looked up by ID, so the silent servers need distinct ones.
  for (int i = 0; i < 10; ++i)
    servers.push_back(cisco("cisco-s" + std::to_string(i), "127.0.0.1:" + down));
  // One probe after another would take ten limits at least; all at once take one.
  constexpr auto limit = 1s;
  const auto start = Clock::now();
  const Latencies table = pingAll(servers, limit);
  const auto took = Clock::now() - start;
  // The silent probes hold the call for the full limit, less a small timer tolerance. The upper
  // bound of 5 s is half of the 10 s that ten probes in sequence would need.
  EXPECT_GE(took, limit - 100ms);
  EXPECT_LT(took, limit + 4s);
  // Five mixed servers and ten silent ones make 15 entries. The two without an endpoint, wg-1 and
  // v2ray-1, must appear with -1 and not be left out.
  ASSERT_EQ(table.size(), servers.size());
  EXPECT_GE(table.at("cisco-0"), 0);
  EXPECT_GE(table.at("v2ray-0"), 0);
  EXPECT_EQ(table.at("wg-0"), -1);
  EXPECT_EQ(table.at("wg-1"), -1);
  EXPECT_EQ(table.at("v2ray-1"), -1);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(table.at("cisco-s" + std::to_string(i)), -1);
}

}  // namespace
}  // namespace tv
