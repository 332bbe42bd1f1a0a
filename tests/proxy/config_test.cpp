/*
 * Builds core configuration documents from a proxy outbound or from WireGuard text and compares
 * them with the expected JSON, whole or in part. Both builders return the document together with
 * the secret placed in it, and that secret is new for each call, so comparisons between documents
 * first remove it. Rule-set paths depend on the temporary folder of the test and are worked out
 * from it. The last tests take the secret reader and the log object on their own.
 */
#include "base/fs.h"
#include "proxy/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "account/account.h"
#include "support/test_util.h"

namespace tv {
namespace {

// Rule-set paths live below the work folder, which follows the configuration-folder variable.
class CoreConfigTest : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, and env reads home.path(), so home has to
  // stay first.
  test::TempDir home;
  test::ScopedEnv env{test::kConfigHomeVar, home.path()};

  std::string rulePath(const std::string& name) const {
    return joinPath(joinPath(joinPath(home.path(), "Tarvelin"), "rules"), name);
  }

  static Server vlessServer() {
    Server s;
    s.ID = "v2ray-1";
    s.Name = "Germany";
    s.Protocol = "vless";
    s.Outbound = Json::parse(R"({"type": "vless", "server": "de.example.net", "server_port": 443,
        "uuid": "6b1c8a4e-0000-4000-8000-000000000001", "flow": "xtls-rprx-vision",
        "tls": {"enabled": true, "server_name": "de.example.net",
                "utls": {"enabled": true, "fingerprint": "chrome"}}})");
    return s;
  }

  // ASSERT macros return without a value and can't be used in a function that returns one. A
  // failed build is therefore recorded by EXPECT, and the caller goes on with a null document.
  static Json build(const Json& outbound, bool bypass) {
    auto c = configForOutbound(outbound, "", bypass);
    EXPECT_TRUE(c.ok());
    return c ? c->doc : Json();
  }
};

// Every occurrence of a key anywhere in the tree.
int countKey(const Json& j, const std::string& key) {
  int n = 0;
  if (j.is_object()) {
    // Counts member names, not string values, and goes on into the value of a match. A document
    // with bypass gives 3 for "rule_set": the DNS rule, the route rule and the list of
    // definitions.
    for (const auto& [k, v] : j.items()) n += (k == key) + countKey(v, key);
  } else if (j.is_array()) {
    for (const auto& v : j) n += countKey(v, key);
  }
  return n;
}

// Takes the document by value, so the caller's own copy keeps its secret.
Json withoutSecret(Json doc) {
  doc["experimental"]["clash_api"].erase("secret");
  return doc;
}

TEST_F(CoreConfigTest, ProxyDocumentWithBypassIsComplete) {
  const Server s = vlessServer();
  auto c = configForOutbound(s.Outbound, "", true);
  ASSERT_TRUE(c.ok());
  // The whole document is compared, so a member added to or dropped from the builder fails here,
  // as does a changed order of rules. GEOSITE, GEOIP and SECRET only mark the places filled in
  // below, since those values differ from run to run.
  Json want = Json::parse(R"({
    "log": {"level": "warn", "timestamp": true},
    "dns": {
      "servers": [
        {"type": "tcp", "tag": "remote", "server": "1.1.1.1", "detour": "proxy"},
        {"type": "udp", "tag": "local", "server": "223.5.5.5"}],
      "rules": [{"clash_mode": "Direct", "server": "local"}, {"rule_set": "geosite-ir", "server": "local"}],
      "final": "remote",
      "strategy": "prefer_ipv4"},
    "inbounds": [{"type": "tun", "tag": "tun-in", "interface_name": "Tarvelin",
                  "address": ["172.19.0.1/30", "fdfe:dcba:9876::1/126"], "mtu": 1500,
                  "auto_route": true, "strict_route": true, "stack": "gvisor"}],
    "outbounds": [
      {"type": "vless", "server": "de.example.net", "server_port": 443,
       "uuid": "6b1c8a4e-0000-4000-8000-000000000001", "flow": "xtls-rprx-vision",
       "tls": {"enabled": true, "server_name": "de.example.net",
               "utls": {"enabled": true, "fingerprint": "chrome"}},
       "tag": "proxy"},
      {"type": "direct", "tag": "direct"}],
    "route": {
      "rules": [{"action": "sniff"}, {"protocol": "dns", "action": "hijack-dns"},
                {"ip_is_private": true, "outbound": "direct"},
                {"rule_set": ["geosite-ir", "geoip-ir"], "outbound": "direct"}],
      "rule_set": [
        {"type": "local", "tag": "geosite-ir", "format": "binary", "path": "GEOSITE"},
        {"type": "local", "tag": "geoip-ir", "format": "binary", "path": "GEOIP"}],
      "final": "proxy",
      "auto_detect_interface": true,
      "default_domain_resolver": {"server": "local"}},
    "experimental": {"clash_api": {"external_controller": "127.0.0.1:9191", "secret": "SECRET"}}
  })");
  want["route"]["rule_set"][0]["path"] = rulePath("geosite-ir.srs");
  want["route"]["rule_set"][1]["path"] = rulePath("geoip-ir.srs");
  want["experimental"]["clash_api"]["secret"] = c->secret;
  EXPECT_EQ(c->doc, want) << c->doc.dump(2);
}

// A WireGuard tunnel goes under "endpoints", leaving only the direct entry in "outbounds". It
// carries the same "proxy" tag as an ordinary outbound, which is what lets the route's final and
// the DNS detour stay the same for both kinds.
TEST_F(CoreConfigTest, WireguardDocumentUsesAnEndpoint) {
  auto c = configForWireguard(
      "[Interface]\nPrivateKey = k\nAddress = 10.8.0.2/32\n[Peer]\n"
      "PublicKey = p\nEndpoint = 198.51.100.7:51820\n",
      "", false);
  ASSERT_TRUE(c.ok());
  const Json& doc = c->doc;
  EXPECT_EQ(doc["outbounds"], Json::parse(R"([{"type": "direct", "tag": "direct"}])"));
  ASSERT_EQ(doc["endpoints"].size(), 1u);
  EXPECT_EQ(doc["endpoints"][0]["tag"], "proxy");
  EXPECT_EQ(doc["endpoints"][0]["type"], "wireguard");
  EXPECT_EQ(doc["endpoints"][0]["peers"][0]["address"], "198.51.100.7");
  EXPECT_EQ(doc["route"]["final"], "proxy");
  EXPECT_EQ(doc["dns"]["servers"][0]["detour"], "proxy");
  std::set<std::string> keys;
  // Comparing the full set of names also catches a stray top-level member, which the single
  // lookups above would miss.
  for (const auto& [k, v] : doc.items()) keys.insert(k);
  EXPECT_EQ(keys, (std::set<std::string>{"log", "dns", "inbounds", "outbounds", "endpoints",
                                         "route", "experimental"}));
}

// What bypass changes, for both kinds of document: one more DNS rule, one more route rule at the
// end, and the rule-set definitions; nothing else.
TEST_F(CoreConfigTest, BypassAddsOnlyTheIranianRules) {
  // The two lambdas have different types, so std::function is what lets them share one array and
  // one loop body.
  const std::function<Json(bool)> builders[] = {
      [](bool bypass) { return build(vlessServer().Outbound, bypass); },
      [](bool bypass) {
        auto c = configForWireguard("PrivateKey=k\nEndpoint=h:1\n", "", bypass);
        return c ? c->doc : Json();
      },
  };
  for (const auto& make : builders) {
    const Json off = withoutSecret(make(false));
    const Json on = withoutSecret(make(true));
    EXPECT_EQ(countKey(off, "rule_set"), 0);
    EXPECT_EQ(off["dns"]["rules"], Json::parse(R"([{"clash_mode": "Direct", "server": "local"}])"));
    // The three are sniff, hijack-dns and the direct rule for private addresses, which are there
    // with or without bypass.
    EXPECT_EQ(off["route"]["rules"].size(), 3u);

    ASSERT_EQ(on["dns"]["rules"].size(), 2u);
    EXPECT_EQ(on["dns"]["rules"][1],
              Json::parse(R"({"rule_set": "geosite-ir", "server": "local"})"));
    ASSERT_EQ(on["route"]["rules"].size(), 4u);
    EXPECT_EQ(on["route"]["rules"].back(),
              Json::parse(R"({"rule_set": ["geosite-ir", "geoip-ir"], "outbound": "direct"})"));
    ASSERT_EQ(on["route"]["rule_set"].size(), 2u);
    EXPECT_EQ(on["route"]["rule_set"][0]["path"], rulePath("geosite-ir.srs"));
    EXPECT_EQ(on["route"]["rule_set"][1]["path"], rulePath("geoip-ir.srs"));

    // Undo the three additions and the documents agree.
    Json reduced = on;
    // The size checks above make these positions valid: the DNS addition is the second of 2 rules
    // (index 1), the route addition the last of 4 (index 3). A new rule in the builder shifts
    // them, and the final comparison then fails.
    reduced["dns"]["rules"].erase(1);
    reduced["route"]["rules"].erase(3);
    reduced["route"].erase("rule_set");
    EXPECT_EQ(reduced, off);
  }
}

TEST_F(CoreConfigTest, StoredOutboundStaysUntouched) {
  const Server s = vlessServer();
  const Json stored = s.Outbound;
  const Json first = build(s.Outbound, true);
  // Building twice from the same server shows that the first build left nothing behind in it, such
  // as the "proxy" tag.
  const Json second = build(s.Outbound, true);
  EXPECT_EQ(s.Outbound, stored);
  EXPECT_FALSE(s.Outbound.contains("tag"));
  EXPECT_EQ(first["outbounds"][0]["tag"], "proxy");
  EXPECT_EQ(withoutSecret(first), withoutSecret(second));

  // A tag the outbound already carries is replaced; every other member is copied as it is.
  Json tagged = stored;
  tagged["tag"] = "old";
  tagged["unknown_member"] = Json::array({1, 2});
  const Json doc = build(tagged, false);
  Json want = tagged;
  want["tag"] = "proxy";
  EXPECT_EQ(doc["outbounds"][0], want);
  EXPECT_EQ(tagged["tag"], "old");
}

TEST_F(CoreConfigTest, OutboundThatIsNotAnObjectGivesATaggedEmptyOutbound) {
  // Null, an array and a string all give the same result: nothing is copied, but the tag is still
  // set, so the route's final and the DNS detour name an entry that exists.
  for (const Json& bad : {Json(), Json::array({1}), Json("vless")}) {
    const Json doc = build(bad, false);
    EXPECT_EQ(doc["outbounds"][0], Json::parse(R"({"tag": "proxy"})")) << bad.dump();
  }
}

TEST_F(CoreConfigTest, EveryStartGetsItsOwnSecret) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    // Odd rounds build from an outbound and even ones from WireGuard text, four each, so a repeat
    // between the two builders would be noticed as well.
    auto c = i % 2 ? configForOutbound(vlessServer().Outbound, "", true)
                   : configForWireguard("PrivateKey=k", "", true);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c->secret.size(), 64u);
    EXPECT_EQ(c->secret.find_first_not_of("0123456789abcdef"), std::string::npos) << c->secret;
    // 64 random hex digits: each digit about 4 times; none anywhere near a third of them.
    for (const char d : std::string("0123456789abcdef")) {
      EXPECT_LT(std::count(c->secret.begin(), c->secret.end(), d), 21) << c->secret;
    }
    EXPECT_EQ(c->doc["experimental"]["clash_api"]["secret"], c->secret);
    EXPECT_EQ(clashSecretOf(c->doc), c->secret);
    seen.insert(c->secret);
  }
  EXPECT_EQ(seen.size(), 8u);
}

// Each text breaks the path experimental, clash_api, secret at another step: a member is absent,
// has the wrong type, or the document itself is an array. The answer is an empty string each time,
// not an exception.
TEST(CoreConfigPieces, SecretOfDocumentsWithoutOne) {
  for (const char* text :
       {R"({})", R"({"experimental": {}})", R"({"experimental": {"clash_api": []}})",
        R"({"experimental": {"clash_api": {"secret": 5}}})", R"([])"}) {
    EXPECT_EQ(clashSecretOf(Json::parse(text)), "") << text;
  }
}

// The log path decides the level too: without one it is "warn" and there is no "output" member,
// with one it is "info" and the path is passed on.
TEST(CoreConfigPieces, LogObject) {
  EXPECT_EQ(logObject(""), Json::parse(R"({"level": "warn", "timestamp": true})"));
  EXPECT_EQ(logObject("/tmp/x/core.log"),
            Json::parse(R"({"level": "info", "timestamp": true, "output": "/tmp/x/core.log"})"));
}

}  // namespace
}  // namespace tv
