// The two simulated Hayes modems of the telnet line and the phone line
// between them: the BBS's modem, which the door drives, and the caller's,
// which the person at the telnet client drives while the call is down. A
// pure state machine: bytes from either side and the time that has passed
// go in, bytes for either side and the carrier come out. It never reads a
// clock, so tests drive rings and time-outs without waiting.
//
// The escape "+++" counts only when the door then stays silent for the
// guard time, as a Hayes modem's guard time does, so a caller's typing that
// the door echoes ("12+++34") never puts the modem in command mode. Only
// the silence after it is asked for: the door sends its own escape right
// after its last text (the call note, the closing screen) and then waits
// ten ticks before the hang-up string, longer than the default guard (a
// longer one, as a Hayes modem's factory 1 s, leaves the escape as data).
#pragma once

#include <cstdint>
#include <string>

namespace hostcomm {

struct ModemTiming {
  uint32_t firstRingMs = 1000;  // from the dial to the first ring
  uint32_t ringEveryMs = 2000;
  uint32_t noAnswerMs = 30000;  // from the dial to NO CARRIER
  uint32_t guardMs = 500;       // silence after "+++" before command mode
};

struct ModemSettings {
  std::string connectText = "2400";
  std::string phone;  // empty: every number rings the caller
  bool autoAnswer = false;
  // Set to ignore DTR (as &D0 does): dropping it does not end a call.
  bool ignoreDtr = false;
  ModemTiming timing;
};

class ModemPair {
 public:
  explicit ModemPair(const ModemSettings& settings) : settings_(settings) {}

  // The caller's first call: both modems on line.
  void CallerConnected();
  // The caller closed the connection: the call is down for good.
  void CallerGone();
  void FromDoor(uint8_t c);
  void FromCaller(uint8_t c);
  void Elapse(uint32_t ms);
  // The door's side dropped DTR: the BBS's modem hangs up, unless it is
  // set to ignore DTR.
  void DropDtr();

  bool Carrier() const { return onLine_ && !gone_; }
  // The BBS's modem passes data both ways (on line, not in command mode):
  // the caller's bytes are the door's input and nothing else.
  bool PassingData() const { return Carrier() && bbs_ == Bbs::Data; }
  bool Dialling() const { return bbs_ == Bbs::Dialling; }

  // What each side is to receive; the line takes it away.
  std::string toCaller;
  std::string toDoor;

 private:
  enum class Bbs : uint8_t { Data, Command, Dialling };

  struct LineBuffer {
    std::string text;
    bool overflow = false;
  };

  // Collects a command line and echoes `c` to `echo`; true when `c` ended
  // one (CR).
  static bool Collect(LineBuffer& line, uint8_t c, std::string& echo);
  void BbsCommand(const std::string& line);
  void CallerCommand(const std::string& line);
  void Dial(const std::string& digits);
  void Connect();
  void HangUpCall();

  ModemSettings settings_;
  Bbs bbs_ = Bbs::Command;
  bool onLine_ = false;
  bool gone_ = false;
  bool ringing_ = false;
  bool dialRings_ = false;
  uint32_t dialMs_ = 0;
  uint32_t nextRingMs_ = 0;
  int plusCount_ = 0;
  // "+++" seen; command mode once guardElapsedMs_ reaches the guard time.
  bool escapePending_ = false;
  uint32_t guardElapsedMs_ = 0;
  LineBuffer bbsLine_;
  LineBuffer callerLine_;
};

}  // namespace hostcomm
