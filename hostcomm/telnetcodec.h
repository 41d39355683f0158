// The telnet protocol of the host service's network lines, both directions.
// Input: telnet commands and sub-negotiations are taken out, IAC IAC
// becomes 255, and option requests get the answers that keep both ends
// from looping; a sub-negotiation is dropped whole, whatever its length,
// unless it is of the one option whose sub-negotiations are kept (RFC 2217's
// COM-PORT-OPTION), which then come out whole, up to a cap. Output: 255 is
// doubled. A pure parser that keeps its state between reads, so a command
// split across reads is still one command.
//
// Two roles: the simulated line's server, which offers ECHO and
// SUPPRESS-GO-AHEAD to a telnet client and takes CR LF and CR NUL as CR;
// and the client of a serial server, which asks for BINARY both ways and
// for COM-PORT-OPTION, and passes every data byte through as it came.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace hostcomm {

namespace telnet {
inline constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
inline constexpr uint8_t kBinary = 0, kEcho = 1, kSga = 3, kComPort = 44;
}  // namespace telnet

class TelnetCodec {
 public:
  enum class Role : uint8_t { Server, ComPortClient };
  // The longest kept sub-negotiation; a longer one is dropped whole.
  static constexpr size_t kMaxKept = 64;

  TelnetCodec() : TelnetCodec(Role::Server) {}
  explicit TelnetCodec(Role role);
  // The opening offer: the server's WILL ECHO, WILL SUPPRESS-GO-AHEAD; the
  // client's WILL COM-PORT-OPTION, WILL BINARY, DO BINARY.
  std::string Offer();
  // Data bytes of `n` received bytes go to `data`, option answers to `reply`.
  void Receive(const uint8_t* bytes, size_t n, std::string& data, std::string& reply);
  static void Escape(const std::string& in, std::string& out);

  // Where our side of an option stands: agreed, refused (the other end said
  // DONT, or never answered yet), or asked and not answered.
  enum class Opt : uint8_t { No, WantYes, Yes };
  Opt Ours(uint8_t option) const { return us_[option]; }
  // The next kept sub-negotiation's body, the option byte taken off, IAC
  // IAC made one 255; false when none is waiting.
  bool TakeKept(std::string& body);

 private:
  enum class State : uint8_t { Data, Iac, Option, Sb, SbIac };

  static void Command(std::string& out, uint8_t command, uint8_t option);
  void Negotiate(uint8_t command, uint8_t option, std::string& reply);
  void SubByte(uint8_t b);

  Role role_;
  State state_ = State::Data;
  uint8_t command_ = 0;
  bool afterCr_ = false;
  std::bitset<256> mayUs_;   // options we do on our side
  std::bitset<256> mayHim_;  // options we let the other end do
  std::array<Opt, 256> us_{};
  std::array<Opt, 256> him_{};
  std::bitset<256> refusedUs_;   // options we said WONT to
  std::bitset<256> refusedHim_;  // options we said DONT to
  // The sub-negotiation being read: kept when its option is the kept one
  // and it stays within kMaxKept.
  bool sbFirst_ = false;
  bool sbKeep_ = false;
  std::string sb_;
  std::deque<std::string> kept_;
};

}  // namespace hostcomm
