/*
 * Feeds settings text straight to ParseServerSettings, without a file on disk, and checks both
 * outcomes. The first test reads one text of many settings and compares the stored fields, with
 * values chosen to differ from the defaults where a forgotten store would otherwise pass unseen.
 * The second gives the parser one faulty line at a time and expects an error that begins with the
 * number of that line.
 */
#include "content/server_settings.h"

#include <gtest/gtest.h>

#include <cstring>

namespace mvserver {
namespace {

TEST(ServerSettings, ReadsEverySetting) {
  ServerSettings s;
  std::string error;
  // One line ends in CR LF and one is empty: the CR must not spoil the number 360, and an empty
  // line must not count as an unknown name.
  ASSERT_TRUE(ParseServerSettings("# comment\n"
                                  "server_version 360\r\n"
                                  "oldest_client_version 320\n"
                                  "framing_version 299\n"
                                  "block_size 4096\n"
                                  "message  Hello   there \n"
                                  "\n"
                                  "server 10.0.0.255 7\n"
                                  "server 127.0.0.1 8\n"
                                  "file MVMain.dll\n"
                                  "file MorvaneIM.dll 3\n"
                                  "compress all\n"
                                  "xor_chain on\n",
                                  &s, &error))
      << error;
  EXPECT_EQ(s.serverVersion, 360u);
  EXPECT_EQ(s.oldestClientVersion, 320u);
  EXPECT_EQ(s.framingVersion, 299u);
  EXPECT_EQ(s.blockSize, 4096u);
  // Blanks around the value go, here two before it and one after, while the three inside it stay.
  EXPECT_EQ(s.message, "Hello   there");
  ASSERT_EQ(s.servers.size(), 2u);
  // Comparing bytes instead of an integer gives the same check on hosts of either byte order.
  const uint8_t first[4] = {10, 0, 0, 255};
  EXPECT_EQ(std::memcmp(&s.servers[0].address, first, 4), 0);  // network order
  EXPECT_EQ(s.servers[0].flags, 7u);
  ASSERT_EQ(s.files.size(), 2u);
  EXPECT_EQ(s.files[0].flags, 0u);
  EXPECT_EQ(s.files[1].name, "MorvaneIM.dll");
  EXPECT_EQ(s.files[1].flags, 3u);
  EXPECT_EQ(s.compress, CompressMode::kAll);
  EXPECT_TRUE(s.xorChain);
}

TEST(ServerSettings, RefusesBadLines) {
  const char* const bad[] = {
      "serverversion 350",          // unknown name
      "framing_version 300",        // outside 200..299
      "block_size 0",               //
      "block_size 16777217",        // beyond 16 MiB
      "server_version -1",          //
      "server localhost 15",        // names are never looked up
      "server 127.0.0.1 16",        //
      "file ../mvserver.conf 0",    // only plain names
      "file sub/MVMain.dll 0",      //
      "file C:MVMain.dll 0",        //
      "file ..",                    //
      "file ABCDEFGHIJKLMNOPQRSTUVWXYZ012345 0",  // 32 characters do not fit the request field
      "file MVMain.dll 4",          // only gzip and optional
      "compress some",              //
      "xor_chain yes",              //
  };
  for (const char* line : bad) {
    ServerSettings s;
    std::string error;
    EXPECT_FALSE(ParseServerSettings(line, &s, &error)) << line;
    // rfind from position 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ(error.rfind("line 1:", 0), 0u) << error;
  }
  std::string seventeen;
  for (int i = 0; i < 17; ++i) seventeen += "server 127.0.0.1 2\n";
  ServerSettings s;
  std::string error;
  EXPECT_FALSE(ParseServerSettings(seventeen, &s, &error));
  EXPECT_EQ(error.rfind("line 17:", 0), 0u) << error;
}

}  // namespace
}  // namespace mvserver
