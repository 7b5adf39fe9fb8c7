/*
 * Tests the http URL parser and the readers for its query. One table lists inputs with the
 * components and href they must give, another lists inputs with the error they must fail with. The
 * remaining tests parse a URL through with_query and read its parameters with query_param and
 * query_map, which differ on repeated names; param_or is tested on a plain map.
 */
#include "brindlemar/url.h"

#include <gtest/gtest.h>

namespace brindlemar {
namespace {

// Keeps an absent port apart from port 0, which the parser accepts.
std::string port_or_dash(const HttpUrl& url) {
  return url.port ? std::to_string(*url.port) : "-";
}

// Covers cleaning, splitting, encoding and host rules together, since they act on each other. In
// the input with control characters, the ends are trimmed and tab, newline and return are dropped
// wherever they stand, but inner spaces stay and are encoded, giving "/%20ab%20". Encoded dots
// count as dots: in "/a/./b/../../c/%2e%2E/d/.." the first two ".." remove b and a, "%2e%2E"
// removes c and the last one removes d, leaving "/".
TEST(ParseHttpUrl, Components) {
  struct Case {
    std::string input, username, password, host, port, path, query, fragment, href;
  };
  // "-" marks an absent port, query or fragment.
  const Case cases[] = {
      {"http://EXAMPLE.com", "", "", "example.com", "-", "/", "-", "-", "http://example.com/"},
      {"http://u:p@h:8443/a/b?x=1#frag", "u", "p", "h", "8443", "/a/b", "x=1", "frag",
       "http://u:p@h:8443/a/b?x=1#frag"},
      // Only the last "@" ends the user information; the first ":" splits it.
      {"http://a@b:c:d@h/", "a%40b", "c%3Ad", "h", "-", "/", "-", "-", "http://a%40b:c%3Ad@h/"},
      {"http://:@h/", "", "", "h", "-", "/", "-", "-", "http://h/"},
      {"http://:pw@h/", "", "pw", "h", "-", "/", "-", "-", "http://:pw@h/"},
      // An explicit port 80 is kept, but href drops it as the http scheme does.
      {"http://h:80/", "", "", "h", "80", "/", "-", "-", "http://h/"},
      {"http://h:080", "", "", "h", "80", "/", "-", "-", "http://h/"},
      {"http://h:0", "", "", "h", "0", "/", "-", "-", "http://h:0/"},
      {"http://h:65535", "", "", "h", "65535", "/", "-", "-", "http://h:65535/"},
      {"http://h:", "", "", "h", "-", "/", "-", "-", "http://h/"},
      {"http://h:00000000000000443", "", "", "h", "443", "/", "-", "-", "http://h:443/"},
      {"  \x01http://h/\t a\nb\r ?q\t#f \x1f", "", "", "h", "-", "/%20ab%20", "q", "f",
       "http://h/%20ab%20?q#f"},
      {"http:\\\\h\\a\\b", "", "", "h", "-", "/a/b", "-", "-", "http://h/a/b"},
      {"HTTP:h/x", "", "", "h", "-", "/x", "-", "-", "http://h/x"},
      {"http://h/a/./b/../../c/%2e%2E/d/..", "", "", "h", "-", "/", "-", "-", "http://h/"},
      {"http://h/a/..", "", "", "h", "-", "/", "-", "-", "http://h/"},
      {"http://h/a/.", "", "", "h", "-", "/a/", "-", "-", "http://h/a/"},
      {"http://h?", "", "", "h", "-", "/", "", "-", "http://h/?"},
      {"http://h#", "", "", "h", "-", "/", "-", "", "http://h/#"},
      {"http://h/p q?a b'\"#c d`<>", "", "", "h", "-", "/p%20q", "a%20b%27%22", "c%20d%60%3C%3E",
       "http://h/p%20q?a%20b%27%22#c%20d%60%3C%3E"},
      {"http://h/\xD0\xBF?\xD0\xBF#\xD0\xBF", "", "", "h", "-", "/%D0%BF", "%D0%BF", "%D0%BF",
       "http://h/%D0%BF?%D0%BF#%D0%BF"},
      // Invalid UTF-8 is read as U+FFFD.
      {"http://h/\xFF", "", "", "h", "-", "/%EF%BF%BD", "-", "-", "http://h/%EF%BF%BD"},
      {"http://h/?a#b#c?d", "", "", "h", "-", "/", "a", "b#c?d", "http://h/?a#b#c?d"},
      // DEL is encoded in every component, "~" in none.
      {"http://u\x7F~:p\x7F@h/p\x7F~?q\x7F~#f\x7F~", "u%7F~", "p%7F", "h", "-", "/p%7F~", "q%7F~",
       "f%7F~", "http://u%7F~:p%7F@h/p%7F~?q%7F~#f%7F~"},
      // Hosts.
      {"http://%41%62.com", "", "", "ab.com", "-", "/", "-", "-", "http://ab.com/"},
      {"http://B\xC3\xBC"
       "cher.DE",
       "", "", "xn--bcher-kva.de", "-", "/", "-", "-", "http://xn--bcher-kva.de/"},
      {"http://fa\xC3\x9F.de", "", "", "xn--fa-hia.de", "-", "/", "-", "-",
       "http://xn--fa-hia.de/"},
      {"http://\xD7\x90\xD7\x91.com", "", "", "xn--4dbc.com", "-", "/", "-", "-",
       "http://xn--4dbc.com/"},
      {"http://-a-.b--c", "", "", "-a-.b--c", "-", "/", "-", "-", "http://-a-.b--c/"},
      {"http://a_b.c.", "", "", "a_b.c.", "-", "/", "-", "-", "http://a_b.c./"},
      {"http://0x7f.1", "", "", "127.0.0.1", "-", "/", "-", "-", "http://127.0.0.1/"},
      {"http://127.1", "", "", "127.0.0.1", "-", "/", "-", "-", "http://127.0.0.1/"},
      {"http://2130706433", "", "", "127.0.0.1", "-", "/", "-", "-", "http://127.0.0.1/"},
      {"http://0300.0250.0.01.", "", "", "192.168.0.1", "-", "/", "-", "-", "http://192.168.0.1/"},
      {"http://0x", "", "", "0.0.0.0", "-", "/", "-", "-", "http://0.0.0.0/"},
      {"http://1.2.3.09a", "", "", "1.2.3.09a", "-", "/", "-", "-", "http://1.2.3.09a/"},
      {"http://[0:0::1]", "", "", "[::1]", "-", "/", "-", "-", "http://[::1]/"},
      {"http://[::ffff:1.2.3.4]:80/", "", "", "[::ffff:102:304]", "80", "/", "-", "-",
       "http://[::ffff:102:304]/"},
      {"http://[1:0:0:2:0:0:0:3]", "", "", "[1:0:0:2::3]", "-", "/", "-", "-",
       "http://[1:0:0:2::3]/"},
      {"http://[1:0::]", "", "", "[1::]", "-", "/", "-", "-", "http://[1::]/"},
      {"http://[ABCD:0:1:0:1:0:1:0]", "", "", "[abcd:0:1:0:1:0:1:0]", "-", "/", "-", "-",
       "http://[abcd:0:1:0:1:0:1:0]/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = parse_http_url(c.input);
    // The message is built only when the check fails, which is when url holds an error to read.
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(url->username, c.username);
    EXPECT_EQ(url->password, c.password);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(port_or_dash(*url), c.port);
    EXPECT_EQ(url->path, c.path);
    // A bare "?" leaves a query that is present but empty, and href still writes it; value_or
    // shows "-" only when there was no "?" at all. The fragment works the same way.
    EXPECT_EQ(url->query.value_or("-"), c.query);
    EXPECT_EQ(url->fragment.value_or("-"), c.fragment);
    // Checked apart from the fields because it is not a plain join of them: port 80 stays in
    // url->port but is left out here.
    EXPECT_EQ(url->href(), c.href);
  }
}

TEST(ParseHttpUrl, FailuresNameTheFault) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "relative URL without a base"},
      {"example.com/a", "relative URL without a base"},
      {"https://h/", "not an http URL"},
      {"http://", "empty host"},
      {"http:///", "empty host"},
      {"http://#f", "empty host"},
      {"http://u@/", "empty host"},
      {"http://u@", "empty host"},
      {"http://:80/", "empty host"},
      {"http://?q", "empty host"},
      {"http://%C2%AD/", "empty host"},
      {"http://h:65536", "invalid port number"},
      {"http://h:99999999999999999999", "invalid port number"},
      {"http://h:8a", "invalid port number"},
      {"http://h:-1", "invalid port number"},
      {"http://h: 80", "invalid port number"},
      {"http://[::1]x:80", "invalid IPv6 address"},
      {"http://1.2.3.4.5", "invalid IPv4 address"},
      {"http://1.2.3.4.0", "invalid IPv4 address"},
      {"http://1.2.3.4.0.", "invalid IPv4 address"},
      {"http://08", "invalid IPv4 address"},
      {"http://256.256.256.256", "invalid IPv4 address"},
      {"http://1.2.3.4294967296", "invalid IPv4 address"},
      {"http://1..2", "invalid IPv4 address"},
      {"http://0x100000000", "invalid IPv4 address"},
      {"http://[::1", "invalid IPv6 address"},
      {"http://::1]/", "empty host"},
      {"http://[1:2:3:4:5:6:7:8:9]", "invalid IPv6 address"},
      {"http://[1::2::3]", "invalid IPv6 address"},
      {"http://[:1]", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7]", "invalid IPv6 address"},
      {"http://[::1.2.3.04]", "invalid IPv6 address"},
      {"http://[::1.2.3]", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:1.2.3.4]", "invalid IPv6 address"},
      {"http://a b/", "forbidden host code point"},
      {"http://a%20b/", "forbidden host code point"},
      {"http://a%25b/", "forbidden host code point"},
      {"http://a<b/", "forbidden host code point"},
      {"http://a^b/", "forbidden host code point"},
      {"http://a|b/", "forbidden host code point"},
      {"http://a%00b/", "forbidden host code point"},
      {"http://\xEF\xBC\x9C"
       "a/",
       "forbidden host code point"},  // U+FF1C maps to "<"
      {"http://xn--a.com/", "invalid international domain name"},
      {"http://%FF.com/", "invalid international domain name"},
      // The Bidi rule holds for every label once any label is right-to-left (Node's URL lets
      // this one through; ICU and the URL Standard do not).
      {"http://a\xD7\x90.com/", "invalid international domain name"},
      {"http://\xD7\x90.a\xD7\x90/", "invalid international domain name"},
      {"http://a\xE2\x80\x8D"
       "b/",
       "invalid international domain name"},  // ZWJ, CONTEXTJ
  };
  for (const auto& [input, error] : cases) {
    SCOPED_TRACE(input);
    const auto url = parse_http_url(input);
    ASSERT_FALSE(url.has_value()) << url->href();
    EXPECT_EQ(url.error(), error);
  }
}

// Uses EXPECT because the fatal ASSERT macros cannot be used in a function that returns a value.
// After a failed parse the caller goes on with an empty HttpUrl.
HttpUrl with_query(std::string_view input) {
  auto url = parse_http_url(input);
  EXPECT_TRUE(url.has_value());
  return url.value_or(HttpUrl{});
}

// The two readers disagree on purpose-built duplicates: query_param stops at "ws", while in
// query_map the later "grpc" replaces it.
TEST(QueryReaders, FirstPairForParamLastPairForMap) {
  const auto url = with_query("http://h/?type=ws&type=grpc");
  EXPECT_EQ(query_param(url, "type"), "ws");
  EXPECT_EQ(query_map(url).at("type"), "grpc");
}

TEST(QueryReaders, FormDecoding) {
  // Each piece between "&" is split at its first "=", so "k=a=b" has the value "a=b". A piece
  // without "=" is a name with an empty value, and "=v" is a value with an empty name.
  const auto url = with_query("http://h/?a+b=%2F&flag&%FF=x&e=&=v&&k=a=b&Key=1&sp=%20+");
  EXPECT_EQ(query_param(url, "a b"), "/");
  EXPECT_EQ(query_param(url, "flag"), "");
  EXPECT_EQ(query_param(url, "\xEF\xBF\xBD"), "x");
  EXPECT_EQ(query_param(url, "e"), "");
  EXPECT_EQ(query_param(url, ""), "v");
  EXPECT_EQ(query_param(url, "k"), "a=b");
  EXPECT_EQ(query_param(url, "sp"), "  ");
  // Names are compared after decoding and with case: "Key" is not found as "key", nor "a b" by its
  // written form "a+b".
  EXPECT_EQ(query_param(url, "key"), std::nullopt);
  EXPECT_EQ(query_param(url, "a+b"), std::nullopt);

  const std::map<std::string, std::string> expected = {
      {"a b", "/"}, {"flag", ""}, {"\xEF\xBF\xBD", "x"}, {"e", ""},
      {"", "v"},    {"k", "a=b"}, {"Key", "1"},          {"sp", "  "}};
  // The empty piece in "&&" must be skipped. It comes after "=v", so if it were stored it would
  // replace "v" under the empty name.
  EXPECT_EQ(query_map(url), expected);
}

TEST(QueryReaders, RawCharactersAreEncodedFirst) {
  // The query is read in its serialized form, so "%FF" and a raw invalid byte both decode to
  // U+FFFD, and "#" ends the query.
  const auto url = with_query("http://h/?v=%FF\xFF&w=\xD0\xBF#x=1");
  // The two replacement characters arise at different times: the raw byte is replaced while the
  // URL is parsed and stored as "%EF%BF%BD", while "%FF" stays an escape until the value is
  // decoded.
  EXPECT_EQ(query_param(url, "v"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(query_param(url, "w"), "\xD0\xBF");
  EXPECT_EQ(query_param(url, "x"), std::nullopt);
}

TEST(QueryReaders, NoQuery) {
  // No query, an empty one, and a "?" after "#", which belongs to the fragment, must all read as
  // having no parameters.
  for (const char* input : {"http://h/", "http://h/?", "http://h/#?a=1"}) {
    const auto url = with_query(input);
    EXPECT_EQ(query_param(url, "a"), std::nullopt);
    EXPECT_TRUE(query_map(url).empty());
  }
}

// The fallback is returned for a missing name and for a present but empty value alike, so "sni"
// gives "host". Names are matched with case, which is why "FP" misses "fp" and gets "chrome".
TEST(ParamOr, EmptyCountsAsMissing) {
  const std::map<std::string, std::string> params = {{"sni", ""}, {"fp", "firefox"}};
  EXPECT_EQ(param_or(params, "fp", "chrome"), "firefox");
  EXPECT_EQ(param_or(params, "sni", "host"), "host");
  EXPECT_EQ(param_or(params, "pbk", ""), "");
  EXPECT_EQ(param_or(params, "FP", "chrome"), "chrome");
}

}  // namespace
}  // namespace brindlemar
