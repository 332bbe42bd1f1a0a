/*
 * Checks how server lists are read from link lists, subscription bodies and the JSON answers for
 * WireGuard and Cisco. The first tests call the parsing functions directly on fixed text. The
 * CatalogueFetch tests run the same parsing behind a real client, with one fake HTTPS server as
 * the API and another as the subscription host. Most results are compared as short
 * "ID|Name|Protocol" strings made by ids.
 */
#include "account/catalogue.h"

#include <gtest/gtest.h>

#include "account/tarvelin_client.h"
#include "base/base64.h"
#include "support/https_fake.h"
#include "support/tcp_fakes.h"

namespace tv {
namespace {

using test::FakeReply;
using test::FakeRequest;
using test::HttpsFake;

// A stand-in link parser: accepts "t://TYPE/NAME" and nothing else, so that numbering and
// skipping are tested apart from the real share-link parsers.
std::optional<Parsed> testParser(std::string_view line) {
  if (!line.starts_with("t://")) return std::nullopt;
  line.remove_prefix(4);
  const auto slash = line.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  Parsed p;
  p.Name = std::string(line.substr(slash + 1));
  // The "tag" is put in so that a test can see linkServers take it out again.
  p.Outbound = {{"type", std::string(line.substr(0, slash))}, {"server", "h"}, {"tag", "proxy"}};
  return p;
}

std::vector<std::string> ids(const std::vector<Server>& servers) {
  std::vector<std::string> out;
  for (const auto& s : servers) out.push_back(s.ID + "|" + s.Name + "|" + s.Protocol);
  return out;
}

TEST(Catalogue, LinkNumberingSkipsWithoutGaps) {
  // Only accepted links use up a number. Blank lines, the unknown scheme and the broken link take
  // none, so the trojan link on the sixth line becomes v2ray-1. The bytes C2 A0 are a no-break
  // space in UTF-8, which has to be trimmed like an ordinary one.
  const std::string list =
      "\r\n"
      "t://vless/first\r\n"
      "   \n"
      "unknown://x\n"
      "t://broken\n"
      "  t://trojan/second  \n"
      "\xC2\xA0t://shadowsocks/third\xC2\xA0\n"
      "t://vmess/fourth";  // no final line break
  const auto servers = linkServers(list, testParser);
  EXPECT_EQ(ids(servers),
            (std::vector<std::string>{"v2ray-0|first|vless", "v2ray-1|second|trojan",
                                      "v2ray-2|third|shadowsocks", "v2ray-3|fourth|vmess"}));
  // Stops the test here, since servers[0] on an empty list would be undefined.
  ASSERT_FALSE(servers.empty());
  EXPECT_EQ(servers[0].Outbound, Json({{"type", "vless"}, {"server", "h"}}));  // no "tag"
}

TEST(Catalogue, SubscriptionBodies) {
  const std::string links = "t://vless/a\nt://vmess/b\n";
  std::string wrapped = base64Encode(links + std::string(60, ' ') + "t://trojan/c");
  // Breaks the 128 base64 characters into lines of 16. The step is 18 because each inserted CR LF
  // shifts the rest by two.
  for (std::size_t i = 16; i < wrapped.size(); i += 18) wrapped.insert(i, "\r\n");
  // The bytes 2F FB FF encode to "L/v/", which the next line turns into "L_v_", so the body
  // decodes only if the URL-safe alphabet is accepted.
  std::string urlSafe = base64Encode("t://vless/\xfb\xff?x\n");
  for (char& c : urlSafe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (urlSafe.back() == '=') urlSafe.pop_back();
  struct Case {
    const char* name;
    std::string body;
    std::string text;
  };
  // Decoding alone isn't enough: "hello world" is valid base64 content but holds no link, so the
  // body must come back still encoded.
  const Case cases[] = {
      {"plain links stay as they are", links, links},
      {"base64 with links is decoded", "  " + base64Encode(links) + "\n", links},
      {"base64 wrapped with CR LF", wrapped, links + std::string(60, ' ') + "t://trojan/c"},
      {"URL-safe without padding", urlSafe, "t://vless/\xfb\xff?x\n"},
      {"base64 without links stays encoded", base64Encode("hello world"),
       base64Encode("hello world")},
      {"not base64", "t://a\n%%%", "t://a\n%%%"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(subscriptionText(c.body), c.text) << c.name;
}

TEST(Catalogue, LooksPrintable) {
  // What counts is "://": nothing need follow it, but a single slash won't do.
  EXPECT_TRUE(looksPrintable("vless://x"));
  EXPECT_TRUE(looksPrintable("a://"));
  EXPECT_FALSE(looksPrintable("vless:/x"));
  EXPECT_FALSE(looksPrintable(""));
}

TEST(Catalogue, WireguardPeers) {
  struct Case {
    const char* name;
    std::string answer;
    std::vector<std::string> servers;
  };
  // Unlike the V2Ray links, peers are numbered by their place in the list, so a skipped one leaves
  // a gap: with B blank, the third peer is still wg-2. A name that is missing, empty or not a
  // string becomes "WireGuard", while a config that is blank or not a string drops the peer.
  const Case cases[] = {
      {"second of three blank",
       R"({"peers":[{"server_name":"A","config":"c1"},{"server_name":"B","config":" \n\t"},{"config":"c3"}]})",
       {"wg-0|A|wireguard", "wg-2|WireGuard|wireguard"}},
      {"wrong member types",
       R"({"peers":[{"server_name":5,"config":"c"},{"config":7},"text",{"server_name":"","config":"x"}]})",
       {"wg-0|WireGuard|wireguard", "wg-3|WireGuard|wireguard"}},
      {"peers not a list", R"({"peers":{"config":"c"}})", {}},
      {"no peers", R"({})", {}},
      {"not JSON", "<html>", {}},
      {"a list at the top", R"([{"config":"c"}])", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(wireguardServers(c.answer)), c.servers) << c.name;
  // Blankness is judged on trimmed text, but the config is stored with its spaces and line ends.
  const auto kept = wireguardServers(R"({"peers":[{"config":"  [Interface]\r\nKey = v  \n"}]})");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].WgConf, "  [Interface]\r\nKey = v  \n");  // exactly as received
}

TEST(Catalogue, CiscoPeers) {
  // The blank second server leaves a gap, so b.example is cisco-2. The host keeps its outer
  // spaces, and missing credentials become empty strings.
  const auto servers = ciscoServers(
      R"({"peers":[{"server":" vpn.a:8443 ","server_name":"A","username":"u","password":"p"},)"
      R"({"server":"  "},{"server":"b.example"},{"server_name":"no server"}]})");
  ASSERT_EQ(ids(servers), (std::vector<std::string>{"cisco-0|A|cisco", "cisco-2|Cisco|cisco"}));
  EXPECT_EQ(servers[0].OcHost, " vpn.a:8443 ");
  EXPECT_EQ(servers[0].OcUser, "u");
  EXPECT_EQ(servers[0].OcPass, "p");
  EXPECT_EQ(servers[1].OcHost, "b.example");
  EXPECT_EQ(servers[1].OcUser, "");
  EXPECT_EQ(servers[1].OcPass, "");
}

// The fetches against a fake service API.
class CatalogueFetch : public ::testing::Test {
 protected:
  void SetUp() override { net::initHttpClient(); }
  TarvelinClient client() {
    TarvelinClientConfig cfg;
    cfg.apiBaseURLs = {api.url("/api")};
    // The fake servers' certificates come from this test authority, so the client has to be told
    // to trust it.
    cfg.transport.extraCAPem = ca.certPem();
    return TarvelinClient(cfg);
  }
  // Tests call this again for the same path and rely on the newest answer being served.
  void answer(const std::string& path, int status, std::string body) {
    // Captured by value, because the handler runs after this method has returned.
    api.on("/api" + path,
           [status, body](const FakeRequest&) { return FakeReply::json(status, body); });
  }

  // Must stay above the two servers: members are built in declaration order, and both take ca.
  test::TestCA ca;
  HttpsFake api{ca};
  HttpsFake subs{ca};
};

TEST_F(CatalogueFetch, V2RaySubscription) {
  answer("/subscriber/v2ray", 200, R"({"peer":{"sub_url":")" + subs.url("/s/1") + "\"}}");
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::vector<std::string> servers;
  };
  // The 404 row still yields a server: the status is ignored for the subscription itself, though
  // not for the API answer that names it.
  const Case cases[] = {
      {"plain list",
       200,
       "t://vless/a\nbad\nt://vmess/b\n",
       {"v2ray-0|a|vless", "v2ray-1|b|vmess"}},
      {"base64 list", 200, base64Encode("t://trojan/c\r\n"), {"v2ray-0|c|trojan"}},
      {"status is not checked", 404, "t://vless/d", {"v2ray-0|d|vless"}},
      {"nothing usable", 200, "hello", {}},
  };
  const TarvelinClient c = client();
  for (const auto& cs : cases) {
    subs.on("/s/1", [cs](const FakeRequest&) { return FakeReply::text(cs.status, cs.body); });
    EXPECT_EQ(ids(fetchV2Ray(c, "tok", testParser)), cs.servers) << cs.name;
  }
  for (const auto& r : api.received()) EXPECT_EQ(r.header("authorization"), "Bearer tok");
}

TEST_F(CatalogueFetch, V2RayFailuresGiveNoServers) {
  test::RefusedPort refused;
  // This host would serve a usable link to any request, so an empty result with no request counted
  // shows that the fetch stopped earlier. In the first row the address is good, and only the API's
  // status 500 can stop it.
  subs.onAny([](const FakeRequest&) { return FakeReply::text(200, "t://vless/a"); });
  const std::string good = subs.url("/s");
  struct Case {
    const char* name;
    int status;
    std::string answer;
    int subRequests;
  };
  const Case cases[] = {
      {"error status", 500, R"({"peer":{"sub_url":")" + good + "\"}}", 0},
      {"no sub_url", 200, R"({"peer":{}})", 0},
      {"empty sub_url", 200, R"({"peer":{"sub_url":""}})", 0},
      {"no peer", 200, R"({"x":1})", 0},
      {"not JSON", 200, "<html>", 0},
      {"subscription refused", 200,
       R"({"peer":{"sub_url":"https://127.0.0.1:)" + std::to_string(refused.port()) + "/s\"}}", 0},
      {"subscription on another scheme", 200, R"({"peer":{"sub_url":"file:///etc/shadow"}})", 0},
  };
  const TarvelinClient c = client();
  for (const auto& cs : cases) {
    answer("/subscriber/v2ray", cs.status, cs.answer);
    EXPECT_TRUE(fetchV2Ray(c, "tok", testParser).empty()) << cs.name;
    EXPECT_EQ(subs.requests(), cs.subRequests) << cs.name;
  }
}

TEST_F(CatalogueFetch, SubscriptionOfAnotherSchemeReadsNoFile) {
  // The program runs as root: a sub_url that names a local file must not be read.
  const TarvelinClient c = client();
  auto body = fetchURL(c, "file:///etc/shadow");
  EXPECT_FALSE(body.ok());
  answer("/subscriber/v2ray", 200, R"({"peer":{"sub_url":"file:///etc/passwd"}})");
  // Takes any line as a server. With testParser the result would be empty even if the file had
  // been read, and the test would prove nothing.
  const auto acceptAll = [](std::string_view line) -> std::optional<Parsed> {
    Parsed p;
    p.Name = std::string(line);
    p.Outbound = {{"type", "vless"}};
    return p;
  };
  EXPECT_TRUE(fetchV2Ray(c, "tok", acceptAll).empty());  // "root:x:0:0..." would be a line
}

TEST_F(CatalogueFetch, WireguardAndCisco) {
  // The empty second config leaves a gap here too, so the numbers are 0 and 2.
  answer("/subscriber/wg", 200, R"({"peers":[{"config":"a"},{"config":""},{"config":"c"}]})");
  answer("/subscriber/cisco", 200, R"({"peers":[{"server":"h:1"}]})");
  const TarvelinClient c = client();
  EXPECT_EQ(ids(fetchWireguard(c, "tok")),
            (std::vector<std::string>{"wg-0|WireGuard|wireguard", "wg-2|WireGuard|wireguard"}));
  EXPECT_EQ(ids(fetchCisco(c, "tok")), (std::vector<std::string>{"cisco-0|Cisco|cisco"}));
  for (const auto& r : api.received()) EXPECT_EQ(r.header("authorization"), "Bearer tok");

  // Both bodies hold a usable peer, so only the status can empty the lists; a 301 counts as a
  // failure just as a 403 does.
  answer("/subscriber/wg", 403, R"({"peers":[{"config":"a"}]})");
  answer("/subscriber/cisco", 301, R"({"peers":[{"server":"h:1"}]})");
  EXPECT_TRUE(fetchWireguard(c, "tok").empty());
  EXPECT_TRUE(fetchCisco(c, "tok").empty());
}

}  // namespace
}  // namespace tv
