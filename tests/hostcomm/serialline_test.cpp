// The serial line on a real pseudo-terminal: the service holds the slave
// side as it would a serial device, the test holds the master side as the
// modem at the other end of the cable. A pseudo-terminal has no modem lines
// and no output queue of its own: where those matter, a modem played at the
// system-call seam gives them (DCD that falls when DTR drops, a queue that
// empties at 2400 bit/s).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/remoteio.h"
#include "host/tickdelay.h"
#include "hostcomm/hostcomm.h"
#include "hostcomm/serialline.h"
#include "platform/console.h"
#include "platform/endsignals.h"
#include "platform/exit.h"
#include "platform/multitasker.h"
#include "platform/serialport.h"
#include "platform/sys.h"
#include "tests/support/door_keys.h"

namespace {

using Clock = std::chrono::steady_clock;

class SerialLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    device_ = ptsname(master_);
    termios t{};
    tcgetattr(master_, &t);
    cfmakeraw(&t);
    tcsetattr(master_, TCSANOW, &t);
  }
  void TearDown() override {
    host::ClosePort();
    hostcomm::Uninstall();
    if (master_ >= 0) ::close(master_);
  }
  void Start(uint32_t stalledWriteMs = 20000) {
    hostcomm::LineConfig config;
    config.kind = hostcomm::LineConfig::Kind::Serial;
    config.device = device_;
    config.stalledWriteMs = stalledWriteMs;
    std::string reason;
    ASSERT_TRUE(hostcomm::InstallLine(config, reason)) << reason;
    host::RemoteIoStartup();
    ASSERT_TRUE(host::HostPresent);
    host::OpenPort(1, 5, 0, 0);
  }
  // The device on a descriptor of the host's own, with the host's modes: a
  // cooked line at 9600 bit/s, blocking, which `modes` gets; -1 when it
  // cannot be set so.
  int OpenAsTheHost(termios& modes) {
    int fd = ::open(device_.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0 || ::tcgetattr(fd, &modes) != 0 || cfsetspeed(&modes, B9600) != 0 ||
        ::tcsetattr(fd, TCSANOW, &modes) != 0 || ::tcgetattr(fd, &modes) != 0) {
      if (fd >= 0) ::close(fd);
      return -1;
    }
    return fd;
  }
  // What the modem end receives until it ends with `tail` or a deadline,
  // while the door waits (its collected output goes out there).
  std::string MasterReadsUntil(const std::string& tail) {
    std::string got;
    auto deadline = Clock::now() + std::chrono::seconds(20);
    auto done = [&] {
      return got.size() >= tail.size() && got.compare(got.size() - tail.size(), tail.size(), tail) == 0;
    };
    while (!done() && Clock::now() < deadline) {
      platform::BeforeWait();
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      ssize_t r = ::read(master_, buf, sizeof buf);
      if (r > 0) got.append(buf, static_cast<size_t>(r));
    }
    return got;
  }
  void MasterWrites(const std::string& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  int master_ = -1;
  std::string device_;
};

// The modem's side of the cable at the seam: its DCD and DTR, the bytes
// written to the device with the moment each leaves the port, the console's
// output, and the device requests made.
struct SeamModem {
  bool modemLines = true;
  // What a modem-line request answers without modem lines: ENOTTY from a
  // pseudo-terminal, EINVAL from some serial drivers.
  int noLinesErrno = ENOTTY;
  bool hangsUpOnDtr = true;  // &D2
  bool stuck = false;        // flow control held: the queue never empties
  bool dcd = true;
  bool dtr = true;
  int dtrDropError = 0;      // errno of a DTR drop the device refuses
  int modemLinesError = 0;   // errno of every look at the modem lines
  double bytesPerMs = 0.24;  // 2400 bit/s
  std::string wire;
  std::vector<double> leaveStart, leaveEnd;  // ms from the start, per byte
  double queueEndMs = 0;
  std::string console;
  std::vector<std::pair<unsigned long, intptr_t>> requests;
  Clock::time_point start = Clock::now();

  double Now() const { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }
  int Queued() const {
    if (stuck) return 100;
    double left = queueEndMs - Now();
    return left <= 0 ? 0 : static_cast<int>(left * bytesPerMs) + 1;
  }
  // The silence on the wire between the end of `first` and the start of
  // `next`, which follows it.
  double Silence(const std::string& first, const std::string& next) const {
    size_t a = wire.find(first);
    size_t b = wire.find(next, a + first.size());
    if (a == std::string::npos || b == std::string::npos) return -1;
    return leaveStart[b] - leaveEnd[a + first.size() - 1];
  }
  bool Flushed(int queue) const {
    return std::any_of(requests.begin(), requests.end(), [&](const auto& r) {
      return r.first == TCFLSH && (r.second == queue || r.second == TCIOFLUSH);
    });
  }
};

SeamModem* seamModem = nullptr;

int SeamIoctl(int fd, unsigned long request, void* arg) {
  SeamModem& m = *seamModem;
  m.requests.push_back({request, reinterpret_cast<intptr_t>(arg)});
  auto bits = [&] { return *static_cast<int*>(arg); };
  switch (request) {
    case TIOCMGET:
      if (!m.modemLines) break;
      if (m.modemLinesError != 0) {
        errno = m.modemLinesError;
        return -1;
      }
      *static_cast<int*>(arg) = (m.dcd ? TIOCM_CAR : 0) | (m.dtr ? TIOCM_DTR : 0) | TIOCM_DSR | TIOCM_CTS;
      return 0;
    case TIOCMBIC:
      if (!m.modemLines) break;
      if (m.dtrDropError != 0) {
        errno = m.dtrDropError;
        return -1;
      }
      if ((bits() & TIOCM_DTR) != 0) {
        m.dtr = false;
        if (m.hangsUpOnDtr) m.dcd = false;
      }
      return 0;
    case TIOCMBIS:
      if (!m.modemLines) break;
      if ((bits() & TIOCM_DTR) != 0) m.dtr = true;
      return 0;
    case TIOCOUTQ: *static_cast<int*>(arg) = m.Queued(); return 0;
    default: return platform::sys::Defaults().ioctl(fd, request, arg);
  }
  errno = m.noLinesErrno;
  return -1;
}

ssize_t SeamWrite(int fd, const void* buf, size_t n) {
  SeamModem& m = *seamModem;
  if (fd == 1) {
    m.console.append(static_cast<const char*>(buf), n);
    return static_cast<ssize_t>(n);
  }
  ssize_t w = platform::sys::Defaults().write(fd, buf, n);
  if (fd > 2 && w > 0) {
    double now = m.Now();
    for (ssize_t i = 0; i < w; ++i) {
      double begin = std::max(now, m.queueEndMs);
      m.queueEndMs = begin + 1 / m.bytesPerMs;
      m.wire += static_cast<const char*>(buf)[i];
      m.leaveStart.push_back(begin);
      m.leaveEnd.push_back(m.queueEndMs);
    }
  }
  return w;
}

class SerialLineSeamTest : public SerialLineTest {
 protected:
  void SetUp() override {
    SerialLineTest::SetUp();
    seamModem = &modem;
    platform::console::Flush();
  }
  void TearDown() override {
    SerialLineTest::TearDown();
    seamModem = nullptr;
  }
  static platform::sys::Table Seam() {
    platform::sys::Table t = platform::sys::Current();
    t.ioctl = &SeamIoctl;
    t.write = &SeamWrite;
    return t;
  }
  std::string Console() {
    platform::console::Flush();
    return modem.console;
  }

  SeamModem modem;
  platform::sys::ScopedTable seam{Seam()};
};

// DCD is the carrier: it falls when HangUp drops DTR, which comes up again
// for the next call.
TEST_F(SerialLineSeamTest, ModemLinesCarrierFallsAtHangUp) {
  Start();
  EXPECT_TRUE(host::CarrierPresent());
  host::HangUp();
  EXPECT_FALSE(host::CarrierPresent());
  EXPECT_TRUE(modem.dtr);
  EXPECT_EQ(Console().find("modem lines"), std::string::npos) << Console();
}

// Without modem lines nothing can show that a call ended: the sysop is told
// once, at the first OpenPort, and a hang-up leaves the carrier standing.
TEST_F(SerialLineSeamTest, NoModemLinesNeverShowACallEnding) {
  modem.modemLines = false;
  Start();
  host::ClosePort();
  host::OpenPort(1, 5, 0, 0);
  EXPECT_EQ(Console(), device_ + " has no modem lines: callbacks cannot be verified on it\n");
  host::HangUp();
  EXPECT_TRUE(host::CarrierPresent());
  for (const auto& r : modem.requests) EXPECT_NE(r.first, static_cast<unsigned long>(TIOCMBIC));
}

// The answer to the modem-line request at set-up: ENOTTY and EINVAL mean a
// device without modem lines, which is set up and told to the sysop; any
// other error means the lines cannot be read, and the device is refused.
TEST_F(SerialLineSeamTest, ModemLineRequestErrorsMeanNoLinesOrARefusal) {
  struct Case {
    int err;
    bool usable;
  } cases[] = {{ENOTTY, true}, {EINVAL, true}, {EIO, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    modem.modemLines = false;
    modem.noLinesErrno = c.err;
    Console();
    modem.console.clear();
    hostcomm::LineConfig config;
    config.kind = hostcomm::LineConfig::Kind::Serial;
    config.device = device_;
    std::string reason;
    bool installed = hostcomm::InstallLine(config, reason);
    EXPECT_EQ(installed, c.usable) << reason;
    if (!installed) {
      EXPECT_EQ(reason.rfind("cannot read the modem lines: ", 0), 0u) << reason;
      continue;
    }
    host::RemoteIoStartup();
    host::OpenPort(1, 5, 0, 0);
    EXPECT_EQ(Console(), device_ + " has no modem lines: callbacks cannot be verified on it\n");
    host::HangUp();
    EXPECT_TRUE(host::CarrierPresent());
    host::ClosePort();
    hostcomm::Uninstall();
  }
}

// The call note is still on its way at 2400 bit/s when the dial purges:
// all of it reaches the modem, and the escape's guard time counts from
// when the last "+" left the port, not from when it was queued.
TEST_F(SerialLineSeamTest, PurgeKeepsTheNoteAndTheEscapesWaitCountsFromTheWire) {
  Start();
  const std::string note = std::string(240, 'n') + "Remember to type ATA";
  host::RemoteOut::Write(note);
  host::PurgeOutput();
  host::PurgeInput();
  host::RemoteOut::Write("+++");
  host::TickDelay(10);
  host::RemoteOut::WriteLine("ATH0");
  host::TickDelay(1);
  EXPECT_EQ(modem.wire, note + "+++ATH0\r\n");
  EXPECT_EQ(MasterReadsUntil("ATH0\r\n"), note + "+++ATH0\r\n");
  EXPECT_FALSE(modem.Flushed(TCOFLUSH));
  EXPECT_TRUE(modem.Flushed(TCIFLUSH));
  // Ten ticks, less the clock's step of 10 ms that the wait may begin in.
  EXPECT_GE(modem.Silence("+++", "ATH0"), 10 * 54.9 - 10);
}

// A port left at another speed than the door asked for, or without the
// flow control it asked for, says so with what it kept: the door relies on
// the speed it set.
TEST_F(SerialLineSeamTest, ASpeedOrFlowControlNotSetIsSaidWithWhatThePortKept) {
  Start();
  host::ClosePort();
  {
    // The speed request reads the settings, then writes them.
    platform::sys::ScopedFault fault({platform::sys::Call::Ioctl, 2, EINVAL});
    host::OpenPort(1, 12, 0, 0);
    EXPECT_TRUE(fault.Fired());
  }
  host::ClosePort();
  {
    platform::sys::ScopedFault fault({platform::sys::Call::Terminal, 2, EIO});
    host::OpenPort(1, 5, 0, 1);
    EXPECT_TRUE(fault.Fired());
  }
  EXPECT_EQ(Console(), device_ + ": cannot set 14400 bit/s: Invalid argument; left at 2400 bit/s\n" + device_ +
                           ": cannot turn RTS/CTS flow control on: Input/output error\n");
}

// A DTR that does not drop is said, and the call counts as standing even
// when DCD falls meanwhile: the door then refuses to dial over a call it
// did not end, and never tells the sysop that its hang-up ended it.
TEST_F(SerialLineSeamTest, ADtrThatDoesNotDropIsSaidAndTheCallStands) {
  Start();
  modem.dtrDropError = EIO;
  host::HangUp();
  modem.dcd = false;
  EXPECT_TRUE(host::CarrierPresent());
  EXPECT_EQ(Console(), device_ + ": cannot hang up, DTR not dropped: Input/output error\n");
}

// A line lost to an error says the call that failed and its cause, once;
// the carrier is gone from then on.
TEST_F(SerialLineSeamTest, ALineLostToAnErrorSaysItsCauseOnce) {
  Start();
  modem.modemLinesError = EIO;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(host::CarrierPresent());
  EXPECT_EQ(Console(), device_ + ": line lost: reading the modem lines failed: Input/output error\n");
}

TEST_F(SerialLineSeamTest, AReadThatFailsLosesTheLineWithItsCause) {
  Start();
  MasterWrites("k");
  {
    platform::sys::ScopedFault fault({platform::sys::Call::Read, 1, EIO, true});
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!fault.Fired() && Clock::now() < deadline) host::KeyReady();
  }
  EXPECT_FALSE(host::CarrierPresent());
  EXPECT_EQ(Console(), device_ + ": line lost: read failed: Input/output error\n");
}

// A queue that never empties (flow control held for good) holds a wait
// only for the stalled-write time, and the line then counts as lost.
TEST_F(SerialLineSeamTest, ADrainThatNeverEndsIsBounded) {
  modem.stuck = true;
  Start(200);
  host::RemoteOut::Write("+++");
  host::TickDelay(1);
  EXPECT_FALSE(host::CarrierPresent());
}

TEST_F(SerialLineTest, BytesBothWaysUntouched) {
  Start();
  EXPECT_TRUE(host::CarrierPresent());
  const std::string out("A\xff\0\r\n\x1b[0m", 9);
  host::SendChar('A');
  host::SendChar(0xFF);
  host::SendChar(0);
  host::RemoteOut::EndLine();
  host::SendText("\x1b[0m");
  EXPECT_EQ(MasterReadsUntil("[0m"), out);
  EXPECT_TRUE(host::OutputEmpty());

  const std::string in("xy\xff\0\r\x11\x13", 7);  // XON/XOFF are data on a raw line
  MasterWrites(in);
  EXPECT_EQ(test::DoorReads(in.size()), in);
  EXPECT_FALSE(host::KeyReady());
}

TEST_F(SerialLineTest, BurstsOfAnySizeLeaveTheLineUp) {
  // Sizes that fill the line's read buffer exactly are the ones where a
  // read finds nothing left right after a full one.
  Start();
  for (size_t size : {1u, 512u, 1536u, 4096u}) {
    MasterWrites(std::string(size, 'k'));
    EXPECT_EQ(test::DoorReads(size).size(), size);
    EXPECT_FALSE(host::KeyReady()) << size;
    EXPECT_TRUE(host::CarrierPresent()) << size;
  }
}

TEST_F(SerialLineTest, OpenPortSetsTheSpeedOfItsCodeAndFlowControlWhenFixed) {
  Start();
  int probe = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  struct Case {
    int8_t code;
    int8_t fixed;
    uint32_t speed;  // what the line runs at afterwards
  } cases[] = {
      {4, 0, 1200},   {8, 1, 19200}, {12, 0, 14400},
      {13, 1, 16800}, {10, 0, 7200}, {3, 1, 7200},  // unknown codes leave the speed as it was
      {14, 0, 7200},  {-1, 0, 7200}, {9, 0, 38400},
  };
  for (const Case& c : cases) {
    host::ClosePort();
    host::OpenPort(1, c.code, 0, c.fixed);
    uint32_t baud = 0;
    ASSERT_EQ(platform::serialport::GetSpeed(probe, baud), 0);
    EXPECT_EQ(baud, c.speed) << int(c.code);
    termios t{};
    tcgetattr(probe, &t);
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.fixed != 0) << int(c.code);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
  }
  ::close(probe);
}

TEST_F(SerialLineTest, InputPurgeDropsWhatIsTypedOutputPurgeNothing) {
  Start();
  MasterWrites("typed ahead");
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!host::KeyReady() && Clock::now() < deadline) {
  }
  host::PurgeInput();
  EXPECT_FALSE(host::KeyReady());
  MasterWrites("Y");
  EXPECT_EQ(test::DoorReads(1), "Y");

  // What the door wrote before an output purge still goes out.
  host::RemoteOut::Write("ATDT");
  host::PurgeOutput();
  EXPECT_TRUE(host::OutputEmpty());
  host::SendChar('!');
  EXPECT_EQ(MasterReadsUntil("!"), "ATDT!");
}

TEST_F(SerialLineTest, CarrierIsLostWhenTheOtherEndCloses) {
  Start();
  ASSERT_TRUE(host::CarrierPresent());
  ::close(master_);
  master_ = -1;
  EXPECT_FALSE(host::CarrierPresent());
  EXPECT_FALSE(host::KeyReady());
  host::RemoteOut::WriteLine("nobody there");  // must neither hang nor fail
  host::HangUp();
  EXPECT_FALSE(host::CarrierPresent());
}

TEST_F(SerialLineTest, AWriteThatCannotGoOutEndsInALostLine) {
  // The other end never reads: the pseudo-terminal fills and then takes
  // nothing more, as a port held by flow control does.
  Start(200);
  int sent = 0;
  while (host::CarrierPresent() && sent < 1000000) {
    host::SendChar('x');
    ++sent;
  }
  EXPECT_FALSE(host::CarrierPresent());
  EXPECT_LT(sent, 1000000);
  // Once lost, further output is dropped without another wait.
  for (int i = 0; i < 1000; ++i) host::SendChar('y');
  EXPECT_TRUE(host::OutputEmpty());
}

// Once the door has taken an ending signal, a port that takes nothing
// holds the door's end up for a short wait only, however long the line
// waits otherwise.
using SerialLineDeathTest = SerialLineTest;
TEST_F(SerialLineDeathTest, AfterAnEndingSignalAStalledWriteEndsSoon) {
  Start(600000);
  EXPECT_EXIT(
      {
        ::dup2(2, 1);  // the line's note on the local console, for the matcher
        platform::endsignals::Defer();
        ::kill(::getpid(), SIGTERM);
        while (host::CarrierPresent()) host::SendChar('x');
        platform::console::Flush();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "line lost: the port took nothing for 2000 ms");
}

int deviceWrites = 0;
ssize_t CountDeviceWrite(int fd, const void* buf, size_t n) {
  if (fd > 2) ++deviceWrites;
  return platform::sys::Defaults().write(fd, buf, n);
}

// A screen with a carrier question before every character goes to the
// device a few kilobytes per write, and all of it arrives.
TEST_F(SerialLineTest, OutputGoesOutInRuns) {
  Start();
  platform::sys::Table t = platform::sys::Current();
  t.write = &CountDeviceWrite;
  deviceWrites = 0;
  std::string text;
  {
    platform::sys::ScopedTable seam(t);
    for (int i = 0; i < 12 * 1024; ++i) {
      ASSERT_TRUE(host::CarrierPresent());
      char c = static_cast<char>('a' + i % 26);
      host::SendChar(static_cast<uint8_t>(c));
      text += c;
    }
    host::SendChar('!');
    text += '!';
    EXPECT_EQ(MasterReadsUntil("!"), text);
  }
  EXPECT_LE(deviceWrites, 12);
  EXPECT_GE(deviceWrites, 1);
}

TEST_F(SerialLineTest, DevicesThatCannotBeUsedAreReportedAndNothingIsInstalled) {
  int holder = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  struct Case {
    std::string value;
    std::string reason;
  } cases[] = {
      {"serial:/nonexistent/ttyS9", "cannot open the device: No such file or directory"},
      {"serial:/dev/null", "not a serial device"},
      {"serial:" + device_, "the device is in use"},
  };
  for (const Case& c : cases) {
    platform::SetVector(0x79, {0, 0});
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(hostcomm::Install(c.value));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("HOSTCOMM=" + c.value + ": " + c.reason, 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;  // one line
    EXPECT_EQ(platform::GetVector(0x79).offset, 0);
    EXPECT_EQ(platform::GetInterruptHandler(0x7E), nullptr);
  }
  ::close(holder);
}

}  // namespace

namespace {

// A descriptor the host hands over: a closed one or one that is not a
// terminal is refused with what it is; a terminal is the line, and its
// modes and flags go back as the host had them, the descriptor still open.
TEST_F(SerialLineTest, AnInheritedDescriptorIsTheLineAndGetsItsModesBack) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const int closed = ::dup(pipeFds[0]);
  ::close(closed);
  struct Case {
    int fd;
    std::string reason;
  } cases[] = {
      {closed, "descriptor " + std::to_string(closed) + " is not open"},
      {pipeFds[0], "descriptor " + std::to_string(pipeFds[0]) + " is not a terminal"},
  };
  for (const Case& c : cases) {
    hostcomm::LineConfig config;
    config.kind = hostcomm::LineConfig::Kind::Descriptor;
    config.descriptor = c.fd;
    std::string reason;
    EXPECT_FALSE(hostcomm::InstallLine(config, reason));
    EXPECT_EQ(reason, c.reason);
  }
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);

  termios before{};
  const int host = OpenAsTheHost(before);
  ASSERT_GE(host, 0);
  const int flags = ::fcntl(host, F_GETFL);

  hostcomm::LineConfig config;
  config.kind = hostcomm::LineConfig::Kind::Descriptor;
  config.descriptor = host;
  std::string reason;
  ASSERT_TRUE(hostcomm::InstallLine(config, reason)) << reason;
  host::RemoteIoStartup();
  host::OpenPort(1, 8, 0, 0);
  termios during{};
  ASSERT_EQ(::tcgetattr(host, &during), 0);
  uint32_t baud = 0;
  ASSERT_EQ(platform::serialport::GetSpeed(host, baud), 0);
  EXPECT_EQ(baud, 19200u);
  EXPECT_EQ(during.c_lflag & ICANON, 0u);
  host::SendText("ATZ\r");
  EXPECT_EQ(MasterReadsUntil("\r"), "ATZ\r");
  MasterWrites("OK");
  EXPECT_EQ(test::DoorReads(2), "OK");
  host::ClosePort();
  hostcomm::Uninstall();

  termios after{};
  ASSERT_EQ(::tcgetattr(host, &after), 0) << "the descriptor stays open";
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B9600));
  EXPECT_EQ(::fcntl(host, F_GETFL), flags);
  ::close(host);
}

// The door that takes an ending signal as its end gives the host its
// descriptor back on that way out too, before the signal ends it.
TEST_F(SerialLineDeathTest, AnInheritedDescriptorGetsItsModesBackAtASignalsEnd) {
  termios before{};
  const int host = OpenAsTheHost(before);
  ASSERT_GE(host, 0);
  EXPECT_EXIT(
      {
        hostcomm::LineConfig config;
        config.kind = hostcomm::LineConfig::Kind::Descriptor;
        config.descriptor = host;
        std::string reason;
        if (!hostcomm::InstallLine(config, reason)) std::_Exit(1);
        host::RemoteIoStartup();
        host::OpenPort(1, 8, 0, 0);
        platform::endsignals::Defer();
        ::kill(::getpid(), SIGTERM);
        platform::Exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  termios after{};
  ASSERT_EQ(::tcgetattr(host, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B9600));
  ::close(host);
}

}  // namespace
