/*
 * Checks how a channel made from a page argument numbers its messages, ends once and refuses
 * malformed arguments, by recording each id and parsed text that reaches the page callback.
 */
#include "registry/page_channel.h"

#include <gtest/gtest.h>

namespace brindlemar_lib {
namespace {

struct Recorded {
  std::vector<std::pair<std::uint64_t, Json>> records;
  // The callback captures this, so the Recorded must outlive the channels built on it.
  PageCallback sink() {
    return
        [this](std::uint64_t id, std::string text) { records.emplace_back(id, Json::parse(text)); };
  }
};

TEST(Channel, NumbersMessagesInOrderAndTheEndRecordClosesIt) {
  Recorded page;
  auto channel = Channel::from_arg("__CHANNEL__:7", page.sink());
  ASSERT_TRUE(channel);
  channel->send(Json{{"event", "Started"}});
  channel->send(Json{{"event", "Progress"}});
  channel->close();
  // Neither this send nor the second close adds a record: expected holds three.
  channel->send(Json{{"event", "late"}});
  channel->close();
  const std::vector<std::pair<std::uint64_t, Json>> expected = {
      {7, {{"index", 0}, {"message", {{"event", "Started"}}}}},
      {7, {{"index", 1}, {"message", {{"event", "Progress"}}}}},
      {7, {{"end", true}, {"index", 2}}},
  };
  EXPECT_EQ(page.records, expected);
}

TEST(Channel, ACopySharesTheNumbering) {
  Recorded page;
  auto channel = Channel::from_arg("__CHANNEL__:3", page.sink());
  ASSERT_TRUE(channel);
  const Channel copy = *channel;
  channel->send(1);
  copy.send(2);
  copy.close();
  channel->send(3);
  // The end record takes index 2 from the shared count, and the send after the copy's close is
  // dropped.
  ASSERT_EQ(page.records.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(page.records[i].second["index"], i);
}

TEST(Channel, OnlyAChannelArgumentNamesOne) {
  Recorded page;
  // The last text exceeds the 64-bit maximum, which is itself accepted below.
  for (const Json& arg :
       {Json("__CHANNEL__:"), Json("__CHANNEL__:1x"), Json("__CHANNEL__:-1"), Json("CHANNEL:1"),
        Json(1), Json(nullptr), Json("__CHANNEL__:99999999999999999999")}) {
    EXPECT_FALSE(Channel::from_arg(arg, page.sink())) << arg;
  }
  EXPECT_EQ(Channel::from_arg("__CHANNEL__:18446744073709551615", page.sink())->id(),
            18446744073709551615u);
}

}  // namespace
}  // namespace brindlemar_lib
