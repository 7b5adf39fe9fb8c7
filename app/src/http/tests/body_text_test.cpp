/*
 * Decodes small bodies to UTF-8 and compares the bytes, covering the order in which the encoding
 * is chosen: a byte order mark first, then the charset of the content type, then UTF-8. Bytes that
 * are invalid in the chosen encoding become U+FFFD (EF BF BD) instead of failing the call.
 */
#include "http/body_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace brindlemar_lib::http {
namespace {

TEST(DecodeBody, CharsetAndByteOrderMark) {
  // "A\0" is built with an explicit length because a plain literal would end at its zero byte and
  // lose half of the UTF-16 unit.
  const struct {
    const char* name;
    std::string body;
    std::optional<std::string> content_type;
    std::string want;
  } cases[] = {
      {"no content type", "\xd0\x94", std::nullopt, "\xd0\x94"},
      {"windows-1251", "\xc4\xe0", "text/plain; charset=windows-1251", "\xd0\x94\xd0\xb0"},
      {"quoted, upper case name", "\xc4", "text/plain;CHARSET=\"Windows-1251\"", "\xd0\x94"},
      {"koi8-r", "\xe4", "text/plain; charset=koi8-r", "\xd0\x94"},
      {"latin1", "caf\xe9", "text/plain; charset=iso-8859-1", "caf\xc3\xa9"},
      {"unknown charset is utf-8", "\xd0\x94", "text/plain; charset=x-nonsense", "\xd0\x94"},
      {"invalid utf-8 replaced",
       "a\xff"
       "b",
       "text/plain; charset=utf-8",
       "a\xef\xbf\xbd"
       "b"},
      {"utf-8 bom dropped", "\xef\xbb\xbfok", std::nullopt, "ok"},
      {"bom decides over charset", "\xef\xbb\xbf\xd0\x94", "text/plain; charset=windows-1251",
       "\xd0\x94"},
      {"utf-16le bom", std::string("\xff\xfe\x14\x04", 4), std::nullopt, "\xd0\x94"},
      {"utf-16be bom", std::string("\xfe\xff\x04\x14", 4), "text/plain; charset=utf-8", "\xd0\x94"},
      {"utf-16 charset without bom", std::string("A\0", 2), "text/plain; charset=utf-16le", "A"},
      {"invalid in a charset replaced", "a\x82", "text/plain; charset=shift_jis", "a\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_body_text(c.body, c.content_type), c.want) << c.name;
    // The temporary copy selects the call for a body that is given away, which must agree with the
    // one above.
    EXPECT_EQ(decode_body_text(std::string(c.body), c.content_type), c.want) << c.name << ", moved";
  }
}

}  // namespace
}  // namespace brindlemar_lib::http
