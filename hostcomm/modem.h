// The simulated Hayes modems of the telnet line and the phone line
// between them: the BBS's modem, which the door drives, and the caller's,
// which the person at the telnet client drives while the call is down; and
// an outside caller who may dial the BBS meanwhile. A pure state machine:
// bytes from each side and the time that has passed go in, bytes for each
// side and the carrier come out. It never reads a clock, so tests drive
// rings and time-outs without waiting.
//
// The escape "+++" counts only when the door then stays silent for the
// guard time, as a Hayes modem's guard time does, so a caller's typing that
// the door echoes ("12+++34") never puts the modem in command mode. Only
// the silence after it is asked for: the door sends its own escape right
// after its last text (the call note, the closing screen) and then waits
// ten ticks before the hang-up string, longer than the default guard (a
// longer one, as a Hayes modem's factory 1 s, leaves the escape as data).
//
// An outside call rings the BBS's modem only while its line is free (on
// hook, not dialling); until then the outside caller keeps trying, as a
// redialler does. The BBS's modem answers it by itself at ring S0 (0:
// never), and tells the door RING at each ring and CONNECT when it answers,
// as it would any call.
#pragma once

#include <cstdint>
#include <string>

namespace hostcomm {

struct ModemTiming {
  uint32_t firstRingMs = 1000;  // from the dial to the first ring (or to its BUSY)
  uint32_t ringEveryMs = 2000;
  uint32_t noAnswerMs = 30000;  // from the dial to NO CARRIER
  uint32_t guardMs = 500;       // silence after "+++" before command mode
};

// What the BBS's modem hears when it dials: the caller's phone ringing
// (when the number is the caller's), a busy line, a call that never gives
// a carrier, or a dial that ends without a word.
enum class DialAnswer : uint8_t { Rings, Busy, NoCarrier, Silent };

struct ModemSettings {
  std::string connectText = "2400";
  std::string phone;  // empty: every number rings the caller
  bool autoAnswer = false;
  // Set to ignore DTR (as &D0 does): dropping it does not end a call.
  bool ignoreDtr = false;
  DialAnswer dialAnswer = DialAnswer::Rings;
  // The BBS's modem's S0: it answers an outside call at this ring; 0 never.
  uint8_t answerRing = 0;
  // Its V0 and Q1: result codes as numbers, or none at all.
  bool numericResults = false;
  bool quietResults = false;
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

  // Someone else dials the BBS; one outside call at a time.
  void OutsideCalls();
  // The outside caller hung up.
  void OutsideGone();
  void FromOutside(uint8_t c);
  // An outside call has been placed and is not over.
  bool OutsideCalling() const { return outside_ != Outside::None && outside_ != Outside::Ended; }
  // The outside call is over for its caller (the BBS hung it up, or nobody
  // answered): what toOutside holds is the last it gets.
  bool OutsideEnded() const { return outside_ == Outside::Ended; }

  bool Carrier() const;
  // The BBS's modem passes data both ways (on line, not in command mode):
  // the far end's bytes are the door's input and nothing else.
  bool PassingData() const { return Carrier() && bbs_ == Bbs::Data; }
  bool Dialling() const { return bbs_ == Bbs::Dialling; }
  // On hook and not dialling: an outside call can ring.
  bool LineFree() const { return !onLine_ && bbs_ != Bbs::Dialling; }

  // What each side is to receive; the line takes it away.
  std::string toCaller;
  std::string toDoor;
  std::string toOutside;

 private:
  enum class Bbs : uint8_t { Data, Command, Dialling };
  // Who the BBS's modem is on line with, when it is.
  enum class Party : uint8_t { Caller, Outside };
  // Waiting: the BBS's line is busy. Due: the line is free, the next try
  // rings at nextOutsideRingMs_.
  enum class Outside : uint8_t { None, Waiting, Due, Ringing, OnLine, Ended };

  struct LineBuffer {
    std::string text;
    bool overflow = false;
  };

  // Collects a command line and echoes `c` to `echo`; true when `c` ended
  // one (CR).
  static bool Collect(LineBuffer& line, uint8_t c, std::string& echo);
  // A result code of the BBS's modem, as its V and Q settings give it.
  void Tell(const char* word, const std::string& text = {});
  void BbsCommand(const std::string& line);
  void BbsSetting(const std::string& cmd, size_t& at);
  void CallerCommand(const std::string& line);
  void Dial(const std::string& digits);
  void ElapseDial(uint32_t ms);
  void ElapseOutside(uint32_t ms);
  void EndDial(const char* word);
  void Connect(Party party);
  void HangUpCall();
  bool CallerOnLine() const { return onLine_ && party_ == Party::Caller; }

  ModemSettings settings_;
  Bbs bbs_ = Bbs::Command;
  Party party_ = Party::Caller;
  bool onLine_ = false;
  bool gone_ = false;
  bool ringing_ = false;
  bool dialRings_ = false;
  uint32_t dialMs_ = 0;
  uint32_t nextRingMs_ = 0;
  Outside outside_ = Outside::None;
  uint32_t outsideMs_ = 0;  // since the outside call was due
  uint32_t nextOutsideRingMs_ = 0;
  uint32_t outsideRings_ = 0;
  int plusCount_ = 0;
  // "+++" seen; command mode once guardElapsedMs_ reaches the guard time.
  bool escapePending_ = false;
  uint32_t guardElapsedMs_ = 0;
  LineBuffer bbsLine_;
  LineBuffer callerLine_;
};

}  // namespace hostcomm
