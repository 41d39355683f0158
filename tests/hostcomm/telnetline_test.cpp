// The simulated telnet line over a real socket on 127.0.0.1: the door's
// side through the remote I/O operations, the caller as a raw client that
// sees every byte on the wire.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "host/remoteio.h"
#include "hostcomm/hostcomm.h"
#include "hostcomm/telnetcodec.h"
#include "hostcomm/telnetline.h"
#include "platform/console.h"
#include "platform/endsignals.h"
#include "platform/multitasker.h"
#include "platform/sys.h"
#include "tests/support/console_capture.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kDeadlineMs = 20000;
constexpr uint32_t kGuardMs = 50;

class RawClient {
 public:
  ~RawClient() { Close(); }
  bool Connect(uint16_t port, int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // Reads until `text` has arrived (true) or the deadline passed.
  bool WaitFor(const std::string& text, int ms = kDeadlineMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (received.find(text) == std::string::npos) {
      if (!ReadUntil(deadline)) return false;
    }
    return true;
  }
  // Whatever has arrived or arrives within `ms`.
  void Drain(int ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (ReadUntil(deadline)) {
    }
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::string received;

 private:
  // One read; what is there already is read even at the deadline, so a
  // test held up by a loaded machine still sees it.
  bool ReadUntil(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0) <= 0) return false;
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    received.append(buf, static_cast<size_t>(n));
    return true;
  }
  int fd_ = -1;
};

const std::string kOffer = "\xff\xfb\x01\xff\xfb\x03";

class TelnetLineTest : public ::testing::Test {
 protected:
  void Start(hostcomm::ModemSettings modem = {}, uint32_t stalledWriteMs = 20000, int receiveBuffer = 0,
             uint32_t guardMs = kGuardMs) {
    hostcomm::LineConfig config;
    config.stalledWriteMs = stalledWriteMs;
    config.kind = hostcomm::LineConfig::Kind::Telnet;
    config.address = "127.0.0.1";
    config.port = 0;
    config.modem = modem;
    // A short guard time keeps the tests quick; the modem tests cover 500 ms.
    config.modem.timing.guardMs = guardMs;
    std::string reason;
    ASSERT_TRUE(hostcomm::InstallLine(config, reason)) << reason;
    host::RemoteIoStartup();
    ASSERT_TRUE(host::HostPresent);
    ASSERT_TRUE(client.Connect(hostcomm::telnetline::ListeningPort(), receiveBuffer));
    // The connection is already queued, so the first open does not block.
    host::OpenPort(1, 5, 0, 0);
    ASSERT_TRUE(client.WaitFor(kOffer));
    client.received.clear();
  }
  void TearDown() override {
    host::ClosePort();
    hostcomm::Uninstall();
  }
  // Keys the door receives until `text` is among them or the deadline passes.
  std::string DoorReadsUntil(const std::string& text) {
    auto deadline = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
    size_t from = 0;
    while (doorInput.find(text, from) == std::string::npos && Clock::now() < deadline) {
      from = doorInput.size() > text.size() ? doorInput.size() - text.size() : 0;
      host::CarrierPresent();
      while (host::KeyReady()) doorInput += static_cast<char>(host::ReadKey());
    }
    return doorInput;
  }
  // The caller's screen, while the door keeps asking its questions as a
  // waiting door does: the line moves on only then.
  bool CallerSees(const std::string& text) { return SeenWhileTheDoorWaits(client, text); }
  // The door's tick delay: collected output goes out where it waits.
  static void DoorPauses(int ms) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    do platform::GiveAwayTimeSlice();
    while (Clock::now() < end);
  }
  // The caller's screen while the door waits, as after its last output.
  bool CallerGets(const std::string& text) {
    auto deadline = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (Clock::now() < deadline) {
      platform::BeforeWait();
      if (client.WaitFor(text, 5)) return true;
    }
    return false;
  }
  // What reaches a client while the door waits for keys.
  static bool SeenWhileTheDoorWaits(RawClient& other, const std::string& text) {
    auto deadline = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (Clock::now() < deadline) {
      if (other.received.find(text) != std::string::npos) return true;
      host::KeyReady();
      other.Drain(5);
    }
    return false;
  }
  bool CarrierBecomes(bool want) {
    auto deadline = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (Clock::now() < deadline) {
      if (host::CarrierPresent() == want) return true;
      host::KeyReady();  // waits a tick: the loop costs nothing
    }
    return false;
  }
  void EnterCommandModeAndHangUp() {
    host::RemoteOut::Write("+++");
    // The door's silence after the escape, as its ten-tick wait.
    DoorPauses(kGuardMs + 20);
    host::RemoteOut::WriteLine("ATH0");
    ASSERT_TRUE(CallerGets("\r\nNO CARRIER\r\n"));
    EXPECT_FALSE(host::CarrierPresent());
    std::string got = DoorReadsUntil("\r\nOK\r\n");
    EXPECT_NE(got.find("ATH0\r\r\nOK\r\n"), std::string::npos) << got;
    host::PurgeInput();
    doorInput.clear();
  }
  static hostcomm::ModemSettings Fast(std::string phone = "", bool autoAnswer = false) {
    hostcomm::ModemSettings m;
    m.connectText = "14400/ARQ";
    m.phone = std::move(phone);
    m.autoAnswer = autoAnswer;
    m.timing = {50, 100, 1500};
    return m;
  }

  RawClient client;
  std::string doorInput;
};

TEST_F(TelnetLineTest, DataBothWaysWithTelnetEscapesAndLineEnds) {
  Start();
  EXPECT_TRUE(host::CarrierPresent());
  // Answers to the offer, repeated, and a command split across two sends.
  client.Send("\xff\xfd\x01\xff\xfd\x03\xff\xfd\x01\xff\xfb\x03\xff\xfb\x03\xff");
  client.Send(
      "\xfb\x18"
      "a\xff\xff"
      "b\r");
  client.Send(
      std::string("\0c\r\nd\xff\xfa\x18\x01\xff\xf0"
                  "e",
                  12));
  EXPECT_EQ(DoorReadsUntil("e"),
            "a\xff"
            "b\rc\rde");
  host::RemoteOut::Write("x\xffy");
  // One DO for the client's WILL SGA, one DONT for its WILL TTYPE; the
  // repeated DO ECHO and WILL SGA get nothing.
  ASSERT_TRUE(CallerGets("y"));
  EXPECT_EQ(client.received, "\xff\xfd\x03\xff\xfe\x18x\xff\xffy");
}

TEST_F(TelnetLineTest, LongSubnegotiationIsDroppedWholeAndTheLineGoesOn) {
  Start();
  client.Send("\xff\xfa\x18" + std::string(100000, 'q'));
  client.Send("\r\n\xff\xf0hello");
  EXPECT_EQ(DoorReadsUntil("hello"), "hello");
}

TEST_F(TelnetLineTest, EscapeAndHangUpInCommandMode) {
  Start();
  EnterCommandModeAndHangUp();
  // The modem acts on the CR, before the LF that follows it arrives.
  // Nothing the door sends in command mode reaches the caller.
  host::RemoteOut::WriteLine("ATZ");
  host::RemoteOut::WriteLine("hello");
  EXPECT_NE(DoorReadsUntil("ERROR").find("ATZ\r\r\nOK\r\n\n"), std::string::npos);
  EXPECT_NE(doorInput.find("hello\r\r\nERROR\r\n\n"), std::string::npos);
  client.Drain(100);
  EXPECT_EQ(client.received.find("ATZ"), std::string::npos);
  // While hung up the caller talks to the caller's own modem.
  client.Send("ATA\r\n");
  EXPECT_TRUE(CallerSees("ATA\r\r\nNO CARRIER\r\n"));
  client.Send("AT\r\n");
  EXPECT_TRUE(CallerSees("AT\r\r\nOK\r\n"));
}

TEST_F(TelnetLineTest, AnEchoedPlusPlusPlusInsideTypingKeepsTheLine) {
  // The door echoes a caller's "12+++34" key by key, with a third of the
  // guard time between the keys: more than the guard in all, and a guard
  // long enough that a loaded machine never stretches one pause past it.
  constexpr uint32_t kGuard = 400;
  Start({}, 20000, 0, kGuard);
  for (char c : std::string("12+++34")) {
    host::SendChar(static_cast<uint8_t>(c));
    DoorPauses(kGuard / 3);
  }
  DoorPauses(kGuard * 2);
  host::RemoteOut::WriteLine("ATH0");
  EXPECT_TRUE(CallerGets("12+++34ATH0\r\n"));
  EXPECT_TRUE(host::CarrierPresent());
  client.Send("k");
  EXPECT_EQ(DoorReadsUntil("k"), "k");
}

// Tells when the line's first send through the system-call seam was made.
struct ClosingSend {
  static inline std::atomic<bool> sent = false;
  static ssize_t Send(int fd, const void* buf, size_t n, int flags) {
    sent = true;
    return platform::sys::Defaults().send(fd, buf, n, flags);
  }
  static platform::sys::Table Table() {
    sent = false;
    platform::sys::Table t = platform::sys::Current();
    t.send = &Send;
    return t;
  }
};

TEST_F(TelnetLineTest, OutputQueuedAtTheEndReachesTheCallerBeforeTheClose) {
  // A client that starts reading late: most of the text is still queued in
  // the line when the door closes its port and ends.
  Start({}, 20000, 4096);
  const std::string run(255, 'v');
  std::string text;
  // Until the socket takes no more, then 100 runs more in the line's queue.
  for (int i = 0, more = 100; i < 40000 && more > 0; ++i) {
    host::SendText(run);
    text += run;
    if (!host::OutputEmpty()) --more;
  }
  host::RemoteOut::Write("end");
  text += "end";
  ASSERT_FALSE(host::OutputEmpty());
  // The client reads once the close has begun to send the rest.
  std::thread reader([this, text] {
    while (!ClosingSend::sent) std::this_thread::yield();
    client.WaitFor(text);
  });
  {
    platform::sys::ScopedTable seam(ClosingSend::Table());
    host::ClosePort();
  }
  hostcomm::Uninstall();
  reader.join();
  EXPECT_EQ(client.received, text);
}

TEST_F(TelnetLineTest, DialRingsAndTheCallersAtaConnects) {
  Start(Fast("1234"));
  EnterCommandModeAndHangUp();
  host::RemoteOut::WriteLine("ATDT 1-555-1234");
  // The dial moves on while the door asks its questions.
  while (client.received.find("RING") == std::string::npos) {
    host::PurgeInput();
    ASSERT_FALSE(host::CarrierPresent());
    client.Drain(20);
  }
  client.Send("ATA\r\n");
  ASSERT_TRUE(CarrierBecomes(true));
  // The connect text arrived in the question that saw the carrier, after
  // the door's last purge.
  std::string text;
  while (host::KeyReady()) text += static_cast<char>(host::ReadKey());
  EXPECT_EQ(text, "\r\nCONNECT 14400/ARQ\r\n");
  EXPECT_TRUE(CallerGets("ATA\r\r\nCONNECT 14400/ARQ\r\n"));
  // Both modems on line again.
  host::RemoteOut::Write("welcome");
  EXPECT_TRUE(CallerGets("welcome"));
  client.Send("k");
  EXPECT_EQ(DoorReadsUntil("k"), "k");
}

TEST_F(TelnetLineTest, ADialsTimeStartsWithItsCommand) {
  // The door is silent for a while before it dials (its wait after the
  // hang-up): that time must not count as ringing time.
  hostcomm::ModemSettings m = Fast();
  m.timing = {1500, 1500, 60000};
  Start(m);
  EnterCommandModeAndHangUp();
  DoorPauses(2000);
  host::RemoteOut::WriteLine("ATDT5551234");
  EXPECT_FALSE(host::CarrierPresent());
  client.Drain(100);
  EXPECT_EQ(client.received.find("RING"), std::string::npos);
  EXPECT_TRUE(CallerSees("\r\nRING\r\n"));
}

TEST_F(TelnetLineTest, AutoAnswerConnectsAtTheFirstRing) {
  Start(Fast("", true));
  EnterCommandModeAndHangUp();
  host::RemoteOut::WriteLine("ATD5551234");
  ASSERT_TRUE(CarrierBecomes(true));
  EXPECT_TRUE(CallerGets("\r\nRING\r\n\r\nCONNECT 14400/ARQ\r\n"));
}

TEST_F(TelnetLineTest, WrongNumberOrNoAnswerEndsInNoCarrier) {
  for (bool wrongNumber : {true, false}) {
    SCOPED_TRACE(wrongNumber ? "wrong number" : "no answer");
    Start(Fast("1234"));
    EnterCommandModeAndHangUp();
    host::RemoteOut::WriteLine(wrongNumber ? "ATDT5559999" : "ATDT5551234");
    EXPECT_NE(DoorReadsUntil("NO CARRIER").find("\r\nNO CARRIER\r\n"), std::string::npos);
    EXPECT_FALSE(host::CarrierPresent());
    if (wrongNumber) {
      client.Drain(50);
      EXPECT_EQ(client.received.find("RING"), std::string::npos);
    } else {
      EXPECT_TRUE(client.WaitFor("\r\nRING\r\n"));
    }
    // The ringing has stopped: the caller's ATA finds no call.
    client.Send("ATA\r\n");
    EXPECT_TRUE(CallerSees("ATA\r\r\nNO CARRIER\r\n"));
    TearDown();
    client.Close();
    client.received.clear();
    doorInput.clear();
  }
}

// Comm port 0 opens nothing through the service, yet the service serves
// the caller's line: the caller is taken at the door's first wait for a
// key, the screen sent before reaches the caller then, and the first call
// can be seen to end as on any port.
TEST_F(TelnetLineTest, WithCommPortZeroTheCallerIsTakenAtTheFirstKeyWait) {
  hostcomm::LineConfig config;
  config.kind = hostcomm::LineConfig::Kind::Telnet;
  config.address = "127.0.0.1";
  config.modem.timing.guardMs = kGuardMs;
  std::string reason;
  ASSERT_TRUE(hostcomm::InstallLine(config, reason)) << reason;
  host::RemoteIoStartup();
  ASSERT_TRUE(client.Connect(hostcomm::telnetline::ListeningPort()));
  host::OpenPort(0, 5, 0, 0);
  host::RemoteOut::Write("Welcome");
  EXPECT_TRUE(host::CarrierPresent());
  EXPECT_FALSE(host::KeyReady());
  ASSERT_TRUE(client.WaitFor(kOffer + "Welcome"));
  client.Send("k");
  EXPECT_EQ(DoorReadsUntil("k"), "k");
  doorInput.clear();
  client.received.clear();
  EnterCommandModeAndHangUp();
}

// A second client is an outside call: it waits while the line is in use,
// rings the BBS's modem once it is on hook, and is answered at ring S0
// (here set by the door's ATS0=1); the door's hang-up ends that call.
TEST_F(TelnetLineTest, ASecondClientIsAnOutsideCallThatRingsOnceTheLineIsFree) {
  Start(Fast());
  RawClient outside;
  ASSERT_TRUE(outside.Connect(hostcomm::telnetline::ListeningPort()));
  // The caller's call holds the line: nothing rings.
  for (int i = 0; i < 20; ++i) {
    while (host::KeyReady()) doorInput += static_cast<char>(host::ReadKey());
  }
  EXPECT_EQ(doorInput.find("RING"), std::string::npos);
  outside.Drain(10);
  EXPECT_EQ(outside.received, "");
  EnterCommandModeAndHangUp();
  host::RemoteOut::WriteLine("ATS0=1");
  EXPECT_NE(DoorReadsUntil("\r\nCONNECT 14400/ARQ\r\n").find("OK\r\n\n\r\nRING\r\n\r\nCONNECT 14400/ARQ\r\n"),
            std::string::npos)
      << doorInput;
  EXPECT_TRUE(host::CarrierPresent());
  ASSERT_TRUE(SeenWhileTheDoorWaits(outside, kOffer + "\r\nCONNECT 14400/ARQ\r\n"));
  outside.Send("typed");
  EXPECT_NE(DoorReadsUntil("typed").find("typed"), std::string::npos);
  host::RemoteOut::Write("to outside");
  host::HangUp();
  ASSERT_TRUE(SeenWhileTheDoorWaits(outside, "to outside\r\nNO CARRIER\r\n"));
  EXPECT_FALSE(host::CarrierPresent());
  // The first caller saw none of it.
  EXPECT_EQ(client.received.find("to outside"), std::string::npos);
  EXPECT_EQ(client.received.find("CONNECT"), std::string::npos);
}

// With S0 at 0 the outside call rings the door until it gives up; a dial
// meanwhile finds the line taken. The dial can be set to answer BUSY.
TEST_F(TelnetLineTest, AnUnansweredOutsideCallRingsAndABusyDialSaysSo) {
  hostcomm::ModemSettings m = Fast();
  m.dialAnswer = hostcomm::DialAnswer::Busy;
  Start(m);
  EnterCommandModeAndHangUp();
  host::RemoteOut::WriteLine("ATDT5551234");
  EXPECT_NE(DoorReadsUntil("\r\nBUSY\r\n").find("\r\nBUSY\r\n"), std::string::npos);
  RawClient outside;
  ASSERT_TRUE(outside.Connect(hostcomm::telnetline::ListeningPort()));
  DoorReadsUntil("\r\nRING\r\n");
  host::RemoteOut::WriteLine("ATDT5551234");
  EXPECT_NE(DoorReadsUntil("NO DIALTONE").find("ATDT5551234\r\r\nNO DIALTONE\r\n"), std::string::npos);
  // Nobody answers: the outside caller hears NO CARRIER and is let go.
  ASSERT_TRUE(SeenWhileTheDoorWaits(outside, "\r\nNO CARRIER\r\n"));
  EXPECT_FALSE(host::CarrierPresent());
}

TEST_F(TelnetLineTest, CallerClosingIsACarrierLossThatLasts) {
  Start();
  client.Close();
  ASSERT_TRUE(CarrierBecomes(false));
  host::RemoteOut::WriteLine("ATDT5551234");  // nobody left to ring, nothing breaks
  host::HangUp();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(host::CarrierPresent());
}

// A caller who closes has hung up, which says nothing; a connection lost
// to an error names the call and its cause on the console, once.
TEST_F(TelnetLineTest, AnErrorThatLosesTheCallerIsSaidOnceAHangUpIsNot) {
  test::ConsoleCapture console;
  Start();
  const std::string where = "127.0.0.1:" + std::to_string(hostcomm::telnetline::ListeningPort());
  client.Send("x");
  {
    platform::sys::ScopedFault fault({platform::sys::Call::Recv, 1, ETIMEDOUT, true});
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(host::CarrierPresent());
  }
  EXPECT_EQ(console.Text(),
            "Waiting for a caller on " + where + "\n" + where + ": line lost: recv failed: Connection timed out\n");

  TearDown();
  Start();
  console.Clear();
  client.Close();
  ASSERT_TRUE(CarrierBecomes(false));
  EXPECT_EQ(console.Text(), "");
}

// A listener that breaks is no hang-up: the sysop learns that no caller
// can come and why; the door sees a call that has ended.
TEST_F(TelnetLineTest, ABrokenListenerIsToldFromAHangUp) {
  test::ConsoleCapture console;
  hostcomm::LineConfig config;
  config.kind = hostcomm::LineConfig::Kind::Telnet;
  config.address = "127.0.0.1";
  std::string reason;
  ASSERT_TRUE(hostcomm::InstallLine(config, reason)) << reason;
  host::RemoteIoStartup();
  const std::string where = "127.0.0.1:" + std::to_string(hostcomm::telnetline::ListeningPort());
  {
    platform::sys::ScopedFault fault({platform::sys::Call::Accept, 1, EMFILE});
    host::OpenPort(1, 5, 0, 0);
    EXPECT_TRUE(fault.Fired());
  }
  EXPECT_FALSE(host::CarrierPresent());
  EXPECT_FALSE(host::KeyReady());
  EXPECT_EQ(console.Text(), "Waiting for a caller on " + where + "\n" + where +
                                ": no caller can come: accept failed: Too many open files\n");
}

TEST_F(TelnetLineTest, ACallerWhoGoesTypesNothing) {
  // A door's key wait: carrier first, then the key. The modem's NO CARRIER
  // must not reach it as keys before it has seen the carrier drop.
  Start();
  ASSERT_TRUE(host::CarrierPresent());
  // The caller goes while the door waits in its key question.
  client.Close();
  std::string keys;
  auto deadline = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
  do {
    if (host::KeyReady()) keys += static_cast<char>(host::ReadKey());
  } while (host::CarrierPresent() && Clock::now() < deadline);
  EXPECT_FALSE(host::CarrierPresent());
  EXPECT_EQ(keys, "");
}

// The door purges right after the call note, which the caller must still
// read: what the client has not yet taken all reaches it.
TEST_F(TelnetLineTest, PurgeOutputKeepsWhatTheDoorWrote) {
  // A client that reads nothing for a while: output queues up in the line.
  Start({}, 20000, 4096);
  // A lone byte first, so that the pairs do not all start at even offsets.
  const std::string run = "a" + std::string(254, '\xff');
  size_t runs = 0;
  for (int i = 0; i < 40000 && host::OutputEmpty(); ++i) {
    host::SendText(run);
    ++runs;
  }
  ASSERT_FALSE(host::OutputEmpty());
  host::PurgeOutput();
  host::SendChar('Z');
  ASSERT_TRUE(CallerSees("Z"));
  const std::string& wire = client.received;
  EXPECT_EQ(static_cast<size_t>(std::count(wire.begin(), wire.end(), 'a')), runs);
  // Every 255 on the wire is still one of a pair.
  size_t odd = 0;
  for (size_t i = 0; i < wire.size();) {
    size_t end = wire.find_first_not_of('\xff', i);
    if (end == std::string::npos) end = wire.size();
    odd += (end - i) % 2;
    i = end + 1;
  }
  EXPECT_EQ(odd, 0u);
  EXPECT_EQ(wire.back(), 'Z');
}

TEST_F(TelnetLineTest, AClientThatStopsReadingIsGoneAfterABoundedWait) {
  Start({}, 200, 4096);
  const std::string run(255, 'x');
  int calls = 0;
  while (host::CarrierPresent() && calls < 200000) {
    host::SendText(run);
    ++calls;
  }
  EXPECT_FALSE(host::CarrierPresent());
  EXPECT_LT(calls, 200000);
}

// Once the door has taken an ending signal, a caller who takes nothing
// holds the door's end up for a short wait only, however long the line
// waits otherwise.
using TelnetLineDeathTest = TelnetLineTest;
TEST_F(TelnetLineDeathTest, AfterAnEndingSignalAStalledWriteEndsSoon) {
  Start({}, 600000, 4096);
  EXPECT_EXIT(
      {
        ::dup2(2, 1);  // the line's note on the local console, for the matcher
        platform::endsignals::Defer();
        ::kill(::getpid(), SIGTERM);
        const std::string run(255, 'x');
        while (host::CarrierPresent()) host::SendText(run);
        platform::console::Flush();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "line lost: the caller took nothing for 2000 ms");
}

// Counts the socket's sends and the console's writes at the system-call
// seam, and keeps how many 'x' each side had been given at every send.
struct SeamCount {
  static inline int sends = 0;
  static inline int consoleWrites = 0;
  static inline size_t consoleX = 0;
  static inline size_t callerX = 0;
  static inline bool consoleFirst = true;
  static ssize_t Send(int fd, const void* buf, size_t n, int flags) {
    ssize_t r = platform::sys::Defaults().send(fd, buf, n, flags);
    if (r > 0) {
      ++sends;
      auto* b = static_cast<const char*>(buf);
      callerX += static_cast<size_t>(std::count(b, b + r, 'x'));
      if (callerX > consoleX) consoleFirst = false;
    }
    return r;
  }
  static ssize_t Write(int fd, const void* buf, size_t n) {
    if (fd != 1) return platform::sys::Defaults().write(fd, buf, n);
    ++consoleWrites;
    auto* b = static_cast<const char*>(buf);
    consoleX += static_cast<size_t>(std::count(b, b + n, 'x'));
    return static_cast<ssize_t>(n);
  }
  static platform::sys::Table Table() {
    sends = consoleWrites = 0;
    consoleX = callerX = 0;
    consoleFirst = true;
    platform::sys::Table t = platform::sys::Current();
    t.send = &Send;
    t.write = &Write;
    return t;
  }
};

// The door shows a display file as ShowTextFile does: a carrier question,
// then the character to the console and to the caller. Returns how many
// characters went out before the carrier dropped.
size_t ShowDisplay(size_t bytes) {
  size_t shown = 0;
  for (; shown < bytes; ++shown) {
    if (!host::CarrierPresent()) break;
    bool lineEnd = shown % 80 == 79;
    uint8_t c = lineEnd ? '\n' : 'x';
    if (lineEnd) {
      platform::console::EndLine();
      host::SendChar(13);
    } else {
      platform::console::WriteChar(c);
    }
    host::SendChar(c);
  }
  return shown;
}

// A carrier question before every character costs nothing on the wire:
// the display goes out a few kilobytes per send, the console's in as few
// writes, and the console is given each character before the caller.
TEST_F(TelnetLineTest, ADisplayFileTakesAboutOneSendPerFourKilobytes) {
  Start();
  constexpr size_t kBytes = 200 * 1024;
  std::thread reader([this] { client.WaitFor("!"); });
  size_t shown = 0;
  {
    platform::sys::ScopedTable seam(SeamCount::Table());
    shown = ShowDisplay(kBytes);
    host::SendChar('!');
    host::KeyReady();  // the door's wait after the screen
  }
  reader.join();
  EXPECT_EQ(shown, kBytes);
  EXPECT_EQ(std::count(client.received.begin(), client.received.end(), 'x'), static_cast<long>(kBytes - kBytes / 80));
  EXPECT_LE(SeamCount::sends, static_cast<int>(kBytes / 1024));
  EXPECT_LE(SeamCount::consoleWrites, static_cast<int>(kBytes / 1024));
  EXPECT_TRUE(SeamCount::consoleFirst);
}

// The caller hanging up in the middle of a long display is still seen: the
// door stops long before the end of the file.
TEST_F(TelnetLineTest, ACallerWhoHangsUpDuringALongDisplayIsSeen) {
  Start();
  std::thread reader([this] {
    client.WaitFor("\r\n" + std::string(79, 'x') + "\r\n");
    client.Close();
  });
  constexpr size_t kBytes = 64 * 1024 * 1024;
  size_t shown = 0;
  {
    platform::sys::ScopedTable seam(SeamCount::Table());
    shown = ShowDisplay(kBytes);
  }
  reader.join();
  EXPECT_LT(shown, kBytes);
  EXPECT_FALSE(host::CarrierPresent());
}

}  // namespace
