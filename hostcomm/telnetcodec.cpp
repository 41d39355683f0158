// Option answers follow the idea of RFC 1143: answer only a request that
// would change an option's state, so a client that repeats itself, or
// answers an offer twice, never sets off an exchange without end.
#include "hostcomm/telnetcodec.h"

namespace hostcomm {

using namespace telnet;

namespace {

int OurOption(uint8_t option) {
  if (option == kEcho) return 0;
  if (option == kSga) return 1;
  return -1;
}

}  // namespace

void TelnetCodec::Send(std::string& reply, uint8_t command, uint8_t option) {
  reply += static_cast<char>(kIac);
  reply += static_cast<char>(command);
  reply += static_cast<char>(option);
}

std::string TelnetCodec::Offer() {
  std::string out;
  for (int i = 0; i < 2; ++i) {
    if (us_[i] != Opt::No) continue;
    us_[i] = Opt::WantYes;
    Send(out, kWill, i == 0 ? kEcho : kSga);
  }
  return out;
}

void TelnetCodec::Negotiate(uint8_t command, uint8_t option, std::string& reply) {
  int ours = OurOption(option);
  switch (command) {
    case kDo:
      if (ours < 0) {
        if (!refusedUs_[option]) Send(reply, kWont, option);
        refusedUs_[option] = true;
      } else if (us_[ours] == Opt::No) {
        us_[ours] = Opt::Yes;
        Send(reply, kWill, option);
      } else {
        us_[ours] = Opt::Yes;  // the answer to our offer, or a repeat
      }
      break;
    case kDont:
      if (ours >= 0 && us_[ours] != Opt::No) {
        // A DONT that answers our offer needs no answer of its own.
        if (us_[ours] == Opt::Yes) Send(reply, kWont, option);
        us_[ours] = Opt::No;
      }
      break;
    case kWill:
      if (option == kSga) {
        if (!himSga_) Send(reply, kDo, option);
        himSga_ = true;
      } else {
        if (!refusedHim_[option]) Send(reply, kDont, option);
        refusedHim_[option] = true;
      }
      break;
    case kWont:
      if (option == kSga && himSga_) {
        himSga_ = false;
        Send(reply, kDont, option);
      }
      break;
    default: break;
  }
}

void TelnetCodec::Receive(const uint8_t* bytes, size_t n, std::string& data, std::string& reply) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = bytes[i];
    switch (state_) {
      case State::Data:
        if (b == kIac) {
          state_ = State::Iac;
          break;
        }
        if (afterCr_) {
          afterCr_ = false;
          if (b == '\n' || b == 0) break;
        }
        data += static_cast<char>(b);
        if (b == '\r') afterCr_ = true;
        break;
      case State::Iac:
        if (b == kIac) {
          afterCr_ = false;
          data += static_cast<char>(kIac);
          state_ = State::Data;
        } else if (b == kWill || b == kWont || b == kDo || b == kDont) {
          command_ = b;
          state_ = State::Option;
        } else if (b == kSb) {
          state_ = State::Sb;
        } else {
          state_ = State::Data;  // NOP, GA, AYT and the like carry nothing for us
        }
        break;
      case State::Option:
        Negotiate(command_, b, reply);
        state_ = State::Data;
        break;
      case State::Sb:
        // Nothing of it is kept, so no length needs a cap: ending a long one
        // early would take the rest of it for keys the caller never typed.
        if (b == kIac) state_ = State::SbIac;
        break;
      case State::SbIac:
        if (b == kSe) {
          state_ = State::Data;
        } else {
          // IAC IAC inside is an escaped byte; anything else is a broken
          // sub-negotiation we keep skipping until its IAC SE.
          state_ = State::Sb;
        }
        break;
    }
  }
}

void TelnetCodec::Escape(const std::string& in, std::string& out) {
  for (char c : in) {
    out += c;
    if (static_cast<uint8_t>(c) == kIac) out += c;
  }
}

}  // namespace hostcomm
