// Every kind of document the program writes, checked by the real proxy core (`sing-box check`),
// which refuses a document with a single field it does not know. The links cover every option
// the parsers read; each gives a document with the bypass rule sets and one without.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.h"
#include "base/fs.h"
#include "engine/payload.h"
#include "engine/process.h"
#include "proxy/bypass_rules.h"
#include "proxy/config.h"
#include "proxy/links.h"
#include "support/built.h"
#include "support/test_util.h"

namespace tv {
namespace {

// Wraps the JSON as a VMess link, which is the scheme followed by the whole object in base64.
std::string vmess(const std::string& json) { return "vmess://" + base64Encode(json); }

const char* const kUUID = "0d3b0f7e-6a51-4c1b-9d5e-2f1a3c4b5d6e";
const char* const kPbk = "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0";  // an X25519 public key
// These two keep the standard base64 alphabet and padding of WireGuard files, while the REALITY
// key above is in the URL-safe form without padding that fits into a link's query.
const char* const kWgPriv = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
const char* const kWgPub = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";

// The list mixes ordinary links with odd ones, such as port 70000 or an unknown cipher, which the
// parser may turn down or adjust. The first entry must remain a link that parses, because
// CoreRefusesAnUnknownMember uses its result without a check. The text after # or in "ps" names
// the link for whoever reads a failure.
std::vector<std::string> shareLinks() {
  // A std::string copy, because a string literal and a const char* can't be joined with +. The
  // same holds for pbk below.
  const std::string u = kUUID;
  // Ends in "?", so the entries built on it begin directly with their query. Links that need
  // another host or port spell out the whole address.
  const std::string vl = "vless://" + u + "@vpn.example.net:443?";
  const std::string pbk = kPbk;
  return {
      // VMess: each transport, TLS, ciphers, odd values.
      vmess(R"({"v":"2","ps":"plain","add":"203.0.113.10","port":"10086","id":")" + u + R"(","aid":"0","net":"tcp","type":"none"})"),
      vmess(R"({"ps":"ws tls","add":"vpn.example.net","port":443,"id":")" + u + R"(","aid":0,"scy":"aes-128-gcm","net":"ws","path":"/ray","host":"cdn.example.net","tls":"tls","sni":"vpn.example.net","alpn":"h2,http/1.1"})"),
      vmess(R"({"ps":"grpc","add":"vpn.example.net","port":"443","id":")" + u + R"(","net":"grpc","path":"svc","tls":"tls","host":"vpn.example.net"})"),
      vmess(R"({"ps":"h2","add":"vpn.example.net","port":"443","id":")" + u + R"(","net":"h2","path":"/h2","host":"vpn.example.net","tls":"tls"})"),
      vmess(R"({"ps":"http","add":"vpn.example.net","port":"80","id":")" + u + R"(","net":"http","path":"/","host":"a.example.net"})"),
      vmess(R"({"ps":"httpupgrade","add":"vpn.example.net","port":"80","id":")" + u + R"(","net":"httpupgrade","path":"/up","host":"a.example.net"})"),
      vmess(R"({"ps":"kcp falls back to tcp","add":"2001:db8::10","port":"1","id":")" + u + R"(","scy":"chacha20-poly1305","net":"kcp"})"),
      vmess(R"({"ps":"zero","add":"vpn.example.net","port":"65535","id":")" + u + R"(","scy":"zero","aid":"2"})"),
      vmess(R"({"ps":"none","add":"vpn.example.net","id":")" + u + R"(","scy":"none","tls":"tls"})"),
      vmess(R"({"ps":"port out of range","add":"vpn.example.net","port":"70000","id":")" + u + R"("})"),
      vmess(R"({"ps":"negative port","add":"vpn.example.net","port":-443,"id":")" + u + R"("})"),
      // VLESS: plain, TLS, vision, REALITY, every transport, each uTLS fingerprint.
      vl + "security=none&type=tcp#plain",
      vl + "security=tls&sni=vpn.example.net&alpn=h2,http/1.1&fp=chrome&flow=xtls-rprx-vision#vision",
      vl + "security=reality&sni=www.example.com&pbk=" + pbk + "&sid=6ba85179e30d4fc2&fp=firefox&flow=xtls-rprx-vision&type=tcp#reality",
      vl + "security=reality&sni=www.example.com&pbk=" + pbk + "#reality without fp",
      vl + "security=tls&type=ws&path=%2Fws%3Fed%3D2048&host=cdn.example.net&allowInsecure=1#ws",
      vl + "security=tls&type=grpc&serviceName=grpc-svc&peer=vpn.example.net#grpc",
      vl + "security=tls&type=h2&path=/h2&host=vpn.example.net#h2",
      vl + "security=tls&type=http&path=/h&host=vpn.example.net#http",
      vl + "security=tls&type=httpupgrade&path=/up&host=vpn.example.net#httpupgrade",
      vl + "security=xtls&flow=xtls-rprx-vision-udp443#xtls",
      vl + "security=tls&fp=safari#fp safari",
      vl + "security=tls&fp=ios#fp ios",
      vl + "security=tls&fp=android#fp android",
      vl + "security=tls&fp=edge#fp edge",
      vl + "security=tls&fp=360#fp 360",
      vl + "security=tls&fp=qq#fp qq",
      vl + "security=tls&fp=random#fp random",
      vl + "security=tls&fp=randomized#fp randomized",
      vl + "security=tls&fp=chrome_psk#fp chrome_psk",
      vl + "security=tls&fp=unknown-browser#fp unknown",
      "vless://" + u + "@[2001:db8::1]:8443?security=tls&type=tcp#ipv6",
      "vless://" + u + "@vpn.example.net:1?security=tls&flow=xtls-rprx-direct#old flow",
      "vless://" + u + "@vpn.example.net:65535?security=tls&type=kcp#kcp",
      "vless://" + u + "@vpn.example.net:65536?security=tls#port out of range",
      "vless://" + u + "@vpn.example.net:0?security=tls&fp=Firefox#port 0",
      // Trojan: TLS, transports, without TLS, REALITY, a flow it has no field for.
      "trojan://p%40ss@vpn.example.net:443?security=tls&sni=vpn.example.net&alpn=h2#trojan",
      "trojan://pass@vpn.example.net:443?security=tls&type=ws&path=/t&host=cdn.example.net#trojan ws",
      "trojan://pass@vpn.example.net:443?security=tls&type=grpc&serviceName=t#trojan grpc",
      "trojan://pass@vpn.example.net:443#trojan no security",
      "trojan://pass@vpn.example.net:443?security=tls&flow=xtls-rprx-vision&fp=chrome#trojan flow",
      "trojan://pass@vpn.example.net:443?security=reality&pbk=" + pbk + "&sid=01#trojan reality",
      // Shadowsocks: AEAD, AEAD-2022, the user-info forms, a plugin that is dropped, IPv6.
      "ss://" + base64Encode("aes-256-gcm:secret@203.0.113.20:8388") + "#whole base64",
      "ss://" + base64Encode("chacha20-ietf-poly1305:secret") + "@vpn.example.net:8389#userinfo",
      "ss://2022-blake3-aes-128-gcm:" + base64Encode("0123456789abcdef") + "@vpn.example.net:8390#ss2022",
      "ss://" + base64Encode("2022-blake3-aes-256-gcm:" + base64Encode("0123456789abcdef0123456789abcdef")) + "@[2001:db8::2]:8391#ss2022 v6",
      "ss://" + base64Encode("aes-128-gcm:secret") + "@vpn.example.net:8392/?plugin=v2ray-plugin%3Bpath%3D%2F#plugin",
      "ss://" + base64Encode("none:") + "@vpn.example.net:8393#none",
      "ss://" + base64Encode("rc4-md5:secret") + "@vpn.example.net:8394#old cipher",
      "ss://" + base64Encode("no-such-cipher:secret") + "@vpn.example.net:8395#unknown cipher",
      "ss://2022-blake3-aes-256-gcm:" + base64Encode("short") + "@vpn.example.net:8396#2022 short key",
      "ss://2022-blake3-aes-128-gcm:not-base64@vpn.example.net:8397#2022 key not base64",
      "ss://" + base64Encode("aes-256-gcm:secret@vpn.example.net:99999"),
  };
}

std::vector<std::string> wireGuardTexts() {
  // The [Peer] heading sits inside this piece, so its place in a text matters: what is put before
  // it belongs to the interface (Address, DNS, MTU) and what follows belongs to the peer
  // (AllowedIPs, PresharedKey, Endpoint).
  const std::string keys =
      std::string("PrivateKey = ") + kWgPriv + "\n[Peer]\nPublicKey = " + kWgPub + "\n";
  // Between them the texts cover an endpoint given as IPv4, as IPv6 in brackets and as a host
  // name, and addresses with and without a prefix length. The public key is reused as the
  // preshared key, which needs a value of the same form.
  return {
      "[Interface]\nAddress = 10.7.0.2/32\nDNS = 1.1.1.1\n" + keys +
          "AllowedIPs = 0.0.0.0/0, ::/0\nEndpoint = 203.0.113.30:51820\n",
      "[Interface]\nAddress = 10.7.0.2, fd00::2\nMTU = 1280\n" + keys +
          "PresharedKey = " + kWgPub + "\nPersistentKeepalive = 0\nEndpoint = [2001:db8::3]:51820\n",
      "[Interface]\nAddress = 10.7.0.2/24\n" + keys + "Endpoint = wg.example.net:443\n",
  };
}

struct CoreDocuments : ::testing::Test {
  test::TempDir home;
  // Has to be in force before SetUp runs: rulesSetup writes below this folder, and the documents
  // with bypass point to the rule files there.
  test::ScopedEnv env{test::kConfigHomeVar, home.path()};
  std::string core;

  void SetUp() override {
    TV_NEEDS(!test::coreGz().empty(),
             "the build carries no proxy core (scripts/build-core.sh needs Go)");
    auto gz = readFile(test::coreGz());
    ASSERT_TRUE(gz.ok()) << test::coreGz();
    // The program's own extraction, as at start.
    core = installSingBox(home.file("core"), *gz);
    rulesSetup();
  }

  // The core's verdict on the document: "" when it accepts it, else what it said.
  std::string check(const Json& doc) {
    // Each call writes the same config.json and check.out again, so calls within a test must
    // follow one another. The document is written with indentation, which makes it easier to find
    // what the core complains about.
    const std::string path = home.file("config.json");
    EXPECT_TRUE(writeFileAtomic(path, doc.dump(2)).ok());
    const std::string out = home.file("check.out");
    auto child = ChildProcess::start({core, {"check", "-c", path}, "", out});
    // The reason is returned as text, so that a caller comparing with "" prints it along with the
    // link at fault.
    if (!child) return "not started: " + child.error().message();
    const int code = (*child)->wait();
    if (code == 0) return "";
    auto said = readFile(out);
    // The exit code comes first, so the result is not empty even when the core printed nothing or
    // its output can't be read.
    return "exit " + std::to_string(code) + ": " + (said ? *said : std::string());
  }
};

TEST_F(CoreDocuments, CoreAcceptsEveryDocumentTheLinksGive) {
  // Counts the documents that reached the core, since links that don't parse are passed over. The
  // list has 53 links, so at most 106 documents; the bound of 80 at the end needs 40 links to
  // parse. Without it, a parser that refused everything would pass this test.
  int documents = 0;
  for (const auto& link : shareLinks()) {
    const auto parsed = parseLink(link);
    if (!parsed) continue;  // skipped as the subscription does
    for (const bool bypass : {false, true}) {
      // Passing a log path here puts the "output" member before the core as well. The WireGuard
      // test passes none, so both forms of the log object get checked.
      auto c = configForOutbound(parsed->Outbound, home.file("box.log"), bypass);
      ASSERT_TRUE(c.ok());
      ++documents;
      EXPECT_EQ(check(c->doc), "") << parsed->Name << " (bypass " << bypass << ")\n"
                                   << link << "\n" << parsed->Outbound.dump();
    }
  }
  EXPECT_GE(documents, 80);
}

TEST_F(CoreDocuments, CoreAcceptsEveryWireGuardDocument) {
  for (const auto& text : wireGuardTexts()) {
    for (const bool bypass : {false, true}) {
      auto c = configForWireguard(text, "", bypass);
      // Unlike the links, none of these texts may be passed over: each one has to give a document,
      // which makes 6 checks for the 3 texts.
      ASSERT_TRUE(c.ok());
      EXPECT_EQ(check(c->doc), "") << text << "\n" << c->doc["endpoints"].dump();
    }
  }
}

// The check itself: a document with a member the core does not know is refused.
TEST_F(CoreDocuments, CoreRefusesAnUnknownMember) {
  auto c = configForOutbound(parseLink(shareLinks().front())->Outbound, "", false);
  ASSERT_TRUE(c.ok());
  // The added member is the only difference from a document that the test of the links expects the
  // core to accept, so a refusal here comes down to this one name.
  c->doc["outbounds"][0]["no_such_option"] = true;
  EXPECT_NE(check(c->doc), "");
}

}  // namespace
}  // namespace tv
