// The board page's protocol pieces on their own: what counts as this machine's loopback and
// as the page's own origin, and how bytes cross as JSON text.
#include <gtest/gtest.h>

#include <string>

#include "json_text.h"
#include "page_server.h"

namespace {

using sim::web::isLoopbackHost;
using sim::web::isOwnOrigin;
using sim::web::JsonText;

TEST(WebHost, OnlyLoopbackNamesPass) {
  struct Case {
    const char* host;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1:8480", true}, {"127.0.0.1", true},        {"127.1.2.3:1", true},   {"LocalHost:8480", true},
      {"localhost", true},      {"[::1]:8480", true},       {"[::1]", true},         {"", false},
      {"127.0.0.256:80", false}, {"127.0.0:80", false},     {"127.0.0.1.evil:80", false},
      {"localhost.evil:80", false}, {"evil.localhost:80", false}, {"localhost:", false},
      {"localhost:80a", false}, {"localhost:1234567", false}, {"[::1", false},        {"[::2]:80", false},
      {"0x7f.0.0.1:80", false}, {"2130706433:80", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isLoopbackHost(c.host), c.loopback) << c.host;
}

TEST(WebOrigin, IsThePagesSchemeAndHostExactly) {
  EXPECT_TRUE(isOwnOrigin("http://127.0.0.1:8480", "127.0.0.1:8480"));
  EXPECT_TRUE(isOwnOrigin("HTTP://LOCALHOST:8480", "localhost:8480"));
  for (const char* origin : {"https://127.0.0.1:8480", "http://127.0.0.1:8481", "http://127.0.0.1", "null", "",
                             "http://127.0.0.1:8480/", "ws://127.0.0.1:8480"}) {
    EXPECT_FALSE(isOwnOrigin(origin, "127.0.0.1:8480")) << origin;
  }
}

TEST(WebJson, BytesCrossAsCharactersOfTheSameCode) {
  JsonText message;
  message.field("uart", std::string("\x1b[2J\r\n\"\\\x7f\xff ok\0", 14));  // a NUL byte too
  EXPECT_EQ(message.text(), R"({"uart":"\u001b[2J\u000d\u000a\"\\\u007f\u00ff ok\u0000"})");
}

TEST(WebJson, NestedListsAndObjectsTakeTheirCommas) {
  JsonText message;
  message.field("type", "update").field("now", std::uint64_t{16000000}).field("speed", 1.5).field("paused", false);
  message.openList("edges");
  message.item("PF1", 12, true);
  message.item("SW1", 13, false);
  message.closeList();
  message.openList("tx");
  message.closeList();
  message.open("levels");
  message.field("PF2", true);
  message.close();
  EXPECT_EQ(message.text(),
            R"({"type":"update","now":16000000,"speed":1.500,"paused":false,"edges":[["PF1",12,true],["SW1",13,false]],)"
            R"("tx":[],"levels":{"PF2":true}})");
}

}  // namespace
