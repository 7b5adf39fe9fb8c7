// The parser against tables produced by other implementations: Node's URL (our own table, see
// tests/data/gen_url_table.mjs) and the URL Standard's test data.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "brindlemar/json.h"
#include "brindlemar/url.h"

namespace brindlemar {
namespace {

std::optional<unsigned> escape_at(std::string_view text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return std::nullopt;
  unsigned value = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const char c = text[k];
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(d);
  }
  return value;
}

// The URL Standard's data holds lone surrogates, which UTF-8 cannot carry; a browser reads each
// as U+FFFD, so that is what they become here.
std::string replace_lone_surrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    const auto unit = escape_at(text, i);
    if (!unit) {
      out.append(text.substr(i, 2));
      ++i;
      continue;
    }
    const auto next = escape_at(text, i + 6);
    if (*unit >= 0xD800 && *unit <= 0xDBFF && next && *next >= 0xDC00 && *next <= 0xDFFF) {
      out.append(text.substr(i, 12));
      i += 11;
    } else if (*unit >= 0xD800 && *unit <= 0xDFFF) {
      out += "\\uFFFD";
      i += 5;
    } else {
      out.append(text.substr(i, 6));
      i += 5;
    }
  }
  return out;
}

std::optional<Json> load(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = parse_json_strict(replace_lone_surrogates(text.str()));
  EXPECT_TRUE(parsed.has_value()) << path << ": " << parsed.error();
  return parsed ? std::optional<Json>(std::move(*parsed)) : std::nullopt;
}

std::string port_text(const HttpUrl& url) {
  return url.port ? std::to_string(*url.port) : "";
}

std::string prefixed(char mark, const std::optional<std::string>& part) {
  return part && !part->empty() ? mark + *part : "";
}

// Compares one expectation row (the URL getters' names) with the parse of its input. Node and the
// URL Standard drop an explicit port 80; `port` is what the row says the input wrote.
void expect_row(const Json& row, const std::string& port) {
  const std::string input = row.at("input").get<std::string>();
  SCOPED_TRACE(::testing::PrintToString(input));
  const auto url = parse_http_url(input);
  if (row.value("failure", false)) {
    EXPECT_FALSE(url.has_value()) << url->href();
    return;
  }
  ASSERT_TRUE(url.has_value()) << url.error();
  EXPECT_EQ(url->href(), row.at("href").get<std::string>());
  EXPECT_EQ(url->username, row.at("username").get<std::string>());
  EXPECT_EQ(url->password, row.at("password").get<std::string>());
  EXPECT_EQ(url->host, row.at("hostname").get<std::string>());
  EXPECT_EQ(port_text(*url), port);
  EXPECT_EQ(url->path, row.at("pathname").get<std::string>());
  EXPECT_EQ(prefixed('?', url->query), row.at("search").get<std::string>());
  EXPECT_EQ(prefixed('#', url->fragment), row.at("hash").get<std::string>());
}

TEST(UrlTable, AgreesWithNode) {
  const auto table = load(BM_SOURCE_DIR "/brindlemar-core/tests/data/url_table.json");
  ASSERT_TRUE(table.has_value()) << "url_table.json is missing";
  ASSERT_GE(table->size(), 150u);
  for (const auto& row : *table) {
    expect_row(row, row.value("written_port", row.value("port", std::string())));
  }
}

// The scheme is http and the input does not lean on its base: without an http base every
// "http:" input is absolute, with one only "http:" followed by two slashes of either kind.
bool absolute_http_case(const Json& test) {
  if (!test.is_object() || !test.contains("input")) return false;
  std::string input;
  for (const char c : test.at("input").get<std::string>()) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }
  const auto start = input.find_first_not_of(std::string("\0 ", 2) +
                                             "\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0c\x0e\x0f"
                                             "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c"
                                             "\x1d\x1e\x1f");
  if (start == std::string::npos || input.size() - start < 5) return false;
  std::string scheme = input.substr(start, 5);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http:") return false;
  const Json& base = test.contains("base") ? test.at("base") : Json();
  const bool http_base = base.is_string() && base.get<std::string>().starts_with("http:");
  if (!http_base) return true;
  const std::string after = input.substr(start + 5, 2);
  return after.size() == 2 && (after[0] == '/' || after[0] == '\\') &&
         (after[1] == '/' || after[1] == '\\');
}

TEST(UrlTable, AgreesWithUrlStandardTestData) {
  const std::filesystem::path path = BM_SOURCE_DIR "/../shared/testdata/urltestdata.json";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not there";
  const auto data = load(path);
  ASSERT_TRUE(data.has_value());
  std::size_t ran = 0;
  for (const auto& test : *data) {
    if (!absolute_http_case(test)) continue;
    ++ran;
    // The data writes no port 80 (it is dropped); a written ":80" shows only in the input.
    const std::string port = test.value("port", std::string());
    std::string input;
    for (const char c : test.at("input").get<std::string>()) {
      if (c != '\t' && c != '\n' && c != '\r') input += c;
    }
    static const std::regex kWritten80(":0*80([^0-9]|$)");
    const bool wrote_80 = port.empty() && std::regex_search(input, kWritten80);
    expect_row(test, wrote_80 ? "80" : port);
  }
  EXPECT_GT(ran, 150u);
}

}  // namespace
}  // namespace brindlemar
