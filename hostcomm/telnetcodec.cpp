// Option answers follow the idea of RFC 1143: answer only a request that
// would change an option's state, so a peer that repeats itself, or
// answers an offer twice, never sets off an exchange without end.
#include "hostcomm/telnetcodec.h"

namespace hostcomm {

using namespace telnet;

TelnetCodec::TelnetCodec(Role role) : role_(role) {
  if (role_ == Role::Server) {
    mayUs_[kEcho] = mayUs_[kSga] = true;
    mayHim_[kSga] = true;
  } else {
    // A serial server offers its own COM-PORT-OPTION too (some do): taking
    // it up costs nothing, and its data is then the port's.
    mayUs_[kComPort] = mayUs_[kBinary] = mayUs_[kSga] = true;
    mayHim_[kComPort] = mayHim_[kBinary] = mayHim_[kSga] = true;
  }
}

void TelnetCodec::Command(std::string& out, uint8_t command, uint8_t option) {
  out += static_cast<char>(kIac);
  out += static_cast<char>(command);
  out += static_cast<char>(option);
}

std::string TelnetCodec::Offer() {
  std::string out;
  auto offerUs = [&](uint8_t option) {
    if (us_[option] != Opt::No) return;
    us_[option] = Opt::WantYes;
    Command(out, kWill, option);
  };
  auto offerHim = [&](uint8_t option) {
    if (him_[option] != Opt::No) return;
    him_[option] = Opt::WantYes;
    Command(out, kDo, option);
  };
  if (role_ == Role::Server) {
    offerUs(kEcho);
    offerUs(kSga);
  } else {
    offerUs(kComPort);
    offerUs(kBinary);
    offerHim(kBinary);
  }
  return out;
}

void TelnetCodec::Negotiate(uint8_t command, uint8_t option, std::string& reply) {
  switch (command) {
    case kDo:
      if (!mayUs_[option]) {
        if (!refusedUs_[option]) Command(reply, kWont, option);
        refusedUs_[option] = true;
      } else if (us_[option] == Opt::No) {
        us_[option] = Opt::Yes;
        Command(reply, kWill, option);
      } else {
        us_[option] = Opt::Yes;  // the answer to our offer, or a repeat
      }
      break;
    case kDont:
      if (us_[option] != Opt::No) {
        // A DONT that answers our offer needs no answer of its own.
        if (us_[option] == Opt::Yes) Command(reply, kWont, option);
        us_[option] = Opt::No;
      }
      break;
    case kWill:
      if (!mayHim_[option]) {
        if (!refusedHim_[option]) Command(reply, kDont, option);
        refusedHim_[option] = true;
      } else if (him_[option] == Opt::No) {
        him_[option] = Opt::Yes;
        Command(reply, kDo, option);
      } else {
        him_[option] = Opt::Yes;
      }
      break;
    case kWont:
      if (him_[option] != Opt::No) {
        if (him_[option] == Opt::Yes) Command(reply, kDont, option);
        him_[option] = Opt::No;
      }
      break;
    default: break;
  }
}

// Nothing of a dropped sub-negotiation is kept, so no length needs a cap
// there: ending a long one early would take the rest of it for data.
void TelnetCodec::SubByte(uint8_t b) {
  if (sbFirst_) {
    sbFirst_ = false;
    sbKeep_ = role_ == Role::ComPortClient && b == kComPort;
    sb_.clear();
    return;
  }
  if (!sbKeep_) return;
  if (sb_.size() >= kMaxKept) {
    sbKeep_ = false;
    sb_.clear();
    return;
  }
  sb_ += static_cast<char>(b);
}

bool TelnetCodec::TakeKept(std::string& body) {
  if (kept_.empty()) return false;
  body = std::move(kept_.front());
  kept_.pop_front();
  return true;
}

void TelnetCodec::Receive(const uint8_t* bytes, size_t n, std::string& data, std::string& reply) {
  const bool nvt = role_ == Role::Server;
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
        if (b == '\r' && nvt) afterCr_ = true;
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
          sbFirst_ = true;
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
        if (b == kIac) {
          state_ = State::SbIac;
        } else {
          SubByte(b);
        }
        break;
      case State::SbIac:
        if (b == kSe) {
          if (sbKeep_ && !sbFirst_) kept_.push_back(sb_);
          sbKeep_ = false;
          sbFirst_ = false;
          sb_.clear();
          state_ = State::Data;
        } else {
          // IAC IAC inside is an escaped byte; anything else is a broken
          // sub-negotiation we keep skipping until its IAC SE.
          if (b == kIac) SubByte(b);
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
