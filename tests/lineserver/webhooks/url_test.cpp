#include <gtest/gtest.h>

#include <stdexcept>

#include "webhooks/url_template.h"
#include "webhooks/webhook_url.h"

namespace telo::webhooks {
namespace {

struct UrlCase {
  const char* text;
  bool tls;
  const char* host;
  uint16_t port;
  const char* target;
};

TEST(WebhookUrlTest, TakesApartWhatItAccepts) {
  const UrlCase cases[] = {
      {"http://crm.local/hook", false, "crm.local", 80, "/hook"},
      {"HTTPS://CRM.Example.org/a/b?x=1&y=2", true, "crm.example.org", 443, "/a/b?x=1&y=2"},
      {"http://127.0.0.1:8080", false, "127.0.0.1", 8080, "/"},
      {"http://[::1]:9000/in#part", false, "::1", 9000, "/in"},
      {"http://host?only=query", false, "host", 80, "/?only=query"},
      {"https://h:65535/%20x", true, "h", 65535, "/%20x"},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.text);
    const WebhookUrl url = ParseWebhookUrl(c.text);
    EXPECT_EQ(url.tls, c.tls);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.target, c.target);
  }
}

TEST(WebhookUrlTest, RefusesWhatWouldGoWrong) {
  const char* bad[] = {
      "ftp://host/x",           // another scheme
      "host/x",                 // no scheme
      "http://user:pw@host/x",  // credentials
      "http:///x",              // no host
      "http://ho st/x",         // space in the host
      "http://host:0/",         // port 0
      "http://host:65536/",     // port too large
      "http://host:/",          // empty port
      "http://[::1/x",          // unclosed bracket
      "http://host/a b",        // a space would end the request line
      "http://host/a\r\nX: y",  // header injection
      "http://host/a\r\nX:y",
      "http://host/a\tb",
      "http://host/a\x7f",
  };
  for (const char* text : bad) EXPECT_THROW(ParseWebhookUrl(text), std::invalid_argument) << text;
  // Credentials are refused as such, so that the user learns where a
  // secret belongs.
  try {
    ParseWebhookUrl("http://user@host/x");
    ADD_FAILURE() << "user information accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("user information"), std::string::npos) << e.what();
  }
}

TEST(WebhookUrlTest, ShowsNoQueryInTheLog) {
  EXPECT_EQ(ParseWebhookUrl("https://hooks.example/in?token=s3cret").Shown(), "https://hooks.example/in");
  EXPECT_EQ(ParseWebhookUrl("http://[::1]:81/p").Shown(), "http://[::1]:81/p");
}

TEST(WebhookUrlTest, RedirectsResolveAndCompareOrigins) {
  const WebhookUrl base = ParseWebhookUrl("http://a.local:8080/in/hook?x=1");
  struct Case {
    const char* location;
    const char* target;  // nullptr: not understood
    bool sameOrigin;
  } cases[] = {
      {"/moved", "/moved", true},
      {"other", "/in/other", true},
      {"http://a.local:8080/x", "/x", true},
      {"http://A.LOCAL:8080/x", "/x", true},
      {"http://a.local/x", "/x", false},        // another port
      {"https://a.local:8080/x", "/x", false},  // another scheme
      {"http://b.local:8080/x", "/x", false},   // another host
      {"//b.local:8080/x", "/x", false},
      {"", nullptr, false},
      {"http://u@b.local/", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    const auto url = ResolveLocation(base, c.location);
    ASSERT_EQ(url.has_value(), c.target != nullptr);
    if (!url) continue;
    EXPECT_EQ(url->target, c.target);
    EXPECT_EQ(url->SameOrigin(base), c.sameOrigin);
  }
}

TEST(UrlTemplateTest, EncodesEveryValueSoNoneChangesTheUrlsShape) {
  const UrlTemplate t = UrlTemplate::Parse("http://crm.local/pop?n={number}&name={name}&line={line}&id={call_id}");
  const std::string hostile = "Eve&admin=1#x/../?y= %\"<>\xe7\x8e\x8b";
  const WebhookUrl url = t.Expand({{"number", "+1 555/0100"}, {"name", hostile}, {"line", "4"}, {"call_id", "ab-1"}});
  EXPECT_EQ(url.host, "crm.local");
  EXPECT_EQ(url.target,
            "/pop?n=%2B1%20555%2F0100&name=Eve%26admin%3D1%23x%2F..%2F%3Fy%3D%20%25%22%3C%3E%E7%8E%8B&line=4&id=ab-1");
}

TEST(UrlTemplateTest, FieldsInThePathAndMissingValues) {
  const UrlTemplate t = UrlTemplate::Parse("https://h:8443/calls/{label}/{event_type}");
  const WebhookUrl url = t.Expand({{"label", "../admin"}});
  EXPECT_TRUE(url.tls);
  EXPECT_EQ(url.port, 8443);
  EXPECT_EQ(url.target, "/calls/..%2Fadmin/");
  EXPECT_EQ(UrlTemplate::Parse("http://h?n={number}").Expand({{"number", "1"}}).target, "/?n=1");
  EXPECT_EQ(UrlTemplate::Parse("http://h").Expand({}).target, "/");
}

TEST(UrlTemplateTest, RefusesFieldsOutsideThePathAndUnknownOnes) {
  const char* bad[] = {
      "http://{name}.local/pop",  // a caller would choose the host
      "http://crm.local:{line}/",
      "http://crm.local/pop?n={phone}",  // unknown field
      "http://crm.local/pop?n={number",  // unclosed
      "http://crm.local/pop?n=number}",
      "http://crm.local/pop#{name}",  // a fragment is never sent
      "mailto:{name}",
  };
  for (const char* text : bad) EXPECT_THROW(UrlTemplate::Parse(text), std::invalid_argument) << text;
}

TEST(UrlTemplateTest, PercentEncodingKeepsOnlyUnreservedCharacters) {
  EXPECT_EQ(PercentEncoded("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(PercentEncoded(std::string("\0\x1f\x7f\xff !*'()", 10)), "%00%1F%7F%FF%20%21%2A%27%28%29");
}

}  // namespace
}  // namespace telo::webhooks
