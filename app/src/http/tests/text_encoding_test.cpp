// The charset label and the body's bytes read as the web reads them. Node's TextDecoder is the
// oracle: its label table (getEncodingFromLabel) and its decoders are the Encoding Standard's, run
// here on every case. Where this Node reads a text as the Standard does not (windows-1252, whose
// 0x80 to 0x9F it reads as Latin-1), or cannot read one at all (replacement, x-user-defined), the
// expected text is written out from the Standard's tables instead.
#include "http/text_encoding.h"

#include <brindlemar/json.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "http/body_text.h"
#include "http/client.h"
#include "sys/tool_runner.h"

namespace brindlemar_lib::http {
namespace {

namespace fs = std::filesystem;
using brindlemar::Json;

// The cast to unsigned matters: where char is signed, a byte such as 0xd0 would be negative and
// index outside the digits. As unsigned it splits into 13 and 0, giving "d0".
std::string hex_of(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// The inverse of hex_of: "d094" gives the two bytes D0 94. A single digit left over at the end is
// ignored, and a pair that does not start with a hexadecimal digit makes stoi throw.
std::string bytes_of(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Reads the input file named by its argument, which is argv[1] because a script passed with -e has
// no path of its own. Bytes travel as hexadecimal in both directions, since JSON text cannot carry
// arbitrary ones. A label that Node does not know becomes null, because JSON would otherwise have
// no clear value for undefined.
constexpr const char* kOracle = R"(
const { getEncodingFromLabel } = require('internal/encoding');
const input = JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8'));
console.log(JSON.stringify({
  labels: input.labels.map((label) => getEncodingFromLabel(label) ?? null),
  texts: input.texts.map(([label, hex]) =>
    Buffer.from(new TextDecoder(label).decode(Buffer.from(hex, 'hex')), 'utf8').toString('hex')),
}));
)";

// Node's answers for the labels and for (label, bytes) pairs.
struct OracleAnswer {
  // One entry for each label asked, in the same order; nullopt stands for a label that Node does
  // not know.
  std::vector<std::optional<std::string>> labels;
  std::vector<std::string> texts;  // UTF-8
};
// Asks about all labels and texts in a single run of Node, as starting a process for each case
// would be slow. A failed run is recorded as a test failure and gives an empty answer, so callers
// must compare sizes before they index into it.
OracleAnswer ask_node(const std::vector<std::string>& labels,
                      const std::vector<std::pair<std::string, std::string>>& texts) {
  Json input = {{"labels", labels}, {"texts", Json::array()}};
  // Each pair becomes a two-element array, which the script takes apart as label and hex.
  for (const auto& [label, bytes] : texts) input["texts"].push_back({label, hex_of(bytes)});
  // The process id keeps test programs that run at the same time from overwriting each other's
  // input.
  const fs::path file =
      fs::temp_directory_path() / ("bm-encoding-oracle-" + std::to_string(getpid()) + ".json");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before Node opens it.
  std::ofstream(file) << input.dump();
  // The flag is what lets the script require an internal module; without it the label table cannot
  // be reached.
  auto run = sys::run_tool("/usr/bin/node", {"--expose-internals", "-e", kOracle, file.string()});
  // Removed before the result is looked at, so a failed run leaves no file behind either.
  fs::remove(file);
  OracleAnswer answer;
  if (!run || !run->success()) {
    ADD_FAILURE() << "node (the oracle, always installed here) did not run: "
                  << (run ? run->err : run.error());
    return answer;
  }
  const Json out = Json::parse(run->out);
  for (const auto& name : out["labels"]) {
    answer.labels.push_back(name.is_null() ? std::nullopt
                                           : std::optional<std::string>(name.get<std::string>()));
  }
  for (const auto& hex : out["texts"]) answer.texts.push_back(bytes_of(hex.get<std::string>()));
  return answer;
}

// Makes a missing name comparable and printable: two labels without an encoding both show as
// "(none)" and so count as equal.
std::string display(const std::optional<std::string_view>& name) {
  return name ? std::string(*name) : "(none)";
}

// Every label of the Standard's table, and spellings around them.
const std::vector<std::string> kLabels = {
    "866",
    "cp866",
    "csibm866",
    "ibm866",
    "ansi_x3.4-1968",
    "ascii",
    "cp1252",
    "cp819",
    "csisolatin1",
    "ibm819",
    "iso-8859-1",
    "iso-ir-100",
    "iso8859-1",
    "iso88591",
    "iso_8859-1",
    "iso_8859-1:1987",
    "l1",
    "latin1",
    "us-ascii",
    "windows-1252",
    "x-cp1252",
    "arabic",
    "asmo-708",
    "csiso88596e",
    "csiso88596i",
    "csisolatinarabic",
    "ecma-114",
    "iso-8859-6",
    "iso-8859-6-e",
    "iso-8859-6-i",
    "iso-ir-127",
    "iso8859-6",
    "iso88596",
    "iso_8859-6",
    "iso_8859-6:1987",
    "big5",
    "big5-hkscs",
    "cn-big5",
    "csbig5",
    "x-x-big5",
    "chinese",
    "csgb2312",
    "csiso58gb231280",
    "gb2312",
    "gb_2312",
    "gb_2312-80",
    "gbk",
    "iso-ir-58",
    "x-gbk",
    "cp1250",
    "windows-1250",
    "x-cp1250",
    "cp1251",
    "windows-1251",
    "x-cp1251",
    "cp1253",
    "windows-1253",
    "x-cp1253",
    "cp1254",
    "csisolatin5",
    "iso-8859-9",
    "iso-ir-148",
    "iso8859-9",
    "iso88599",
    "iso_8859-9",
    "iso_8859-9:1989",
    "l5",
    "latin5",
    "windows-1254",
    "x-cp1254",
    "cp1255",
    "windows-1255",
    "x-cp1255",
    "cp1256",
    "windows-1256",
    "x-cp1256",
    "cp1257",
    "windows-1257",
    "x-cp1257",
    "cp1258",
    "windows-1258",
    "x-cp1258",
    "cseuckr",
    "csksc56011987",
    "euc-kr",
    "iso-ir-149",
    "korean",
    "ks_c_5601-1987",
    "ks_c_5601-1989",
    "ksc5601",
    "ksc_5601",
    "windows-949",
    "cseucpkdfmtjapanese",
    "euc-jp",
    "x-euc-jp",
    "csiso2022jp",
    "iso-2022-jp",
    "csiso2022kr",
    "hz-gb-2312",
    "iso-2022-cn",
    "iso-2022-cn-ext",
    "iso-2022-kr",
    "replacement",
    "csiso88598e",
    "csisolatinhebrew",
    "hebrew",
    "iso-8859-8",
    "iso-8859-8-e",
    "iso-ir-138",
    "iso8859-8",
    "iso88598",
    "iso_8859-8",
    "iso_8859-8:1988",
    "visual",
    "csiso88598i",
    "iso-8859-8-i",
    "logical",
    "csisolatin2",
    "iso-8859-2",
    "iso-ir-101",
    "iso8859-2",
    "iso88592",
    "iso_8859-2",
    "iso_8859-2:1987",
    "l2",
    "latin2",
    "csisolatin3",
    "iso-8859-3",
    "iso-ir-109",
    "iso8859-3",
    "iso88593",
    "iso_8859-3",
    "iso_8859-3:1988",
    "l3",
    "latin3",
    "csisolatin4",
    "iso-8859-4",
    "iso-ir-110",
    "iso8859-4",
    "iso88594",
    "iso_8859-4",
    "iso_8859-4:1988",
    "l4",
    "latin4",
    "csisolatin6",
    "iso-8859-10",
    "iso-ir-157",
    "iso8859-10",
    "iso885910",
    "l6",
    "latin6",
    "csisolatin9",
    "iso-8859-15",
    "iso8859-15",
    "iso885915",
    "iso_8859-15",
    "l9",
    "csisolatincyrillic",
    "cyrillic",
    "iso-8859-5",
    "iso-ir-144",
    "iso8859-5",
    "iso88595",
    "iso_8859-5",
    "iso_8859-5:1988",
    "csisolatingreek",
    "ecma-118",
    "elot_928",
    "greek",
    "greek8",
    "iso-8859-7",
    "iso-ir-126",
    "iso8859-7",
    "iso88597",
    "iso_8859-7",
    "iso_8859-7:1987",
    "sun_eu_greek",
    "cskoi8r",
    "koi",
    "koi8",
    "koi8-r",
    "koi8_r",
    "csmacintosh",
    "mac",
    "macintosh",
    "x-mac-roman",
    "csshiftjis",
    "ms932",
    "ms_kanji",
    "shift-jis",
    "shift_jis",
    "sjis",
    "windows-31j",
    "x-sjis",
    "csunicode",
    "iso-10646-ucs-2",
    "ucs-2",
    "unicode",
    "unicodefeff",
    "utf-16",
    "utf-16le",
    "dos-874",
    "iso-8859-11",
    "iso8859-11",
    "iso885911",
    "tis-620",
    "windows-874",
    "gb18030",
    "iso-8859-13",
    "iso8859-13",
    "iso885913",
    "iso-8859-14",
    "iso8859-14",
    "iso885914",
    "iso-8859-16",
    "koi8-ru",
    "koi8-u",
    "unicode-1-1-utf-8",
    "unicode11utf8",
    "unicode20utf8",
    "utf-8",
    "utf8",
    "x-unicode20utf8",
    "unicodefffe",
    "utf-16be",
    "x-mac-cyrillic",
    "x-mac-ukrainian",
    "x-user-defined",
    // Trimmed of ASCII white space only, and ASCII letter case ignored.
    " Latin1\t",
    "\nUTF8\f\r",
    "ISO-8859-1",
    "Windows-1251",
    "SHIFT_JIS",
    "\vutf-8",
    "\xC2\xA0latin1",
    "latin1;",
    "",
    // Labels other readers know and the Standard does not.
    "x-nonsense",
    "cp1125",
    "iso-8859-1-i",
    "utf-32",
    "utf-7",
    "x-mac-greek",
    "ucs-4",
    "8859-1",
};

// Compares the whole label table with Node's, including spellings that must not match. A vertical
// tab or a no-break space in front is not trimmed, so those labels stay unknown, while the ASCII
// white space around " Latin1\t" is removed.
TEST(EncodingLabel, AsNodeReadsIt) {
  const auto node = ask_node(kLabels, {});
  // Stops here if Node did not run, because the loop reads one answer for each label.
  ASSERT_EQ(node.labels.size(), kLabels.size());
  for (std::size_t i = 0; i < kLabels.size(); ++i) {
    const auto ours = encoding_for_label(kLabels[i]);
    EXPECT_EQ(display(ours), display(node.labels[i])) << "label \"" << kLabels[i] << "\"";
  }
}

// These pairs are written out by hand, so the main aliases remain tested independently of what the
// installed Node says. Several labels share one encoding: "ascii" and "latin1" both mean
// windows-1252, and "gb2312" means gbk.
TEST(EncodingLabel, TheStandardsOwnExamples) {
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {"iso-8859-1", "windows-1252"}, {"latin1", "windows-1252"},
      {"ascii", "windows-1252"},      {"us-ascii", "windows-1252"},
      {" UTF-8 ", "utf-8"},           {"utf-16", "utf-16le"},
      {"iso-2022-kr", "replacement"}, {"gb2312", "gbk"},
      {"tis-620", "windows-874"},     {"koi8-ru", "koi8-u"},
      {"x-nonsense", std::nullopt},
  };
  for (const auto& [label, want] : cases) {
    EXPECT_EQ(display(encoding_for_label(label)), display(want)) << label;
  }
}

// Gives the bytes 0 to 255 in order, so one body covers an entire single-byte table, unassigned
// positions included.
std::string all_bytes() {
  std::string out;
  for (int b = 0; b < 256; ++b) out.push_back(static_cast<char>(b));
  return out;
}

// The body, read by the charset label of its Content-Type, both ways the client offers.
void expect_body(const std::string& label, const std::string& bytes, const std::string& want) {
  // The label is put in unquoted, so it must not contain a semicolon or blanks that belong to it.
  const std::string content_type = "text/plain; charset=" + label;
  // Both sides are compared as hexadecimal, so a failure shows the exact bytes even where they are
  // control characters or broken text. The view and the temporary string below pick the two
  // overloads, which must give the same result.
  EXPECT_EQ(hex_of(decode_body_text(std::string_view(bytes), content_type)), hex_of(want))
      << label << ": " << hex_of(bytes);
  EXPECT_EQ(hex_of(decode_body_text(std::string(bytes), content_type)), hex_of(want))
      << label << ", moved: " << hex_of(bytes);
}

// The expected texts come from Node at run time, so this list holds only inputs. Broken input
// matters as much as valid input here, because decoders can differ in how many replacement
// characters they give for it.
TEST(EncodingDecode, BodiesAsNodeReadsThem) {
  std::vector<std::pair<std::string, std::string>> cases;
  // Every byte of each single-byte encoding (windows-1252 below).
  for (const char* label :
       {"ibm866",        "iso-8859-2",   "iso-8859-3",   "iso-8859-4",   "iso-8859-5",
        "iso-8859-6",    "iso-8859-7",   "iso-8859-8",   "iso-8859-8-i", "iso-8859-10",
        "iso-8859-13",   "iso-8859-14",  "iso-8859-15",  "koi8-r",       "koi8-u",
        "macintosh",     "windows-874",  "windows-1250", "windows-1251", "windows-1253",
        "windows-1254",  "windows-1255", "windows-1256", "windows-1257", "windows-1258",
        "x-mac-cyrillic"}) {
    cases.emplace_back(label, all_bytes());
  }
  // Other labels of them, and the multi-byte encodings: whole characters, broken and cut ones.
  const std::pair<const char*, std::string> samples[] = {
      {"cp1251", "\xcf\xf0\xe8\xe2\xe5\xf2"},
      {"l2", "\xa1\xb1"},
      {"utf-8",
       "a\xff"
       "b\xe2\x82\xac\xc0\xaf\xe2\x82"},
      {"utf-8", "\xed\xa0\x80\xf4\x90\x80\x80\xf0\x9f\x98\x80\xf0\x9f\x98"},
      {"utf-16le", std::string("A\0\x00\xd8"
                               "B\0\x3d\xd8\x00\xdeZ",
                               11)},
      {"utf-16be", std::string("\0A\xd8\x00\0B\xd8\x3d\xde\x00\0", 11)},
      {"gbk", "\xb0\xa1\x81\x40\x80\xff\xa1"},
      {"gb18030", "\xb0\xa1\x81\x30\x81\x30\x80\x84\x31\xa4\x39\xfe"},
      {"big5",
       "\xa4\x40\xa1\x40\x87\x40\x80\xfe\xfe"
       "A\xa4"},
      {"euc-jp", "\xa4\xa2\x8e\xb1\x8f\xb0\xa1\xff\xa4"},
      {"iso-2022-jp", "\x1b$B\x30\x21\x1b(BA\x1b(J\x5c\x7e\x1b(B\x1b$B\x30"},
      {"shift_jis", "\x82\xa0\x88\x9f\xa0\xfd\x81\x7f\x82"},
      {"euc-kr", "\xb0\xa1\xc9\xa1\x81\x41\xff\xb0"},
  };
  // The UTF-16 samples are 11 bytes long on purpose: a letter, a lone surrogate, another letter, a
  // valid pair (D83D DE00, which is U+1F600) and one odd byte at the end. Their explicit length
  // keeps the zero bytes. Literals are split where a following letter such as B would be read as
  // part of the hexadecimal escape before it.
  for (const auto& [label, bytes] : samples) cases.emplace_back(label, bytes);

  // The single-byte tables and the samples go to Node together, and the answers return in the same
  // order.
  const auto node = ask_node({}, cases);
  // An empty or short answer must end the test before the loop indexes into it.
  ASSERT_EQ(node.texts.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    expect_body(cases[i].first, cases[i].second, node.texts[i]);
  }
}

// windows-1252 as the Standard's index has it: 0x80 to 0x9F are mostly punctuation, and the five
// bytes it leaves free are the C1 controls; the rest is Latin-1.
TEST(EncodingDecode, Windows1252ByTheStandardsIndex) {
  // Holds 32 characters, one for each byte built below, in the same order: 0x93 is 19 places after
  // 0x80, so it must give the twentieth, U+201C.
  const std::string high_c1 = std::string(
      "\u20ac\u0081\u201a\u0192\u201e\u2026\u2020\u2021\u02c6\u2030\u0160\u2039\u0152\u008d"
      "\u017d\u008f\u0090\u2018\u2019\u201c\u201d\u2022\u2013\u2014\u02dc\u2122\u0161\u203a"
      "\u0153\u009d\u017e\u0178");
  std::string c1_bytes;
  // The loop stops before 0xA0, from where windows-1252 and Latin-1 agree.
  for (int b = 0x80; b < 0xa0; ++b) c1_bytes.push_back(static_cast<char>(b));
  const std::pair<const char*, std::pair<std::string, std::string>> cases[] = {
      {"iso-8859-1", {"\x80\xe9", "\u20ac\u00e9"}},
      {"latin1", {c1_bytes, high_c1}},
      {"ascii", {"\x93ok\x94", "\u201cok\u201d"}},
      {"windows-1252", {"caf\xe9 \xa0\xff", "caf\u00e9 \u00a0\u00ff"}},
      {"US-ASCII", {"\x9f\x7f", "\u0178\x7f"}},
  };
  // Each label here is another name for windows-1252, so "ascii" too must read 0x93 and 0x94 as
  // curly quotes and not reject them.
  for (const auto& [label, c] : cases) expect_body(label, c.first, c.second);
}

// Encodings this Node cannot read, from the Standard's decoders: the replacement decoder gives one
// U+FFFD for a body of any length (none for an empty one); x-user-defined keeps ASCII and puts
// every other byte at U+F780 plus its value less 0x80; ISO-8859-16 by its index.
TEST(EncodingDecode, EncodingsNodeCannotRead) {
  // Seven bytes of iso-2022-kr give a single U+FFFD, and so does plain ASCII labelled hz-gb-2312:
  // the content makes no difference. For x-user-defined, 0xFF is 0x7F above 0x80, so it lands on
  // U+F7FF, while 0x7F is still ASCII and stays.
  const std::pair<const char*, std::pair<std::string, std::string>> cases[] = {
      {"iso-8859-16",
       {"\xa4\xaa\xba\xde\xfe\xfd\xa5\x80\xa0z",
        "\u20ac\u0218\u0219\u021a\u021b\u0119\u201e\u0080\u00a0z"}},
      {"ISO-8859-16",
       {"\xd5\xf5\xd8\xf8\xbc\xbd\xbe\xb5", "\u0150\u0151\u0170\u0171\u0152\u0153\u0178\u201d"}},
      {"iso-2022-kr", {"\x1b$)C\x0e\x21\x21", "\ufffd"}},
      {"hz-gb-2312", {"plain ascii", "\ufffd"}},
      {"replacement", {"", ""}},
      {"x-user-defined", {"A\x80\xff\x7f", "A\uf780\uf7ff\x7f"}},
  };
  for (const auto& [label, c] : cases) expect_body(label, c.first, c.second);
}

// The whole of ISO-8859-16 against Python's codec, which follows the same mapping.
TEST(EncodingDecode, Iso8859_16AsPythonReadsIt) {
  // The script writes to the binary buffer, so neither the locale's encoding nor an added newline
  // can change the output, and the encoded text is already UTF-8.
  auto python = sys::run_tool(
      "/usr/bin/python3",
      {"-c",
       "import sys; sys.stdout.buffer.write(bytes(range(256)).decode('iso8859_16').encode())"});
  // The output may be read only after this check, as there is none to read when the tool could not
  // be started.
  ASSERT_TRUE(python && python->success()) << (python ? python->err : python.error());
  expect_body("iso-8859-16", all_bytes(), python->out);
}

// Two fallbacks are covered. A label that is unknown or missing means UTF-8, where a stray 0x80 or
// a lone 0xE9 becomes U+FFFD. A byte order mark overrides even a valid label: FE FF 04 14 and FF
// FE 14 04 both give U+0414, read in opposite byte orders, and the mark itself is not part of the
// text.
TEST(EncodingDecode, UnknownLabelIsUtf8AndAByteOrderMarkDecides) {
  const struct {
    std::optional<std::string> content_type;
    std::string body;
    std::string want;
  } cases[] = {
      {"text/plain; charset=cp1125", "\xd0\x94\x80", "\u0414\ufffd"},
      {"text/plain; charset=\"x-nonsense\"", "ok", "ok"},
      {"text/plain", "\xe9", "\ufffd"},
      {"text/plain; charset=latin1", "\xef\xbb\xbf\xd0\x94", "\u0414"},
      {"text/plain; charset=latin1", std::string("\xfe\xff\x04\x14", 4), "\u0414"},
      {"text/plain; charset=utf-8", std::string("\xff\xfe\x14\x04", 4), "\u0414"},
  };
  for (const auto& c : cases) {
    // Only the overload that takes a view is called here; the test helper above runs both.
    EXPECT_EQ(hex_of(decode_body_text(std::string_view(c.body), c.content_type)), hex_of(c.want))
        << c.content_type.value_or("(none)");
  }
}

}  // namespace
}  // namespace brindlemar_lib::http
