// A fault at every call the caller's line makes in a validated telver run,
// one run per call and kind of fault, on the serial line (a real
// pseudo-terminal whose modem is played at the seam: its DCD, its DTR and
// the bytes the door writes, answered by the simulated Hayes modems at the
// factory guard time, so that the door hangs the first call up by DTR), on
// the telnet line (a real socket on 127.0.0.1) and on the serial server's
// line (a real connection to a server on 127.0.0.1 that answers RFC 2217
// in this process, in front of the same modems). The caller answers each
// prompt in this process whenever the line makes a call, so the door and
// the far end share one clock, on which waits cost nothing. Every run ends
// as a carrier loss does, or, when the line could not be set up, with
// HOSTCOMM's one line on standard error and exit code 2 before anything is
// shown or logged. A run that went on ends with exit code 0; telver.log
// holds whole lines, the arrival and then at most the validation or the
// failed one, the latter once the dial had begun; USER.SL2 is as the
// undisturbed run left it and exclude.cfg holds the number in both forms
// exactly when the log says validated, and both are as they were
// otherwise; the header is free; a line lost to an error names the error
// on the console once, a hang-up says nothing, and the console says
// "hanging up ended it" only when no failed hang-up came before.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hostcomm/hostcomm.h"
#include "hostcomm/telnetline.h"
#include "platform/mounts.h"
#include "tests/bbsdata/fixtures.h"
#include "tests/support/scripted_modem.h"
#include "tests/support/telnet_client.h"
#include "tests/support/whole_run.h"

namespace {

using sweep::Bytes;

constexpr int kShards = 4;

// The line's calls by family, one letter each in the record of a run.
enum class Kind : char {
  Read = 'R',
  Write = 'W',
  Poll = 'P',
  Ioctl = 'I',
  Terminal = 'T',
  Recv = 'V',
  Send = 'S',
  Accept = 'A',
  Socket = 'K',
  Connect = 'C',
};

struct LineFault {
  const char* name;
  Kind kind;
  int err;
  // What the console says once the fault has hit: null where that depends
  // on the call hit, empty for nothing (a hang-up), else the line's words.
  const char* said;
};

// The far end of the line: the caller, and on the serial line the modem.
class FarEnd {
 public:
  virtual ~FarEnd() = default;
  // Takes what the line sent and answers; `elapse` lets the modem's time
  // pass first.
  virtual void Pump(bool elapse) = 0;
  // A request on the serial device that the played modem answers: true
  // with `result` when it did.
  virtual bool Ioctl(unsigned long, void*, int&) { return false; }
  virtual void Wrote(const void*, size_t) {}
  // Whether a poll on the line waits its time out. A far end that has just
  // had its turn and answers nothing more until the door's next call says
  // no: a wait on the shared clock, which passes as the door reads it,
  // then costs no real time.
  virtual bool Waits() const { return true; }
};

// The recording and failing table over the current one.
class LineCalls {
 public:
  static void Install(sweep::SharedText& log, const std::string& device, FarEnd& end, Kind kind, int at, int err) {
    State& s = Get();
    s = State{};
    s.log = &log;
    s.device = device;
    s.end = &end;
    s.kind = kind;
    s.at = at;
    s.err = err;
    s.below = platform::sys::Current();
    platform::sys::Table t = s.below;
    t.open = Open;
    t.close = Close;
    t.read = Read;
    t.write = Write;
    t.poll = Poll;
    t.ioctl = Ioctl;
    t.tcgetattr = TcGetAttr;
    t.tcsetattr = TcSetAttr;
    t.socket = Socket;
    t.connect = ConnectTo;
    t.getsockopt = GetSockOpt;
    t.accept4 = Accept4;
    t.recv = Recv;
    t.send = Send;
    platform::sys::Current() = t;
  }

 private:
  struct State {
    sweep::SharedText* log = nullptr;
    std::string device;
    FarEnd* end = nullptr;
    Kind kind = Kind::Read;
    int at = 0;
    int err = 0;
    std::map<Kind, int> counts;
    std::set<int> line;  // the line's descriptors
    platform::sys::Table below{};
  };
  static State& Get() {
    static State s;
    return s;
  }
  static bool Ours(int fd) { return Get().line.count(fd) != 0; }
  // Counts and records the call; true when it is to fail.
  static bool Hit(Kind kind) {
    State& s = Get();
    s.log->Append(std::string(1, static_cast<char>(kind)));
    return ++s.counts[kind] == s.at && kind == s.kind;
  }
  static int Fail() {
    errno = Get().err;
    return -1;
  }

  static int Open(const char* path, int flags, mode_t mode) {
    int fd = Get().below.open(path, flags, mode);
    if (fd >= 0 && path == Get().device) Get().line.insert(fd);
    return fd;
  }
  static int Close(int fd) {
    Get().line.erase(fd);
    return Get().below.close(fd);
  }
  static int Socket(int domain, int type, int protocol) {
    if (Hit(Kind::Socket)) return Fail();
    int fd = Get().below.socket(domain, type, protocol);
    if (fd >= 0) Get().line.insert(fd);
    return fd;
  }
  static int ConnectTo(int fd, const sockaddr* addr, unsigned len) {
    if (!Ours(fd)) return Get().below.connect(fd, addr, len);
    if (Hit(Kind::Connect)) return Fail();
    int r = Get().below.connect(fd, addr, len);
    const int err = errno;
    Get().end->Pump(false);
    errno = err;
    return r;
  }
  static int GetSockOpt(int fd, int level, int name, void* value, unsigned* len) {
    if (Ours(fd) && Hit(Kind::Connect)) return Fail();
    return Get().below.getsockopt(fd, level, name, value, len);
  }
  static ssize_t Read(int fd, void* buf, size_t n) {
    if (!Ours(fd)) return Get().below.read(fd, buf, n);
    Get().end->Pump(false);
    if (Hit(Kind::Read)) return Fail();
    return Get().below.read(fd, buf, n);
  }
  static ssize_t Write(int fd, const void* buf, size_t n) {
    if (!Ours(fd)) return Get().below.write(fd, buf, n);
    if (Hit(Kind::Write)) return Fail();
    ssize_t w = Get().below.write(fd, buf, n);
    if (w > 0) Get().end->Wrote(buf, static_cast<size_t>(w));
    return w;
  }
  static int Poll(pollfd* fds, unsigned long nfds, int timeoutMs) {
    if (nfds == 0 || !Ours(fds[0].fd)) return Get().below.poll(fds, nfds, timeoutMs);
    Get().end->Pump(true);
    if (Hit(Kind::Poll)) return Fail();
    return Get().below.poll(fds, nfds, Get().end->Waits() ? timeoutMs : 0);
  }
  static int Ioctl(int fd, unsigned long request, void* arg) {
    if (!Ours(fd)) return Get().below.ioctl(fd, request, arg);
    int result = 0;
    if (Hit(Kind::Ioctl)) {
      // A request to set the modem lines that fails may have reached the
      // modem all the same: DTR may drop although the door is told it did
      // not.
      if (request == TIOCMBIC || request == TIOCMBIS) Get().end->Ioctl(request, arg, result);
      return Fail();
    }
    if (Get().end->Ioctl(request, arg, result)) return result;
    return Get().below.ioctl(fd, request, arg);
  }
  static int TcGetAttr(int fd, termios* modes) {
    if (Ours(fd) && Hit(Kind::Terminal)) return Fail();
    return Get().below.tcgetattr(fd, modes);
  }
  static int TcSetAttr(int fd, int when, const termios* modes) {
    if (Ours(fd) && Hit(Kind::Terminal)) return Fail();
    return Get().below.tcsetattr(fd, when, modes);
  }
  static int Accept4(int fd, sockaddr* addr, unsigned* len, int flags) {
    if (!Ours(fd)) return Get().below.accept4(fd, addr, len, flags);
    if (Hit(Kind::Accept)) return Fail();
    int got = Get().below.accept4(fd, addr, len, flags);
    if (got >= 0) Get().line.insert(got);
    return got;
  }
  static ssize_t Recv(int fd, void* buf, size_t n, int flags) {
    if (!Ours(fd)) return Get().below.recv(fd, buf, n, flags);
    Get().end->Pump(true);
    if (Hit(Kind::Recv)) return Fail();
    return Get().below.recv(fd, buf, n, flags);
  }
  static ssize_t Send(int fd, const void* buf, size_t n, int flags) {
    if (!Ours(fd)) return Get().below.send(fd, buf, n, flags);
    if (Hit(Kind::Send)) return Fail();
    ssize_t w = Get().below.send(fd, buf, n, flags);
    const int err = errno;
    Get().end->Pump(false);
    errno = err;
    return w;
  }
};

// A person who answers each prompt once, as JANE ROE would.
bool AnswersAsJane(std::string_view fresh, std::string& keys) {
  return sweep::ReplyTo(fresh, "0123456789", "SECRET", keys) != sweep::Prompt::None;
}

// The caller's side of the screen: answers each prompt once, as a person.
class Caller {
 public:
  void Sees(std::string_view bytes) { screen_ += bytes; }
  // The keys for a prompt shown since the last answer, if any.
  bool Answer(std::string& keys) {
    if (!AnswersAsJane(std::string_view(screen_).substr(answered_), keys)) return false;
    answered_ = screen_.size();
    return true;
  }

 private:
  std::string screen_;
  size_t answered_ = 0;
};

// A Hayes modem at the far end of a pseudo-terminal, played at the seam
// (tests/support/scripted_modem.h). The caller's modem answers the first
// ring.
class SerialFarEnd : public FarEnd {
 public:
  SerialFarEnd() : modem_(Settings()) { modem_.caller.answer = AnswersAsJane; }
  const std::string& Device() const { return modem_.Device(); }
  void Pump(bool elapse) override { modem_.Pump(elapse); }
  bool Ioctl(unsigned long request, void* arg, int& result) override { return modem_.Ioctl(request, arg, result); }
  void Wrote(const void* buf, size_t n) override { modem_.Wrote(buf, n); }

 private:
  static hostcomm::ModemSettings Settings() {
    hostcomm::ModemSettings settings;
    settings.autoAnswer = true;
    // The Hayes factory guard time, longer than the door's wait after its
    // escape: the first call ends by the DTR drop, as on most real modems.
    settings.timing.guardMs = 1000;
    return settings;
  }
  test::SeamModem modem_;
};

// A telnet client on 127.0.0.1 as the caller; the line's own simulated
// modems stand between, the caller's answering the first ring.
class TelnetFarEnd : public FarEnd {
 public:
  bool Connect(uint16_t port) { return client_.Connect(port); }
  void Pump(bool) override {
    if (pumping_) return;
    pumping_ = true;
    client_.TakeWaiting();
    caller_.Sees(std::string_view(client_.Received()).substr(seen_));
    seen_ = client_.Received().size();
    std::string keys;
    if (caller_.Answer(keys)) client_.Type(keys);
    pumping_ = false;
  }

 private:
  test::TelnetClient client_;
  Caller caller_;
  size_t seen_ = 0;
  bool pumping_ = false;
};

// An RFC 2217 server on 127.0.0.1 in front of the Hayes modems, played in
// this process at each call of the line, as the serial line's modem is: it
// agrees to COM-PORT-OPTION and BINARY, answers each of the option's
// commands as a server must (a setting with its value, the flow-control
// question, the purge), tells DCD by NOTIFY-MODEMSTATE whenever it
// changes, drops DTR at SET-CONTROL 9, and carries the data both ways with
// 255 doubled.
class Rfc2217FarEnd : public FarEnd {
 public:
  Rfc2217FarEnd() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    hostcomm::ModemSettings settings;
    settings.autoAnswer = true;
    settings.timing.guardMs = 1000;  // the factory guard time, as on the serial line
    modem_ = std::make_unique<hostcomm::ModemPair>(settings);
    modem_->CallerConnected();
    lastMs_ = test::ClockMs();
  }
  ~Rfc2217FarEnd() override {
    for (int fd : {conn_, listener_})
      if (fd >= 0) ::close(fd);
  }
  uint16_t Port() const { return port_; }
  bool Waits() const override { return false; }

  void Pump(bool elapse) override {
    if (pumping_ || modem_ == nullptr) return;
    pumping_ = true;
    if (elapse) {
      long long now = test::ClockMs();
      if (now > lastMs_) modem_->Elapse(static_cast<uint32_t>(now - lastMs_));
      lastMs_ = now;
    }
    if (conn_ < 0) conn_ = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    uint8_t buf[4096];
    ssize_t n = 0;
    while (conn_ >= 0 && (n = ::recv(conn_, buf, sizeof buf, 0)) > 0)
      for (ssize_t i = 0; i < n; ++i) Take(buf[i]);
    if (n == 0) {
      ::close(conn_);
      conn_ = -1;
    }
    Route();
    pumping_ = false;
  }
  // The door's question for its unsent output: the server takes each byte
  // as it comes. (On the door's clock, which runs as fast as it is read, a
  // delayed acknowledgement would be seconds late.)
  bool Ioctl(unsigned long request, void* arg, int& result) override {
    Pump(false);
    if (request != SIOCOUTQ) return false;
    *static_cast<int*>(arg) = 0;
    result = 0;
    return true;
  }

 private:
  enum class State : uint8_t { Data, Iac, Option, Sb, SbIac };
  static constexpr uint8_t kIac = 255, kSb = 250, kSe = 240, kWill = 251, kWont = 252, kDo = 253, kDont = 254;
  static constexpr uint8_t kComPort = 44, kDcd = 0x80, kDcdChanged = 0x08;

  void Take(uint8_t b) {
    switch (state_) {
      case State::Data:
        if (b == kIac) {
          state_ = State::Iac;
        } else {
          modem_->FromDoor(b);
        }
        break;
      case State::Iac:
        state_ = b == kIac ? State::Data : b == kSb ? State::Sb : b >= kWill ? State::Option : State::Data;
        if (b == kIac) modem_->FromDoor(b);
        if (b == kSb) sb_.clear();
        command_ = b;
        break;
      case State::Option:
        Negotiate(command_, b);
        state_ = State::Data;
        break;
      case State::Sb:
        if (b == kIac) {
          state_ = State::SbIac;
        } else {
          sb_ += static_cast<char>(b);
        }
        break;
      case State::SbIac:
        state_ = b == kIac ? State::Sb : State::Data;
        if (b == kIac) sb_ += static_cast<char>(b);
        if (b == kSe) Command(sb_);
        break;
    }
  }
  void Negotiate(uint8_t command, uint8_t option) {
    const bool ours = option == kComPort || option == 0;  // COM-PORT-OPTION, BINARY
    if (command == kWill) Reply({kIac, ours ? kDo : kDont, option});
    if (command == kDo) Reply({kIac, option == 0 ? kWill : kWont, option});
    if (command == kWill && option == kComPort) agreed_ = true;
  }
  // One of the option's commands; its answer is the command plus 100.
  void Command(const std::string& sb) {
    if (sb.size() < 2 || static_cast<uint8_t>(sb[0]) != kComPort) return;
    const uint8_t command = static_cast<uint8_t>(sb[1]);
    std::string value = sb.substr(2);
    const uint8_t first = value.empty() ? 0 : static_cast<uint8_t>(value[0]);
    if (command == 5 && first == 9) modem_->DropDtr();
    if (command == 5 && first == 0) value = "\x01";  // no flow control
    if (command == 7) value = std::string(1, static_cast<char>(ModemState()));
    Answer(command + 100, value);
    if (command == 11) notified_ = -1;  // the mask set: the state follows
  }
  uint8_t ModemState() const { return modem_->Carrier() ? kDcd : 0; }
  void Answer(int command, const std::string& value) {
    std::string out{static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kComPort),
                    static_cast<char>(command)};
    Escaped(value, out);
    out += std::string{static_cast<char>(kIac), static_cast<char>(kSe)};
    toDoor_ += out;
  }
  // `in` with each 255 doubled, after `out`.
  static void Escaped(const std::string& in, std::string& out) {
    for (char c : in) {
      out += c;
      if (static_cast<uint8_t>(c) == kIac) out += c;
    }
  }
  void Reply(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) toDoor_ += static_cast<char>(b);
  }
  void Route() {
    if (!modem_->toCaller.empty()) {
      caller_.Sees(modem_->toCaller);
      modem_->toCaller.clear();
    }
    std::string keys;
    if (caller_.Answer(keys)) {
      for (char c : keys) modem_->FromCaller(static_cast<uint8_t>(c));
    }
    Escaped(modem_->toDoor, toDoor_);
    modem_->toDoor.clear();
    if (agreed_ && notified_ != ModemState()) {
      Answer(107, std::string(1, static_cast<char>(ModemState() | kDcdChanged)));
      notified_ = ModemState();
    }
    if (conn_ >= 0 && !toDoor_.empty()) {
      ssize_t w = ::send(conn_, toDoor_.data(), toDoor_.size(), MSG_NOSIGNAL);
      if (w > 0) toDoor_.erase(0, static_cast<size_t>(w));
    }
  }

  int listener_ = -1;
  int conn_ = -1;
  uint16_t port_ = 0;
  State state_ = State::Data;
  uint8_t command_ = 0;
  std::string sb_;
  bool agreed_ = false;
  int notified_ = -1;
  std::string toDoor_;
  std::unique_ptr<hostcomm::ModemPair> modem_;
  Caller caller_;
  long long lastMs_ = 0;
  bool pumping_ = false;
};

enum class Line { Serial, Telnet, Rfc2217 };

const LineFault kSerialFaults[] = {
    {"a serial read with EIO", Kind::Read, EIO, ": line lost: read failed: Input/output error\n"},
    {"a serial write with EIO", Kind::Write, EIO, ": line lost: write failed: Input/output error\n"},
    {"a poll with EINTR", Kind::Poll, EINTR, ""},
    {"a poll with ENOMEM", Kind::Poll, ENOMEM, ""},
    {"a modem-line or queue request with EIO", Kind::Ioctl, EIO, nullptr},
    {"a terminal-mode call with EIO", Kind::Terminal, EIO, nullptr},
};
const LineFault kTelnetFaults[] = {
    {"a recv with ECONNRESET", Kind::Recv, ECONNRESET, ""},
    {"a send with EPIPE", Kind::Send, EPIPE, ""},
    {"a poll with EINTR", Kind::Poll, EINTR, ""},
    {"a poll with ENOMEM", Kind::Poll, ENOMEM, nullptr},
    {"an accept with EMFILE", Kind::Accept, EMFILE, ": no caller can come: accept failed: Too many open files\n"},
};
const LineFault kRfc2217Faults[] = {
    {"a recv with ECONNRESET", Kind::Recv, ECONNRESET, ": line lost: recv failed: Connection reset by peer\n"},
    {"a send with EPIPE", Kind::Send, EPIPE, ": line lost: send failed: Broken pipe\n"},
    {"a poll with EINTR", Kind::Poll, EINTR, ""},
    {"a poll with ENOMEM", Kind::Poll, ENOMEM, nullptr},
    {"an output-queue request with EIO", Kind::Ioctl, EIO, ""},
    {"a socket with EMFILE", Kind::Socket, EMFILE, nullptr},
    {"a connect or its outcome with ECONNREFUSED", Kind::Connect, ECONNREFUSED, nullptr},
};

struct Run {
  int exitCode = -1;
  std::string calls;
  std::string console;
  std::string stderrText;
};

// One telver run in a child on `line`, the `at`-th call of `kind` failing
// with `err` (0: none).
Run RunTelver(Line line, const sweep::Sample& sample, Kind kind, int at, int err) {
  sweep::SharedText calls(16 << 20);
  sample.Restore();
  Run run;
  run.exitCode = sweep::RunInChild(sample.Path(), [&] {
    platform::sys::ScopedTable clock(test::FastClock());
    std::unique_ptr<FarEnd> end;
    std::string device;
    TelnetFarEnd* telnet = nullptr;
    if (line == Line::Serial) {
      auto serial = std::make_unique<SerialFarEnd>();
      device = serial->Device();
      ::setenv("HOSTCOMM", ("serial:" + device).c_str(), 1);
      end = std::move(serial);
    } else if (line == Line::Rfc2217) {
      auto server = std::make_unique<Rfc2217FarEnd>();
      if (server->Port() == 0) ::_exit(121);
      ::setenv("HOSTCOMM", ("rfc2217:127.0.0.1:" + std::to_string(server->Port())).c_str(), 1);
      end = std::move(server);
    } else {
      auto client = std::make_unique<TelnetFarEnd>();
      telnet = client.get();
      ::setenv("HOSTCOMM", "telnet:127.0.0.1:0,autoanswer", 1);
      end = std::move(client);
    }
    LineCalls::Install(calls, device, *end, kind, err == 0 ? 0 : at, err);
    // As telver's main: a line that cannot be set up ends the run here.
    hostcomm::Install();
    if (telnet != nullptr && !telnet->Connect(hostcomm::telnetline::ListeningPort())) ::_exit(121);
    sweep::TelverStartupsAndRun(sample.Path());
  });
  run.calls = calls.Text();
  run.console = sweep::ReadText(sample.File("console.txt"));
  run.stderrText = sweep::ReadText(sample.File("stderr.txt"));
  return run;
}

using sweep::Count;

const std::string kArrival = "JANE ROE entered TELVER";
const std::string kValidated = "JANE ROE VALIDATED at 012-345-6789";
const std::string kFailed = "JANE ROE FAILED VALIDATION at 0123456789";

void Sweep(Line line, const LineFault& fault, int shard) {
  sweep::Sample sample;
  ASSERT_TRUE(sample.ok());
  platform::sys::ScopedTable clock(test::FastClock());
  const auto started = std::chrono::steady_clock::now();
  const std::string original = sample.Pristine("USER.SL2");

  // The undisturbed run validates; the bytes of the upgrade itself are the
  // other sweeps' to check, this one's that no fault of the line changes
  // them.
  Run whole = RunTelver(line, sample, fault.kind, 0, 0);
  ASSERT_EQ(whole.exitCode, 0) << whole.console << whole.stderrText;
  ASSERT_NE(sweep::ReadText(sample.File("telver.log")).find(kValidated), std::string::npos) << whole.console;
  const Bytes upgraded = sweep::ReadAll(sample.File("USER.SL2"));
  ASSERT_NE(upgraded, Bytes(original.begin(), original.end()));
  if (line != Line::Telnet) {
    ASSERT_NE(whole.console.find("hanging up ended it"), std::string::npos) << whole.console;
  }
  const int total = static_cast<int>(Count(whole.calls, std::string(1, static_cast<char>(fault.kind))));
  ASSERT_GT(total, 0) << whole.calls.substr(0, 200);

  int runs = 0;
  for (int n = 1 + shard; n <= total; n += kShards) {
    SCOPED_TRACE(std::string(fault.name) + " at call " + std::to_string(n) + " of " + std::to_string(total));
    Run run = RunTelver(line, sample, fault.kind, n, fault.err);
    ++runs;
    if (run.exitCode == 2) {
      // The line could not be set up: one line on standard error naming the
      // error, and the run ends before it shows or logs anything.
      EXPECT_TRUE(run.stderrText.starts_with("HOSTCOMM=")) << run.stderrText;
      EXPECT_NE(run.stderrText.find(std::strerror(fault.err)), std::string::npos) << run.stderrText;
      EXPECT_EQ(Count(run.stderrText, "\n"), 1u) << run.stderrText;
      EXPECT_EQ(run.console, "");
      EXPECT_FALSE(platform::PathExists(sample.File("telver.log")));
      EXPECT_EQ(sweep::ReadText(sample.File("USER.SL2")), original);
      if (::testing::Test::HasFailure()) break;
      continue;
    }
    ASSERT_EQ(run.exitCode, 0) << run.console;
    EXPECT_EQ(run.console.find("Runtime error"), std::string::npos) << run.console;
    EXPECT_EQ(run.console.find(" Error "), std::string::npos) << run.console;

    const std::vector<std::string> log = sweep::LogMessages(sweep::ReadText(sample.File("telver.log")));
    const bool validated = log == std::vector<std::string>{kArrival, kValidated};
    const bool failed = log == std::vector<std::string>{kArrival, kFailed};
    EXPECT_TRUE(validated || failed || log == std::vector<std::string>{kArrival}) << ::testing::PrintToString(log);
    // The dial had begun: its end is logged.
    if (run.console.find("Dialling ") != std::string::npos) {
      EXPECT_TRUE(validated || failed) << run.console;
    }

    const Bytes user = sweep::ReadAll(sample.File("USER.SL2"));
    EXPECT_TRUE(user == (validated ? upgraded : Bytes(original.begin(), original.end())))
        << (validated ? "not upgraded" : "changed");
    EXPECT_EQ(sweep::ReadText(sample.File("exclude.cfg")), validated ? "10123456789\r\n" : "");
    for (const char* name : {"ALIAS.SL2", "NODES.SL2"})
      EXPECT_EQ(sweep::ReadText(sample.File(name)), sample.Pristine(name)) << name;
    EXPECT_TRUE(bbstest::HeaderRangeFree(sample.File("USER.SL2")));

    // A loss to an error is said once, naming the error the fault gave.
    const size_t lost = Count(run.console, ": line lost: ") + Count(run.console, ": no caller can come: ");
    EXPECT_LE(lost, 1u) << run.console;
    const bool hit = static_cast<int>(Count(run.calls, std::string(1, static_cast<char>(fault.kind)))) >= n;
    if (hit && fault.said != nullptr) {
      EXPECT_EQ(lost, *fault.said == 0 ? 0u : 1u) << run.console;
      if (*fault.said != 0) {
        EXPECT_NE(run.console.find(fault.said), std::string::npos) << run.console;
      }
    }
    if (lost == 1 && run.console.find(" took nothing for ") == std::string::npos) {
      EXPECT_NE(run.console.find(std::strerror(fault.err)), std::string::npos) << run.console;
    }
    // A hang-up that failed before it is never said to have ended the call.
    const size_t ended = run.console.find("hanging up ended it");
    if (ended != std::string::npos) {
      EXPECT_GT(run.console.find("cannot hang up"), ended) << run.console;
    }
    if (::testing::Test::HasFailure()) break;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%s line, %s, shard %d: %d of %d calls failed in turn, in %.2f s\n",
              line == Line::Serial   ? "serial"
              : line == Line::Telnet ? "telnet"
                                     : "serial server's",
              fault.name, shard, runs, total, seconds);
}

class LineSweepSerialTest : public ::testing::TestWithParam<std::tuple<int, int>> {};
class LineSweepTelnetTest : public ::testing::TestWithParam<std::tuple<int, int>> {};
class LineSweepRfc2217Test : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(LineSweepSerialTest, EveryLineCallOfAValidatedRun) {
  Sweep(Line::Serial, kSerialFaults[std::get<0>(GetParam())], std::get<1>(GetParam()));
}

TEST_P(LineSweepTelnetTest, EveryLineCallOfAValidatedRun) {
  Sweep(Line::Telnet, kTelnetFaults[std::get<0>(GetParam())], std::get<1>(GetParam()));
}

TEST_P(LineSweepRfc2217Test, EveryLineCallOfAValidatedRun) {
  Sweep(Line::Rfc2217, kRfc2217Faults[std::get<0>(GetParam())], std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Faults, LineSweepSerialTest,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kSerialFaults))),
                                            ::testing::Range(0, kShards)));
INSTANTIATE_TEST_SUITE_P(Faults, LineSweepTelnetTest,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kTelnetFaults))),
                                            ::testing::Range(0, kShards)));

INSTANTIATE_TEST_SUITE_P(Faults, LineSweepRfc2217Test,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kRfc2217Faults))),
                                            ::testing::Range(0, kShards)));

}  // namespace
