#include "proxy/links.h"

#include <gtest/gtest.h>

#include "base/base64.h"

namespace tv {
namespace {

Json J(const char* text) { return Json::parse(text); }

std::string vmess(const std::string& jsonText) { return "vmess://" + base64Encode(jsonText); }

// One link and what must come out of it; an empty wantOutbound means rejected.
struct LinkCase {
  std::string what;
  std::string line;
  std::string wantName;
  std::string wantOutbound;  // JSON text, compared as a whole
};

void runCases(const std::vector<LinkCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what + ": " + c.line);
    const auto got = parseLink(c.line);
    if (c.wantOutbound.empty()) {
      EXPECT_FALSE(got.has_value()) << (got ? got->Outbound.dump() : "");
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->Name, c.wantName);
    EXPECT_EQ(got->Outbound, Json::parse(c.wantOutbound)) << got->Outbound.dump();
  }
}

TEST(ParseLink, Dispatch) {
  const std::string ss = "ss://YWVzLTI1Ni1nY206c2VjcmV0@h.example:1#n";
  const std::string ssOut =
      R"({"type":"shadowsocks","server":"h.example","server_port":1,"method":"aes-256-gcm",)"
      R"("password":"secret"})";
  runCases({
      {"unknown scheme", "http://example.com/", "", ""},
      {"empty", "", "", ""},
      {"blank", " \r\n", "", ""},
      {"prefix in upper case", "VMESS://" + base64Encode(R"({"add":"a"})"), "", ""},
      {"vless in upper case", "VLESS://id@h.example:443", "", ""},
      {"ss without slashes", "ss:/YWVzLTI1Ni1nY206c2VjcmV0@h.example:1", "", ""},
      {"prefix not at the start", "x ss://YWVzLTI1Ni1nY206c2VjcmV0@h.example:1", "", ""},
      {"surrounding spaces and CR", "  " + ss + " \r", "n", ssOut},
      {"tab and NBSP around", "\t\u00a0" + ss + "\u00a0", "n", ssOut},
  });
}

TEST(ParseLink, Vmess) {
  runCases({
      {"full ws+tls, sni empty so host names the server",
       vmess(R"({"v":"2","ps":"Germany 1","add":"de.example.com","port":8443,"id":"uuid-1",)"
             R"("aid":"0","scy":"","net":"ws","type":"none","host":"cdn.example.com",)"
             R"("path":"/ws","tls":"tls","sni":"","alpn":"h2, http/1.1"})"),
       "Germany 1",
       R"({"type":"vmess","server":"de.example.com","server_port":8443,"uuid":"uuid-1",)"
       R"("security":"auto","alter_id":0,)"
       R"("tls":{"enabled":true,"server_name":"cdn.example.com","alpn":["h2","http/1.1"]},)"
       R"("transport":{"type":"ws","path":"/ws","headers":{"Host":"cdn.example.com"}}})"},
      {"port as text", vmess(R"({"add":"a.example","port":"8443","id":"u"})"), "a.example",
       R"({"type":"vmess","server":"a.example","server_port":8443,"uuid":"u",)"
       R"("security":"auto","alter_id":0})"},
      {"port, aid, scy, net, tls and ps missing", vmess(R"({"add":"a.example","id":"u"})"),
       "a.example",
       R"({"type":"vmess","server":"a.example","server_port":443,"uuid":"u",)"
       R"("security":"auto","alter_id":0})"},
      {"nothing at all", vmess("{}"), "",
       R"({"type":"vmess","server":"","server_port":443,"uuid":"","security":"auto",)"
       R"("alter_id":0})"},
      {"numbers as floats and text, sni beats host",
       vmess(R"({"add":"a.example","port":2053.0,"id":123,"aid":"2","scy":"aes-128-gcm",)"
             R"("tls":"tls","sni":"sni.example","host":"h.example","ps":" name "})"),
       "name",
       R"({"type":"vmess","server":"a.example","server_port":2053,"uuid":"123",)"
       R"("security":"aes-128-gcm","alter_id":2,)"
       R"("tls":{"enabled":true,"server_name":"sni.example"}})"},
      {"non-numeric port and fractional aid fall back",
       vmess(R"({"add":"a.example","port":"https","aid":1.5,"id":"u"})"), "a.example",
       R"({"type":"vmess","server":"a.example","server_port":443,"uuid":"u",)"
       R"("security":"auto","alter_id":0})"},
      {"port out of range", vmess(R"({"add":"a","port":70000})"), "a", ""},
      {"negative port", vmess(R"({"add":"a","port":-1})"), "a", ""},
      {"highest port", vmess(R"({"add":"a","port":65535})"), "a",
       R"({"type":"vmess","server":"a","server_port":65535,"uuid":"","security":"auto",)"
       R"("alter_id":0})"},
      {"grpc service name from path",
       vmess(R"({"add":"g.example","port":443,"id":"u","net":"grpc","path":"svc-name",)"
             R"("host":"ignored.example"})"),
       "g.example",
       R"({"type":"vmess","server":"g.example","server_port":443,"uuid":"u",)"
       R"("security":"auto","alter_id":0,"transport":{"type":"grpc","service_name":"svc-name"}})"},
      {"h2 transport, tls only for exactly tls",
       vmess(R"({"add":"a","id":"u","net":"h2","host":"h.example","path":"/p","tls":"TLS"})"), "a",
       R"({"type":"vmess","server":"a","server_port":443,"uuid":"u","security":"auto",)"
       R"("alter_id":0,"transport":{"type":"http","host":["h.example"],"path":"/p"}})"},
      {"httpupgrade transport, blank host and sni give no server name",
       vmess(R"({"add":"a","id":"u","net":"httpupgrade","path":"/up","tls":"tls","host":" "})"),
       "a",
       R"({"type":"vmess","server":"a","server_port":443,"uuid":"u","security":"auto",)"
       R"("alter_id":0,"tls":{"enabled":true},"transport":{"type":"httpupgrade","path":"/up"}})"},
      {"tcp and kcp give no transport", vmess(R"({"add":"a","net":"kcp","type":"none"})"), "a",
       R"({"type":"vmess","server":"a","server_port":443,"uuid":"","security":"auto",)"
       R"("alter_id":0})"},
      {"values are trimmed",
       vmess(R"({"add":" a.example ","port":" 8443 ","net":" ws ","path":" /x ","tls":" tls "})"),
       "a.example",
       R"({"type":"vmess","server":"a.example","server_port":8443,"uuid":"","security":"auto",)"
       R"("alter_id":0,"tls":{"enabled":true},"transport":{"type":"ws","path":"/x"}})"},
      {"non-text members as text", vmess(R"({"add":"a","ps":true,"id":null,"scy":["x"]})"), "true",
       R"({"type":"vmess","server":"a","server_port":443,"uuid":"null","security":"[\"x\"]",)"
       R"("alter_id":0})"},
      {"broken UTF-8 in the name does not cost the link", vmess("{\"add\":\"a\",\"ps\":\"x\xff\"}"),
       "x\uFFFD",
       R"({"type":"vmess","server":"a","server_port":443,"uuid":"","security":"auto",)"
       R"("alter_id":0})"},
      {"body wrapped with CR LF",
       [] {
         std::string b = base64Encode(R"({"add":"wrapped.example","ps":"W","id":"u"})");
         return "vmess://" + b.substr(0, 10) + "\r\n" + b.substr(10);
       }(),
       "W",
       R"({"type":"vmess","server":"wrapped.example","server_port":443,"uuid":"u",)"
       R"("security":"auto","alter_id":0})"},
      {"URL-safe body without padding",
       [] {
         std::string b = base64Encode(R"({"add":"a","ps":"?>?>~~","id":"u"})");
         b = b.substr(0, b.find('='));
         for (char& c : b) c = c == '+' ? '-' : c == '/' ? '_' : c;
         return "vmess://" + b;
       }(),
       "?>?>~~",
       R"({"type":"vmess","server":"a","server_port":443,"uuid":"u","security":"auto",)"
       R"("alter_id":0})"},
      {"not base64", "vmess://not base64!", "", ""},
      {"empty body", "vmess://", "", ""},
      {"base64 of text that is not JSON", "vmess://" + base64Encode("hello"), "", ""},
      {"base64 of a JSON list", vmess(R"([{"add":"a"}])"), "", ""},
      {"base64 of a JSON text", vmess(R"("add")"), "", ""},
      {"base64 of JSON with trailing garbage", vmess(R"({"add":"a"} x)"), "", ""},
  });
}

TEST(ParseLink, VlessAndTrojan) {
  runCases({
      {"reality with pbk and sid but no fp",
       "vless://uuid-1@r.example:443?encryption=none&security=reality&pbk=PUBKEY&sid=ab12"
       "&sni=sni.example&type=grpc&serviceName=svc&flow=xtls-rprx-vision#Name%20One",
       "Name One",
       R"({"type":"vless","server":"r.example","server_port":443,"uuid":"uuid-1",)"
       R"("flow":"xtls-rprx-vision","tls":{"enabled":true,"server_name":"sni.example",)"
       R"("reality":{"enabled":true,"public_key":"PUBKEY","short_id":"ab12"},)"
       R"("utls":{"enabled":true,"fingerprint":"chrome"}},)"
       R"("transport":{"type":"grpc","service_name":"svc"}})"},
      {"reality with fp", "vless://u@r.example?security=reality&fp=firefox", "r.example",
       R"({"type":"vless","server":"r.example","server_port":443,"uuid":"u",)"
       R"("tls":{"enabled":true,"reality":{"enabled":true},)"
       R"("utls":{"enabled":true,"fingerprint":"firefox"}}})"},
      {"tls with fp, alpn list, allowInsecure=1",
       "vless://u@t.example:8443?security=tls&fp=chrome&alpn=h2,http/1.1&allowInsecure=1",
       "t.example",
       R"({"type":"vless","server":"t.example","server_port":8443,"uuid":"u",)"
       R"("tls":{"enabled":true,"insecure":true,"alpn":["h2","http/1.1"],)"
       R"("utls":{"enabled":true,"fingerprint":"chrome"}}})"},
      {"allowInsecure=true does not set insecure",
       "vless://u@t.example?security=tls&allowInsecure=true", "t.example",
       R"({"type":"vless","server":"t.example","server_port":443,"uuid":"u",)"
       R"("tls":{"enabled":true}})"},
      {"xtls counts as tls; alpn entries trimmed, empty ones dropped",
       "vless://u@t.example?security=xtls&alpn=%20h2%20,,%20", "t.example",
       R"({"type":"vless","server":"t.example","server_port":443,"uuid":"u",)"
       R"("tls":{"enabled":true,"alpn":["h2"]}})"},
      {"blank alpn gives none", "vless://u@t.example?security=tls&alpn=,+,", "t.example",
       R"({"type":"vless","server":"t.example","server_port":443,"uuid":"u",)"
       R"("tls":{"enabled":true}})"},
      {"security compared untrimmed and case-sensitive",
       "vless://u@t.example?security=%20tls&sni=s", "t.example",
       R"({"type":"vless","server":"t.example","server_port":443,"uuid":"u"})"},
      {"security TLS in upper case", "vless://u@t.example?security=TLS", "t.example",
       R"({"type":"vless","server":"t.example","server_port":443,"uuid":"u"})"},
      {"blank sni falls back to peer",
       "trojan://pw@t.example:443?security=tls&sni=+&peer=peer.example#T", "T",
       R"({"type":"trojan","server":"t.example","server_port":443,"password":"pw",)"
       R"("tls":{"enabled":true,"server_name":"peer.example"}})"},
      {"sni with spaces around is used as given",
       "trojan://pw@t.example?security=tls&sni=+s.example&peer=p", "t.example",
       R"({"type":"trojan","server":"t.example","server_port":443,"password":"pw",)"
       R"("tls":{"enabled":true,"server_name":" s.example"}})"},
      {"trojan without security has no tls",
       "trojan://secret@tr.example:443?sni=ignored.example#Trojan", "Trojan",
       R"({"type":"trojan","server":"tr.example","server_port":443,"password":"secret"})"},
      {"empty flow and fp are left out", "vless://u@t.example?security=tls&flow=&fp=", "t.example",
       R"({"type":"vless","server":"t.example","server_port":443,"uuid":"u",)"
       R"("tls":{"enabled":true}})"},
      {"ws transport with decoded path and host, first value counts",
       "vless://u@w.example:80?type=ws&path=%2Fws%3Fed%3D2048&host=cdn.example&host=second",
       "w.example",
       R"({"type":"vless","server":"w.example","server_port":80,"uuid":"u",)"
       R"("transport":{"type":"ws","path":"/ws?ed=2048","headers":{"Host":"cdn.example"}}})"},
      {"plus in a query value is a space", "vless://u@w.example?type=ws&path=/a+b", "w.example",
       R"({"type":"vless","server":"w.example","server_port":443,"uuid":"u",)"
       R"("transport":{"type":"ws","path":"/a b"}})"},
      {"http and httpupgrade transports", "vless://u@w.example?type=http&host=h.example&path=/p",
       "w.example",
       R"({"type":"vless","server":"w.example","server_port":443,"uuid":"u",)"
       R"("transport":{"type":"http","host":["h.example"],"path":"/p"}})"},
      {"httpupgrade", "vless://u@w.example?type=httpupgrade&host=h.example", "w.example",
       R"({"type":"vless","server":"w.example","server_port":443,"uuid":"u",)"
       R"("transport":{"type":"httpupgrade","host":"h.example"}})"},
      {"grpc without service name", "vless://u@w.example?type=grpc", "w.example",
       R"({"type":"vless","server":"w.example","server_port":443,"uuid":"u",)"
       R"("transport":{"type":"grpc"}})"},
      {"type tcp", "vless://u@w.example?type=tcp&path=/x", "w.example",
       R"({"type":"vless","server":"w.example","server_port":443,"uuid":"u"})"},
      {"type kcp", "vless://u@w.example?type=kcp", "w.example",
       R"({"type":"vless","server":"w.example","server_port":443,"uuid":"u"})"},
      {"type WS in upper case", "vless://u@w.example?type=WS", "w.example",
       R"({"type":"vless","server":"w.example","server_port":443,"uuid":"u"})"},
      {"a bad escape or a semicolon in the key drops only that pair",
       "vless://u@w.example?type=ws&path=%zz&a;b=1&host=h.example", "w.example",
       R"({"type":"vless","server":"w.example","server_port":443,"uuid":"u",)"
       R"("transport":{"type":"ws","headers":{"Host":"h.example"}}})"},
      {"IPv6 host with port", "vless://u@[2001:db8::1]:8443?security=tls", "2001:db8::1",
       R"({"type":"vless","server":"2001:db8::1","server_port":8443,"uuid":"u",)"
       R"("tls":{"enabled":true}})"},
      {"IPv6 host without port", "trojan://p@[::1]#v6", "v6",
       R"({"type":"trojan","server":"::1","server_port":443,"password":"p"})"},
      {"empty port", "vless://u@h.example:?x=1", "h.example",
       R"({"type":"vless","server":"h.example","server_port":443,"uuid":"u"})"},
      {"port too large for a number", "vless://u@h.example:99999999999999999999", "h.example",
       R"({"type":"vless","server":"h.example","server_port":443,"uuid":"u"})"},
      {"percent-encoded user info, password after a colon ignored",
       "trojan://p%40ss%2Fw:rest@h.example:443", "h.example",
       R"({"type":"trojan","server":"h.example","server_port":443,"password":"p@ss/w"})"},
      {"no user info", "vless://h.example:443", "h.example",
       R"({"type":"vless","server":"h.example","server_port":443,"uuid":""})"},
      {"percent-encoded fragment; plus stays a plus there",
       "vless://u@h.example#%D8%B3%D8%B1%D9%88%D8%B1+1%20%E2%9C%93", "سرور+1 ✓",
       R"({"type":"vless","server":"h.example","server_port":443,"uuid":"u"})"},
      {"empty fragment names after the host", "vless://u@h.example#", "h.example",
       R"({"type":"vless","server":"h.example","server_port":443,"uuid":"u"})"},
      {"non-ASCII host escaped", "vless://u@%C3%A9x.example", "éx.example",
       R"({"type":"vless","server":"éx.example","server_port":443,"uuid":"u"})"},
      {"path and at sign in the user part",
       "vless://a@b@h.example:1/some/path?type=grpc&serviceName=s", "h.example",
       R"({"type":"vless","server":"h.example","server_port":1,"uuid":"a@b",)"
       R"("transport":{"type":"grpc","service_name":"s"}})"},
      // What the proxy core takes in another spelling, and what it cannot carry at all.
      {"the udp443 variant of vision is vision", "vless://u@h.example?flow=xtls-rprx-vision-udp443",
       "h.example",
       R"({"type":"vless","server":"h.example","server_port":443,"uuid":"u",)"
       R"("flow":"xtls-rprx-vision"})"},
      {"a legacy XTLS flow", "vless://u@h.example?security=xtls&flow=xtls-rprx-direct", "", ""},
      {"trojan has no flow", "trojan://p@h.example?flow=xtls-rprx-vision", "h.example",
       R"({"type":"trojan","server":"h.example","server_port":443,"password":"p"})"},
      {"a fingerprint in capitals", "vless://u@h.example?security=tls&fp=Firefox", "h.example",
       R"({"type":"vless","server":"h.example","server_port":443,"uuid":"u",)"
       R"("tls":{"enabled":true,"utls":{"enabled":true,"fingerprint":"firefox"}}})"},
      {"a fingerprint the core does not know", "vless://u@h.example?security=reality&fp=chrome_120",
       "h.example",
       R"({"type":"vless","server":"h.example","server_port":443,"uuid":"u",)"
       R"("tls":{"enabled":true,"reality":{"enabled":true},)"
       R"("utls":{"enabled":true,"fingerprint":"chrome"}}})"},
      {"a port out of range", "vless://u@h.example:65536", "", ""},
      // Links that are not valid URLs.
      {"non-numeric port", "vless://u@h.example:abc?security=tls", "", ""},
      {"bad escape in the fragment", "vless://u@h.example#%zz", "", ""},
      {"bad escape in the user info", "trojan://p%zz@h.example", "", ""},
      {"bad escape in the path", "vless://u@h.example:443/%2", "", ""},
      {"space in the host", "vless://u@h example:443", "", ""},
      {"space in the user info", "vless://a b@h.example", "", ""},
      {"non-ASCII user info", "vless://ü@h.example", "", ""},
      {"escaped ASCII in the host", "vless://u@%41.example", "", ""},
      {"control byte", "vless://u@h.example\x01:443", "", ""},
      {"unbalanced bracket", "vless://u@[::1:443", "", ""},
      {"IPv4 in brackets", "vless://u@[192.0.2.1]:443", "", ""},
      {"junk after the bracket", "vless://u@[::1]x:443", "", ""},
  });
}

TEST(ParseLink, Shadowsocks) {
  const char* out8388 = R"({"type":"shadowsocks","server":"h.example","server_port":8388,)"
                        R"("method":"aes-128-gcm","password":"secret"})";
  runCases({
      {"user-info form, URL-safe base64 without padding",
       "ss://YWVzLTEyOC1nY206dGVzdD8-Pg@198.51.100.7:8443#Fast%20one", "Fast one",
       R"({"type":"shadowsocks","server":"198.51.100.7","server_port":8443,)"
       R"("method":"aes-128-gcm","password":"test?>>"})"},
      {"user-info form, padded standard base64", "ss://YWVzLTEyOC1nY206dGVzdD8+Pg==@h.example:1",
       "h.example",
       R"({"type":"shadowsocks","server":"h.example","server_port":1,)"
       R"("method":"aes-128-gcm","password":"test?>>"})"},
      {"plain user info is used undecoded", "ss://aes-128-gcm:secret@h.example:8388#P", "P",
       out8388},
      {"plain user info is not percent-decoded", "ss://aes-128-gcm:p%40ss@h.example:9#P", "P",
       R"({"type":"shadowsocks","server":"h.example","server_port":9,"method":"aes-128-gcm",)"
       R"("password":"p%40ss"})"},
      {"missing port", "ss://aes-128-gcm:secret@h.example", "h.example", out8388},
      {"non-numeric port", "ss://aes-128-gcm:secret@h.example:port", "h.example", out8388},
      {"plugin parameters dropped", "ss://aes-128-gcm:secret@h.example:8390?plugin=obfs",
       "h.example",
       R"({"type":"shadowsocks","server":"h.example","server_port":8390,)"
       R"("method":"aes-128-gcm","password":"secret"})"},
      {"a slash before the plugin parameters spoils the port",
       "ss://aes-128-gcm:secret@h.example:443/?plugin=obfs", "h.example", out8388},
      {"IPv6 address", "ss://YWVzLTI1Ni1nY206c2VjcmV0@[2001:db8::2]:8389", "2001:db8::2",
       R"({"type":"shadowsocks","server":"2001:db8::2","server_port":8389,)"
       R"("method":"aes-256-gcm","password":"secret"})"},
      {"password after the first colon only, no trimming", "ss://aes-128-gcm: a:b @h.example:1", "h.example",
       R"({"type":"shadowsocks","server":"h.example","server_port":1,"method":"aes-128-gcm",)"
       R"("password":" a:b "})"},
      {"credentials without a colon", "ss://chacha20-ietf@h.example:1", "h.example",
       R"({"type":"shadowsocks","server":"h.example","server_port":1,"method":"chacha20-ietf",)"
       R"("password":""})"},
      {"whole-base64 form with a name decoded as a query component",
       "ss://" + base64Encode("aes-256-gcm:pw@example.com:8389") + "#My+Server%21", "My Server!",
       R"({"type":"shadowsocks","server":"example.com","server_port":8389,)"
       R"("method":"aes-256-gcm","password":"pw"})"},
      {"whole-base64 form, password holding an at sign is cut at the first one",
       "ss://" + base64Encode("aes-128-gcm:p@ss@h.example:7"), "ss@h.example",
       R"({"type":"shadowsocks","server":"ss@h.example","server_port":7,"method":"aes-128-gcm",)"
       R"("password":"p"})"},
      {"whole-base64 form without port", "ss://" + base64Encode("aes-128-gcm:p@h.example"), "h.example",
       R"({"type":"shadowsocks","server":"h.example","server_port":8388,"method":"aes-128-gcm",)"
       R"("password":"p"})"},
      {"whole-base64 form without address", "ss://" + base64Encode("aes-128-gcm:p") + "#N", "N",
       R"({"type":"shadowsocks","server":"","server_port":0,"method":"aes-128-gcm","password":"p"})"},
      {"whole-base64 form with an empty address", "ss://" + base64Encode("aes-128-gcm:p@"), "",
       R"({"type":"shadowsocks","server":"","server_port":8388,"method":"aes-128-gcm","password":"p"})"},
      {"blank name falls back to the host", "ss://aes-128-gcm:p@h.example:1#%20+", "h.example",
       R"({"type":"shadowsocks","server":"h.example","server_port":1,"method":"aes-128-gcm",)"
       R"("password":"p"})"},
      {"undecodable name falls back to the host", "ss://aes-128-gcm:p@h.example:1#%zz", "h.example",
       R"({"type":"shadowsocks","server":"h.example","server_port":1,"method":"aes-128-gcm",)"
       R"("password":"p"})"},
      {"whole-base64 form that is not base64", "ss://not*base64#N", "", ""},
      // What the proxy core cannot carry: the link is skipped.
      {"empty whole-base64 form decodes to nothing", "ss://", "", ""},
      {"a method the core does not implement", "ss://m:p@h.example:1", "", ""},
      {"a port out of range", "ss://aes-128-gcm:p@h.example:65536", "", ""},
      {"2022 method with a key of the method's length",
       "ss://2022-blake3-aes-128-gcm:MDEyMzQ1Njc4OWFiY2RlZg==@h.example:1", "h.example",
       R"({"type":"shadowsocks","server":"h.example","server_port":1,)"
       R"("method":"2022-blake3-aes-128-gcm","password":"MDEyMzQ1Njc4OWFiY2RlZg=="})"},
      {"2022 method with a server and a user key",
       "ss://2022-blake3-aes-128-gcm:MDEyMzQ1Njc4OWFiY2RlZg==:ZmVkY2JhOTg3NjU0MzIxMA==@h.example:1",
       "h.example",
       R"({"type":"shadowsocks","server":"h.example","server_port":1,)"
       R"("method":"2022-blake3-aes-128-gcm",)"
       R"("password":"MDEyMzQ1Njc4OWFiY2RlZg==:ZmVkY2JhOTg3NjU0MzIxMA=="})"},
      {"2022 key too short", "ss://2022-blake3-aes-256-gcm:MDEyMzQ1Njc4OWFiY2RlZg==@h.example:1",
       "", ""},
      {"2022 key without padding", "ss://2022-blake3-aes-128-gcm:MDEyMzQ1Njc4OWFiY2RlZg@h.example:1",
       "", ""},
      {"2022 key that is no base64", "ss://2022-blake3-aes-128-gcm:secret@h.example:1", "", ""},
      {"2022 ChaCha with two keys",
       "ss://2022-blake3-chacha20-poly1305:MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=:"
       "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=@h.example:1",
       "", ""},
  });
}

TEST(Links, ToStr) {
  struct Case {
    Json in;
    std::string want;
  } cases[] = {
      {"text", "text"},
      {"\"quoted\"", "\"quoted\""},  // a text stays exactly as it is
      {"", ""},
      {443, "443"},
      {-7, "-7"},
      {Json(18446744073709551615ULL), "18446744073709551615"},
      {J("1.5"), "1.5"},
      {J("8443.0"), "8443"},
      {J("1e3"), "1000"},
      {J("1e21"), "1000000000000000000000"},
      {J("0.000001"), "0.000001"},
      {J("-0.25"), "-0.25"},
      {J("0.1"), "0.1"},
      {true, "true"},
      {false, "false"},
      {nullptr, "null"},
      {J(R"([1,"a"])"), R"([1,"a"])"},
      {J(R"(["a"])"), R"(["a"])"},
      {J(R"({"k":"v","a":1})"), R"({"a":1,"k":"v"})"},
      {J(R"(["<&>"])"), R"(["\u003c\u0026\u003e"])"},
      {J("[]"), "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(toStr(c.in), c.want) << c.in.dump();
}

TEST(Links, AtoiDefault) {
  struct Case {
    std::string in;
    std::int64_t want;
  } cases[] = {
      {"42", 42},
      {" 42\t", 42},
      {"\u00a042\u3000", 42},
      {"+7", 7},
      {"-7", -7},
      {"0", 0},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", -1},
      {"-9223372036854775809", -1},
      {"", -1},
      {"  ", -1},
      {"+", -1},
      {"-", -1},
      {"+-1", -1},
      {"4 2", -1},
      {"42x", -1},
      {"0x10", -1},
      {"1_000", -1},
      {"1.0", -1},
      {"١٢", -1},  // digits of another script
  };
  for (const auto& c : cases) EXPECT_EQ(atoiDefault(c.in, -1), c.want) << c.in;
}

TEST(Links, HostAndPort) {
  struct Case {
    std::string in;
    std::string host;
    std::int64_t port;
  } cases[] = {
      {"h.example:80", "h.example", 80},
      {"h.example:+80", "h.example", 80},
      {"[2001:db8::1]:443", "2001:db8::1", 443},
      {"[::1]:", "::1", 9},
      {":80", "", 80},
      {"h.example:", "h.example", 9},
      {"h.example:abc", "h.example", 9},
      {"h.example: 80 ", "h.example", 80},
      {"h.example", "h.example", 9},
      {"", "", 9},
      {"2001:db8::1", "2001:db8::1", 9},
      {"[2001:db8::1]", "[2001:db8::1]", 9},
      {"[::1:80", "[::1:80", 9},
      {"::1]:80", "::1]:80", 9},
      {"h]:80", "h]:80", 9},
      {"[h]x:80", "[h]x:80", 9},
      {"[h]:8:0", "[h]:8:0", 9},
      {"[[h]:80", "[[h]:80", 9},
      {"[h]]:80", "[h]]:80", 9},
  };
  for (const auto& c : cases) {
    const auto [host, port] = hostAndPort(c.in, 9);
    EXPECT_EQ(host, c.host) << c.in;
    EXPECT_EQ(port, c.port) << c.in;
  }
}

TEST(Links, OrDefault) {
  EXPECT_EQ(orDefault("", "d"), "d");
  EXPECT_EQ(orDefault(" \t\r\n", "d"), "d");
  EXPECT_EQ(orDefault("\u3000", "d"), "d");
  EXPECT_EQ(orDefault(" x ", "d"), " x ");
  EXPECT_EQ(orDefault("x", "d"), "x");
}

TEST(Links, BuildTLS) {
  struct Case {
    std::string serverName;
    bool insecure;
    std::string alpn;
    std::string want;
  } cases[] = {
      {"", false, "", R"({"enabled":true})"},
      {"s.example", false, "", R"({"enabled":true,"server_name":"s.example"})"},
      {" ", true, "", R"({"enabled":true,"server_name":" ","insecure":true})"},
      {"", false, "h2,http/1.1", R"({"enabled":true,"alpn":["h2","http/1.1"]})"},
      {"", false, " h3 , ,h2,", R"({"enabled":true,"alpn":["h3","h2"]})"},
      {"", false, " , ", R"({"enabled":true})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(buildTLS(c.serverName, c.insecure, c.alpn), Json::parse(c.want)) << c.want;
  }
}

TEST(Links, BuildTransport) {
  struct Case {
    std::string network, path, host, service;
    std::string want;  // "" for none
  } cases[] = {
      {"ws", "", "", "", R"({"type":"ws"})"},
      {"ws", "/p", "h", "s", R"({"type":"ws","path":"/p","headers":{"Host":"h"}})"},
      {"h2", "/p", "h", "s", R"({"type":"http","host":["h"],"path":"/p"})"},
      {"http", "", "", "", R"({"type":"http"})"},
      {"grpc", "/p", "h", "s", R"({"type":"grpc","service_name":"s"})"},
      {"grpc", "/p", "h", "", R"({"type":"grpc"})"},
      {"httpupgrade", "/p", "h", "s", R"({"type":"httpupgrade","host":"h","path":"/p"})"},
      {"tcp", "/p", "h", "s", ""},
      {"kcp", "/p", "h", "s", ""},
      {"quic", "", "", "", ""},
      {"", "", "", "", ""},
      {"WS", "/p", "", "", ""},
      {"ws ", "/p", "", "", ""},
  };
  for (const auto& c : cases) {
    const auto got = buildTransport(c.network, c.path, c.host, c.service);
    if (c.want.empty()) {
      EXPECT_FALSE(got.has_value()) << c.network;
    } else {
      ASSERT_TRUE(got.has_value()) << c.network;
      EXPECT_EQ(*got, Json::parse(c.want)) << c.network;
    }
  }
}

TEST(Links, ValueTypes) {
  // Integers stay integers and flags are JSON true, so the configuration document gets the
  // types the proxy core expects.
  const auto v = parseLink(vmess(R"({"add":"a","port":"8443","aid":"4","tls":"tls"})"));
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->Outbound["server_port"].is_number_integer());
  EXPECT_TRUE(v->Outbound["alter_id"].is_number_integer());
  EXPECT_TRUE(v->Outbound["tls"]["enabled"].is_boolean());
  const auto l =
      parseLink("vless://u@h:1?security=reality&allowInsecure=1&alpn=h2&type=http&host=x");
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->Outbound["server_port"].is_number_integer());
  EXPECT_EQ(l->Outbound["tls"]["insecure"], Json(true));
  EXPECT_EQ(l->Outbound["tls"]["reality"]["enabled"], Json(true));
  EXPECT_EQ(l->Outbound["tls"]["utls"]["enabled"], Json(true));
  EXPECT_TRUE(l->Outbound["tls"]["alpn"].is_array());
  EXPECT_TRUE(l->Outbound["transport"]["host"].is_array());
  const auto s = parseLink("ss://aes-128-gcm:p@h:1");
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->Outbound["server_port"].is_number_integer());
}

}  // namespace
}  // namespace tv
