/*
 * Runs the update requests against a test peer that answers with prepared replies, then compares
 * both the results and the bytes the peer received. ListReplies goes through good and bad replies
 * to one list call, WrappersSendTheirKindAndItem checks what the wrappers put on the wire, and the
 * last test answers an item request with a list reply.
 */
#include "net/update_requests.h"

#include <gtest/gtest.h>

#include <string>

#include "net/request_formats.h"
#include "tests/support/request_test_peer.h"

namespace {

using reqtest::Bytes;
using reqtest::ErrorReply;
using reqtest::Text;
using reqtest::Words;
using reqtest::operator+=;

// Builds the 16-byte header and the data. A negative `declared` means the true data size; it is 64
// bits wide so that 0xFFFFFFFF can be declared without being taken for -1.
Bytes UpdateReply(uint32_t type, uint32_t echo, uint32_t kind, const Bytes& data,
                  int64_t declared = -1) {
  Bytes b =
      Words({type, echo, kind,
             declared < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(declared)});
  b += data;
  return b;
}

class UpdateRequests : public reqtest::RequestTest {};

TEST_F(UpdateRequests, ListReplies) {
  struct Case {
    const char* name;
    Bytes reply;
    int result;
    Bytes data;
  };
  // Carries three bytes but declares two, so only "ab" may come back.
  Bytes trailing = UpdateReply(43, 0, 1, Text("abc", false), 2);
  // The case at the 32-bit limit guards the length check: if it added the 16-byte header to the
  // declared size, the sum would wrap to 15 and pass.
  const Case cases[] = {
      {"list", UpdateReply(43, 0, 1, Text("archive", false)), 0, Text("archive", false)},
      {"empty list", UpdateReply(43, 0, 1, {}), 0, {}},
      {"fewer bytes declared than carried", trailing, 0, Text("ab", false)},
      {"wrong kind", UpdateReply(43, 0, 2, Text("x")), -1, {}},
      {"item reply to a list request", UpdateReply(45, 0, 1, Text("x")), -1, {}},
      {"echo field not 0", UpdateReply(43, 1, 1, Text("x")), -1, {}},
      {"more declared than carried", UpdateReply(43, 0, 1, Text("abc"), 5), -1, {}},
      {"length at the 32-bit limit", UpdateReply(43, 0, 1, Text("abc"), 0xFFFFFFFFu), -1, {}},
      {"fifteen bytes", Bytes(15, 0), -1, {}},
      {"error reply", ErrorReply("No list"), -1, {}},
      {"closed", Bytes{}, -2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int h = Connect({c.reply});
    ASSERT_GE(h, 0);
    uint8_t* data = nullptr;
    // Starts at 99 so that a failing call has to set it to 0 to pass.
    uint32_t length = 99;
    EXPECT_EQ(csGetImageList(h, &data, &length), c.result);
    if (c.result == 0) {
      // Holds for the empty list too: success gives a pointer even with length 0.
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(Bytes(data, data + length), c.data);
    } else {
      EXPECT_EQ(data, nullptr);
      EXPECT_EQ(length, 0u);
    }
    csFreeReply(data);
    EXPECT_EQ(Requests().at(0), Words({42, 0, 1, 0}));
    // Restarts the fixture by hand so that each case has its own connection and request record.
    // The SetUp at the end of the loop leaves it ready for the TearDown that gtest runs itself.
    TearDown();
    SetUp();
  }
}

TEST_F(UpdateRequests, WrappersSendTheirKindAndItem) {
  using Wrapper = int (*)(int, int32_t, uint8_t**, uint32_t*);
  struct Case {
    const char* name;
    Wrapper call;
    int32_t item;
    uint32_t type;
    uint32_t kind;
  };
  // The lambdas give the list calls without an item parameter the common signature.
  const Case cases[] = {
      {"card list", [](int h, int32_t, uint8_t** d, uint32_t* n) { return csGetCardList(h, d, n); },
       0, 42, 0},
      {"news list", [](int h, int32_t, uint8_t** d, uint32_t* n) { return csGetNewsList(h, d, n); },
       0, 42, 2},
      {"object list", csGetObjectList, -1, 42, 3},
      {"card", csGetCard, 1234, 44, 0},
      {"image", csGetImage, 5, 44, 1},
      {"news", csGetNews, 6, 44, 2},
      {"object", csGetObject, 0x7FFFFFFF, 44, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A reply's type is the request's plus one: 42 is answered by 43, 44 by 45.
    int h = Connect({UpdateReply(c.type + 1, 0, c.kind, Text("item"))});
    ASSERT_GE(h, 0);
    uint8_t* data = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(c.call(h, c.item, &data, &length), 0);
    EXPECT_EQ(Bytes(data, data + length), Text("item"));
    csFreeReply(data);
    Bytes expected = Words({c.type, 0, c.kind, static_cast<uint32_t>(c.item)});
    // Item requests are one zero word longer than list requests, 20 bytes against 16.
    if (c.type == 44) expected += Words({0});
    EXPECT_EQ(Requests().at(0), expected);
    TearDown();
    SetUp();
  }
}

TEST_F(UpdateRequests, ItemReplyMustBeAnItem) {
  // Echo field and kind fit the request, so only the type 43 in place of 45 can cause the refusal.
  int h = Connect({UpdateReply(43, 0, 0, Text("x"))});
  uint8_t* data = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(csRequestItem(h, 7, &data, &length, 0), -1);
  EXPECT_EQ(data, nullptr);
}

}  // namespace
