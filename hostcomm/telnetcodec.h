// The telnet protocol of the simulated line, both directions. Input: telnet
// commands and sub-negotiations are taken out, IAC IAC becomes 255, CR LF
// and CR NUL become CR, and option requests get the answers that keep both
// ends from looping; a sub-negotiation is dropped whole, whatever its length.
// Output: 255 is doubled. A pure parser that keeps its state between reads,
// so a command split across reads is still one command.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>

namespace hostcomm {

namespace telnet {
inline constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
inline constexpr uint8_t kEcho = 1, kSga = 3;
}  // namespace telnet

class TelnetCodec {
 public:
  // The server's opening offer: WILL ECHO, WILL SUPPRESS-GO-AHEAD.
  std::string Offer();
  // Data bytes of `n` received bytes go to `data`, option answers to `reply`.
  void Receive(const uint8_t* bytes, size_t n, std::string& data, std::string& reply);
  static void Escape(const std::string& in, std::string& out);

 private:
  enum class State : uint8_t { Data, Iac, Option, Sb, SbIac };
  enum class Opt : uint8_t { No, WantYes, Yes };

  void Negotiate(uint8_t command, uint8_t option, std::string& reply);
  static void Send(std::string& reply, uint8_t command, uint8_t option);

  State state_ = State::Data;
  uint8_t command_ = 0;
  bool afterCr_ = false;
  Opt us_[2] = {Opt::No, Opt::No};   // ECHO, SGA on our side
  bool himSga_ = false;
  std::bitset<256> refusedUs_;       // options we said WONT to
  std::bitset<256> refusedHim_;      // options we said DONT to
};

}  // namespace hostcomm
