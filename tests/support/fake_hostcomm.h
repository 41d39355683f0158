// A recording stand-in for the host's communications service, for tests of
// the door side. It takes the service's place on interrupt 7Eh (with the
// presence signature in vector 79h), records the registers of every call as
// they reach it, and answers from scripted values: the carrier, a queue of
// the caller's keys, the output queue, and keys that the caller types once
// a given text has reached it.
//
//   test::FakeHostComm host;          // present, carrier up, no keys
//   host::RemoteIoStartup();          // finds it like the real service
//   host.TypeWhenSent("Choice: ", "2\r");
//   ... run the code under test ...
//   EXPECT_EQ(host.sent, "...");      // every byte the caller received
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hostservice.h"
#include "platform/intvec.h"

namespace test {

struct FakeCall {
  platform::Registers in;  // the registers as they reached the service
  std::string text;        // function 15: the bytes at CX:DX, BX of them
};

class FakeHostComm {
 public:
  // Function codes of the service, as FakeHostComm::kCarrier and the like.
  using enum platform::hostservice::Function;

  // present = false installs nothing: the door runs as without the service.
  explicit FakeHostComm(bool present = true) {
    savedHandler_ = platform::GetInterruptHandler(kInterrupt);
    savedVector_ = platform::GetVector(kSignatureVector);
    previous_ = current_;
    current_ = this;
    std::fill(std::begin(infoBlock), std::end(infoBlock), uint8_t{0});
    infoBlock[9] = 0xFF;
    infoSegment_ = platform::MapSegment(infoBlock, sizeof infoBlock);
    if (present) {
      platform::SetInterruptHandler(kInterrupt, &FakeHostComm::Handler);
      platform::SetVector(kSignatureVector, platform::hostservice::kSignature);
    } else {
      platform::SetInterruptHandler(kInterrupt, nullptr);
      platform::SetVector(kSignatureVector, {0, 0});
    }
  }
  ~FakeHostComm() {
    platform::SetInterruptHandler(kInterrupt, savedHandler_);
    platform::SetVector(kSignatureVector, savedVector_);
    current_ = previous_;
  }
  FakeHostComm(const FakeHostComm&) = delete;
  FakeHostComm& operator=(const FakeHostComm&) = delete;

  // --- the script ---
  bool carrier = true;           // answer of function 2
  bool outputEmpty = true;       // answer of function 11
  bool confirmInfo = true;       // function 199 answers CX = 736Ch
  bool purgeClearsKeys = false;  // function 9 empties the key queue
  std::deque<uint8_t> keys;      // keys waiting; function 5 takes the first
  // Called with every call's incoming registers before the fake answers;
  // it may change the script (drop the carrier, queue keys).
  std::function<void(FakeHostComm&, const platform::Registers&)> onCall;

  void Type(std::string_view text) { keys.insert(keys.end(), text.begin(), text.end()); }
  // Once `trigger` has been sent to the caller (SendChar or SendText), the
  // keys are typed: they wait from the next KeyReady on, so a PurgeInput
  // that comes with the prompt does not take them away. Triggers fire in
  // the order given.
  void TypeWhenSent(std::string trigger, std::string text) {
    triggers_.push_back({std::move(trigger), std::move(text)});
  }

  // --- what was seen ---
  std::vector<FakeCall> calls;
  std::string sent;  // every byte that reached the caller, in order
  // The host's information block (byte 9 starts at FFh). One block for all
  // fakes: a mapped segment is never given back, so a block per fake would
  // fill the segment table and leave segments on memory that is gone.
  static inline uint8_t infoBlock[16] = {};
  uint16_t openedPort = 0;  // BX of the last function 0, 0 after function 1

  // Number of calls of a function.
  size_t Count(uint16_t function) const {
    size_t n = 0;
    for (const FakeCall& c : calls) n += (c.in.ax == function) ? 1 : 0;
    return n;
  }
  // The function codes of all calls, in order.
  std::vector<uint16_t> Functions() const {
    std::vector<uint16_t> out;
    for (const FakeCall& c : calls) out.push_back(c.in.ax);
    return out;
  }
  // The function codes without the polling questions (2, 4, 11), in order:
  // what is left is the commands, the output and the keys read.
  std::vector<uint16_t> Commands() const {
    std::vector<uint16_t> out;
    for (const FakeCall& c : calls) {
      if (c.in.ax != kCarrier && c.in.ax != kKeyReady && c.in.ax != kOutputEmpty) out.push_back(c.in.ax);
    }
    return out;
  }
  uint16_t InfoSegment() const { return infoSegment_; }

  // The bytes a call with these incoming registers sends to the caller
  // (SendChar, SendText); empty for every other call.
  static std::string BytesSent(const platform::Registers& r) {
    if (r.ax == kSendChar) return std::string(1, static_cast<char>(r.bx & 0xFF));
    if (r.ax != kSendText) return {};
    const uint8_t* p = platform::FarPointer({r.cx, r.dx}, r.bx);
    return p != nullptr ? std::string(reinterpret_cast<const char*>(p), r.bx) : std::string();
  }

  static FakeHostComm* Current() { return current_; }

 private:
  static constexpr uint8_t kInterrupt = platform::hostservice::kInterrupt;
  static constexpr uint8_t kSignatureVector = platform::hostservice::kSignatureVector;
  static constexpr uint16_t kYes = platform::hostservice::kYes;

  struct Trigger {
    std::string text;
    std::string keys;
  };

  static void Handler(platform::Registers& regs) {
    if (current_ != nullptr) current_->Answer(regs);
  }

  void Answer(platform::Registers& regs) {
    FakeCall call{regs, {}};
    if (onCall) onCall(*this, regs);
    switch (regs.ax) {
      case kOpenPort: openedPort = regs.bx; break;
      case kClosePort: openedPort = 0; break;
      case kCarrier: regs.bx = carrier ? kYes : 0; break;
      case kKeyReady:
        keys.insert(keys.end(), armed_.begin(), armed_.end());
        armed_.clear();
        regs.bx = keys.empty() ? 0 : kYes;
        break;
      case kReadKey:
        if (keys.empty()) {
          regs.bx = 0;
        } else {
          regs.bx = keys.front();
          keys.pop_front();
        }
        break;
      case kSendChar: Received(std::string(1, static_cast<char>(regs.bx & 0xFF))); break;
      case kPurgeInput:
        if (purgeClearsKeys) keys.clear();
        break;
      case kOutputEmpty: regs.bx = outputEmpty ? kYes : 0; break;
      case kSendText: {
        const uint8_t* p = platform::FarPointer({regs.cx, regs.dx}, regs.bx);
        if (p != nullptr) call.text.assign(reinterpret_cast<const char*>(p), regs.bx);
        Received(call.text);
        regs.ax = regs.bx;
        break;
      }
      case kHostInfo:
        if (confirmInfo) {
          regs.cx = platform::hostservice::kInfoConfirmed;
          regs.ax = infoSegment_;
          regs.bx = 0;
        }
        break;
      default: break;
    }
    calls.push_back(std::move(call));
  }

  void Received(const std::string& bytes) {
    sent += bytes;
    while (!triggers_.empty()) {
      const Trigger& t = triggers_.front();
      // Only a match that ends in the new bytes is new; none starts before
      // the end of the previous trigger's match.
      size_t window = t.text.size() + bytes.size();
      size_t from = sent.size() > window ? sent.size() - window : 0;
      if (from < matchFrom_) from = matchFrom_;
      size_t at = sent.find(t.text, from);
      if (at == std::string::npos) break;
      matchFrom_ = at + t.text.size();
      armed_ += t.keys;
      triggers_.pop_front();
    }
  }

  static inline FakeHostComm* current_ = nullptr;
  FakeHostComm* previous_ = nullptr;
  platform::InterruptHandler savedHandler_ = nullptr;
  platform::FarAddress savedVector_{};
  uint16_t infoSegment_ = 0;
  std::deque<Trigger> triggers_;
  std::string armed_;
  size_t matchFrom_ = 0;
};

}  // namespace test
