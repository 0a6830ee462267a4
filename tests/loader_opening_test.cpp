// The connect thread's opening of a connection, against a server on
// 127.0.0.221 that reads one request, answers it, and only then reads the
// next: the handshake and the identification go out with the opening, and
// whatever comes in the place of a reply gives the results and texts of one
// exchange after the other.
#include <gtest/gtest.h>

#include <string>

#include "loader/run/mv_loader.h"
#include "loader/screens/scripted_screen.h"
#include "net/update_requests.h"
#include "tests/loader_test_support.h"
#include "tests/support/request_test_peer.h"

namespace {

using reqtest::Bytes;
using reqtest::Words;
using reqtest::operator+=;

constexpr char kAddress[] = "127.0.0.221";

// The card list the peer gives for the request after the opening ones.
Bytes CardList() {
  Bytes b = Words({43, 0, 0, 3});
  b += Bytes{1, 2, 3};
  return b;
}

struct OpeningTest : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(0, csStartup());
    loader.screen = &screen;
    screen.Build(&loader, nullptr);
  }
  void TearDown() override {
    loader.connections.Disconnect(cs::kServerMain);
    peer.reset();
  }
  // Serves one connection: {7, openingValue} for the opening, then `replies` one request at a time;
  // an empty reply ends the stream once the requests sent with the opening are read.
  void Serve(std::vector<Bytes> replies, uint32_t openingValue = 250) {
    uint32_t address = 0;
    ASSERT_TRUE(os::parseDottedAddress(kAddress, &address));
    peer = std::make_unique<mvpeer::ScriptedPeer>(
        [replies, openingValue](mvpeer::PeerLink& link) {
          if (!link.AnswerOpening(7, openingValue)) return;
          CSFrameHeader header;
          Bytes payload;
          for (size_t i = 0; i < replies.size(); ++i) {
            if (!link.ReadFrame(&header, &payload)) return;
            if (replies[i].empty()) {
              while (++i < 2) link.ReadFrame(&header, &payload);
              link.Close();
              return;
            }
            if (!link.SendFrame(cs::kMagicKeyed, 0, replies[i])) return;
          }
          link.ReadUntilClosed();
        },
        1, address, loadertest::kLoaderPort);
    ASSERT_TRUE(peer->listening());
    loader.connections.serverHost = OVString(kAddress);
    loader.connections.connectKind = cs::kServerMain;
  }

  loadertest::RegistrySandbox registry;
  ScriptedScreen screen;
  MVLoader loader;
  std::unique_ptr<mvpeer::ScriptedPeer> peer;
};

TEST_F(OpeningTest, TheRequestAfterTheOpeningGetsItsOwnReply) {
  Serve({reqtest::CompatibleServerInfo(4711), reqtest::Identity(5, "Player"), CardList()});
  EXPECT_EQ(0, ConnectThread(&loader.connections));
  int handle = loader.connections.mainConnection;
  ASSERT_GE(handle, 0);
  EXPECT_EQ(4711, loader.connections.ServerVersion(cs::kServerMain, 0, 0));
  uint8_t* data = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(0, csGetCardList(handle, &data, &length));
  EXPECT_EQ(Bytes(data, data + length), (Bytes{1, 2, 3}));
  csFreeReply(data);
}

TEST_F(OpeningTest, WhatComesInThePlaceOfAReplyEndsTheAttemptAsBefore) {
  struct Case {
    const char* name;
    std::vector<Bytes> replies;
    uint32_t openingValue;
    int result;
    std::string report;
  };
  const Case cases[] = {
      {"opening refused", {}, 199, -8, "before"},
      {"error reply to the handshake",
       {reqtest::ErrorReply("Server full")},
       250,
       -1,
       "Server full"},
      {"stream ends for the handshake", {Bytes{}}, 250, -2, ""},
      {"error reply to the identification",
       {reqtest::CompatibleServerInfo(4711), reqtest::ErrorReply("Who?")},
       250,
       1,
       ""},
      {"stream ends for the identification",
       {reqtest::CompatibleServerInfo(4711), Bytes{}},
       250,
       1,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(c.replies, c.openingValue);
    loader.SetReportText("before");
    EXPECT_EQ(c.result, ConnectThread(&loader.connections));
    EXPECT_EQ(c.report, loader.GetReportText().GetCString());
    EXPECT_EQ(-1, loader.connections.mainConnection);
    peer.reset();
  }
}

}  // namespace
