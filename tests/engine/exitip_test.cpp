/*
 * Looks up the machine's public address against two local fakes: a plain-HTTP geolocation service
 * and an address service that answers in bare text over TLS. When the geolocation reply can't be
 * used, the address service's text becomes the address and the place fields stay empty. Each test
 * installs handlers on the fakes first and then calls fetchExitInfo or fetchExitIP with the
 * endpoints from services().
 */
#include "engine/exitip.h"

#include <gtest/gtest.h>

#include "support/https_fake.h"

namespace tv {
namespace {

struct ExitIPFixture : ::testing::Test {
  test::TestCA ca;
  test::HttpsFake geo{test::HttpsFake::PlainHttp{}};
  // Takes its certificate from ca, so ca must stay declared above it: members are built in order
  // of declaration.
  test::HttpsFake addr{ca};

  ExitServices services() {
    ExitServices s{geo.url(), addr.url(), {}};
    s.transport.extraCAPem = ca.certPem();
    return s;
  }
};

TEST_F(ExitIPFixture, GeolocationAnswersDecideTheFallback) {
  struct Case {
    int status;
    std::string geoBody;
    ExitInfo want;
  } cases[] = {
      {200, R"({"status":"success","query":"203.0.113.7","city":"Frankfurt","country":"Germany","countryCode":"DE"})",
       {"203.0.113.7", "Frankfurt", "Germany", "DE"}},
      {200, R"({"status":"fail","query":"203.0.113.7","city":"X"})", {"198.51.100.9", "", "", ""}},
      {200, R"({"status":"success","query":""})", {"198.51.100.9", "", "", ""}},
      {200, R"({"status":"success","query":"203.0.113.7","city":5})", {"198.51.100.9", "", "", ""}},
      {200, "<html>", {"198.51.100.9", "", "", ""}},
      // Any status: a body that decodes counts.
      {503, R"({"status":"success","query":"203.0.113.8"})", {"203.0.113.8", "", "", ""}},
  };
  // The blanks and the newline are there to be trimmed: the cases below expect the bare address.
  addr.on("/", [](const test::FakeRequest&) { return test::FakeReply::text(200, "  198.51.100.9\n"); });
  for (const auto& c : cases) {
    geo.on("/json/", [&](const test::FakeRequest& r) {
      EXPECT_EQ(r.target, "/json/?fields=status,query,city,country,countryCode");
      return test::FakeReply::json(c.status, c.geoBody);
    });
    const ExitInfo got = fetchExitInfo(services());
    EXPECT_EQ(got.ip, c.want.ip) << c.geoBody;
    EXPECT_EQ(got.city, c.want.city) << c.geoBody;
    EXPECT_EQ(got.country, c.want.country) << c.geoBody;
    EXPECT_EQ(got.cc, c.want.cc) << c.geoBody;
  }
}

TEST_F(ExitIPFixture, AddressServiceBodyIsCutTo64BytesAndTrimmed) {
  // One blank and 100 letters make 101 bytes. Cutting to 64 leaves the blank and 63 letters, and
  // trimming then drops the blank; trimming first would leave 64 letters.
  const std::string longBody = " " + std::string(100, 'a');
  addr.on("/", [&](const test::FakeRequest&) { return test::FakeReply::text(200, longBody); });
  EXPECT_EQ(fetchExitIP(services()), std::string(63, 'a'));
}

TEST_F(ExitIPFixture, AddressServiceErrorPagesAreNoAddress) {
  for (int status : {404, 500, 503, 302}) {
    addr.on("/", [&](const test::FakeRequest&) { return test::FakeReply::text(status, "not found"); });
    EXPECT_EQ(fetchExitIP(services()), "") << status;
  }
  // A success status with an empty body is no address either.
  addr.on("/", [](const test::FakeRequest&) { return test::FakeReply::text(204, ""); });
  EXPECT_EQ(fetchExitIP(services()), "");
}

TEST_F(ExitIPFixture, BothServicesDownGiveEmptyStrings) {
  ExitServices s = services();
  geo.stop();
  addr.stop();
  const ExitInfo got = fetchExitInfo(s);
  EXPECT_EQ(got.ip + got.city + got.country + got.cc, "");
}

TEST_F(ExitIPFixture, EveryLookupOpensFreshConnections) {
  addr.on("/", [](const test::FakeRequest&) { return test::FakeReply::text(200, "198.51.100.9"); });
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fetchExitIP(services()), "198.51.100.9");
  // Three lookups must show as three connections; a reused one would make the count smaller.
  EXPECT_EQ(addr.connections(), 3);
}

}  // namespace
}  // namespace tv
