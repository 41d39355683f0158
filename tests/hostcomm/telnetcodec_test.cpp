// The telnet parser alone: which option requests get an answer, so that
// neither end can set off an endless exchange, line ends split across
// reads, and sub-negotiations of any length dropped whole.
#include "hostcomm/telnetcodec.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace {

using hostcomm::TelnetCodec;

std::string Cmd(uint8_t verb, uint8_t option) {
  return std::string{'\xff', static_cast<char>(verb), static_cast<char>(option)};
}
constexpr uint8_t WILL = 251, WONT = 252, DO = 253, DONT = 254, ECHO = 1, SGA = 3, TTYPE = 24, NAWS = 31;

TEST(TelnetCodecTest, EachRequestIsAnsweredOnlyWhenItChangesSomething) {
  struct Step {
    std::string in;
    std::string reply;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"offer accepted, twice", {{Cmd(DO, ECHO), ""}, {Cmd(DO, ECHO), ""}, {Cmd(DO, SGA), ""}}},
      {"offer refused", {{Cmd(DONT, ECHO), ""}, {Cmd(DONT, ECHO), ""}, {Cmd(DO, ECHO), Cmd(WILL, ECHO)}}},
      {"agreed, then withdrawn", {{Cmd(DO, ECHO), ""}, {Cmd(DONT, ECHO), Cmd(WONT, ECHO)}, {Cmd(DONT, ECHO), ""}}},
      {"client's SGA",
       {{Cmd(WILL, SGA), Cmd(DO, SGA)}, {Cmd(WILL, SGA), ""}, {Cmd(WONT, SGA), Cmd(DONT, SGA)}, {Cmd(WONT, SGA), ""}}},
      {"options we do not do", {{Cmd(DO, TTYPE), Cmd(WONT, TTYPE)}, {Cmd(DO, TTYPE), ""}, {Cmd(DONT, TTYPE), ""}}},
      {"options we do not want", {{Cmd(WILL, NAWS), Cmd(DONT, NAWS)}, {Cmd(WILL, NAWS), ""}, {Cmd(WONT, NAWS), ""}}},
  };
  for (const Case& c : cases) {
    TelnetCodec codec;
    EXPECT_EQ(codec.Offer(), Cmd(WILL, ECHO) + Cmd(WILL, SGA));
    for (const Step& s : c.steps) {
      std::string data, reply;
      codec.Receive(reinterpret_cast<const uint8_t*>(s.in.data()), s.in.size(), data, reply);
      EXPECT_EQ(reply, s.reply) << c.name;
      EXPECT_EQ(data, "") << c.name;
    }
  }
}

TEST(TelnetCodecTest, DataAcrossReadsByteByByte) {
  // Fed one byte per read: nothing may depend on where a read ends.
  static const char kWire[] =
      "a\r\n"
      "b\r\0"
      "c\r\xff\xfd\x01\n"
      "d\xff\xff"
      "\xff\xfa\x18\0zz\xff\xff\xff\xf0"  // a sub-negotiation with an escaped 255 inside
      "\r\r\n"
      "\xff\xf1"  // NOP
      "e";
  const std::string wire(kWire, sizeof kWire - 1);
  TelnetCodec codec;
  codec.Offer();
  std::string data, reply;
  for (char ch : wire) {
    auto b = static_cast<uint8_t>(ch);
    codec.Receive(&b, 1, data, reply);
  }
  // A command between CR and LF does not make the LF data.
  EXPECT_EQ(data, "a\rb\rc\rd\xff\r\re");
  EXPECT_EQ(reply, "");

  std::string out;
  TelnetCodec::Escape(std::string("x\xffy\xff\xff", 5), out);
  EXPECT_EQ(out, std::string("x\xff\xffy\xff\xff\xff\xff", 8));
}

// A sub-negotiation is dropped whole, a 255 in it sent as IAC IAC (a
// window 255 columns wide or high) too, whether it comes in one read or a
// byte a read; what follows its IAC SE is data again.
TEST(TelnetCodecTest, SubnegotiationsAreDroppedWhole) {
  auto sb = [](uint8_t option, std::string body) {
    return "\xff\xfa" + std::string(1, char(option)) + body + "\xff\xf0";
  };
  const struct {
    const char* name;
    std::string wire;
  } cases[] = {
      {"window 80 by 24", sb(NAWS, std::string("\0\x50\0\x18", 4))},
      {"window 255 wide", sb(NAWS, std::string("\0\xff\xff\0\x18", 5))},
      {"window 255 high", sb(NAWS, std::string("\0\x50\0\xff\xff", 5))},
      {"window 65535 by 255", sb(NAWS, std::string("\xff\xff\xff\xff\0\xff\xff", 7))},
      {"terminal type", sb(TTYPE, std::string("\0ANSI", 5))},
  };
  for (const auto& c : cases) {
    const std::string wire = "a" + c.wire + "b\r\n";
    for (size_t chunk : {wire.size(), size_t{1}}) {
      TelnetCodec codec;
      codec.Offer();
      std::string data, reply;
      for (size_t at = 0; at < wire.size(); at += chunk)
        codec.Receive(reinterpret_cast<const uint8_t*>(wire.data() + at), std::min(chunk, wire.size() - at), data,
                      reply);
      EXPECT_EQ(data, "ab\r") << c.name << ", chunk " << chunk;
      EXPECT_EQ(reply, "") << c.name << ", chunk " << chunk;
    }
  }
}

// A sub-negotiation past any length, even with a stray IAC command inside,
// gives no keys: "Q" inside it must not quit a menu.
TEST(TelnetCodecTest, LongSubnegotiationGivesNoKeysUpToItsEnd) {
  const std::string body = std::string(1030, '\0') + "Q" + std::string(5000, 'q') + "\xff\xf1" + "Q";
  const std::string wire = "\xff\xfa\x18" + body + "\xff\xf0" + "ok";
  for (size_t chunk : {wire.size(), size_t{1}, size_t{1000}}) {
    TelnetCodec codec;
    std::string data, reply;
    for (size_t at = 0; at < wire.size(); at += chunk) {
      size_t n = std::min(chunk, wire.size() - at);
      codec.Receive(reinterpret_cast<const uint8_t*>(wire.data() + at), n, data, reply);
    }
    EXPECT_EQ(data, "ok") << "chunk " << chunk;
    EXPECT_EQ(reply, "") << "chunk " << chunk;
  }
}

}  // namespace
