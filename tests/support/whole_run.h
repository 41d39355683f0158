// Whole runs of telver and telreset inside the test program, each in a
// forked child so that every run starts from the same module state: a
// sample BBS in a temporary folder, the recording fake of the host service
// with a caller who answers the door's prompts as a person would, a clock
// on which waits cost nothing, and a log of the service calls, the bytes
// the caller received and the file operations, kept in memory shared with
// the parent so that it survives every way the child ends.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bbsdata/bbsconfig.h"
#include "bbsdata/sharedfile.h"
#include "bbsdata/userfile.h"
#include "door/run.h"
#include "door/startup.h"
#include "host/remoteio.h"
#include "host/tickdelay.h"
#include "host/today.h"
#include "platform/console.h"
#include "platform/sys.h"
#include "reset/reset.h"
#include "reset/startup.h"
#include "tests/support/fake_hostcomm.h"
#include "tests/support/fast_clock.h"
#include "tests/support/spelled.h"
#include "tests/support/telver_session.h"
#include "util/bytes.h"
#include "util/dates.h"

namespace sweep {

using Bytes = std::vector<uint8_t>;

inline Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void WriteAll(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Text the child appends and the parent reads after the child has ended.
// The pages are shared, so nothing the child writes is lost when it ends
// through _exit, a fatal exit or a crash.
class SharedText {
 public:
  explicit SharedText(size_t capacity) : capacity_(capacity) {
    void* p = ::mmap(nullptr, capacity + sizeof(size_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    base_ = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
  }
  ~SharedText() {
    if (base_ != nullptr) ::munmap(base_, capacity_ + sizeof(size_t));
  }
  SharedText(const SharedText&) = delete;
  SharedText& operator=(const SharedText&) = delete;
  void Clear() { Used() = 0; }
  void Append(std::string_view s) {
    size_t n = std::min(s.size(), capacity_ - Used());
    std::memcpy(base_ + sizeof(size_t) + Used(), s.data(), n);
    Used() += n;
  }
  std::string Text() const { return std::string(base_ + sizeof(size_t), Used()); }

 private:
  size_t& Used() const { return *reinterpret_cast<size_t*>(base_); }
  char* base_ = nullptr;
  size_t capacity_;
};

// USER.SL2 of the sample (256-byte records after the 12-byte header) with
// the record of user `n` as applying preset `k` makes it: the access block,
// the time left, the expiry and, for telver, the phone as the caller
// confirmed it. Written by the host's offsets, independent of the
// programs' code, so that the sweeps compare against the format itself.
inline void Apply(Bytes& file, const Bytes& config, int n, int k, util::PackedDate expiry, const char* phone) {
  const size_t rec = 12 + 256 * static_cast<size_t>(n - 1);
  std::span<const uint8_t> preset = std::span<const uint8_t>(config).subspan(1154 + 39 * static_cast<size_t>(k), 18);
  for (size_t i = 0; i < 16; ++i) file[rec + 202 + i] = preset[2 + i];
  file[rec + 218] = preset[2 + 11];
  file[rec + 219] = preset[2 + 12];
  file[rec + 215] = expiry.year;
  file[rec + 216] = expiry.month;
  file[rec + 217] = expiry.day;
  if (phone != nullptr) util::StoreShortStr(std::span<uint8_t>(file).subspan(rec), 123, 12, phone);
}
// The same on a copy of `pristine`, with the expiry the preset gives today.
inline Bytes Applied(const std::string& pristine, const Bytes& config, int n, int k, const char* phone) {
  Bytes file(pristine.begin(), pristine.end());
  Apply(file, config, n, k, host::ComputeExpiryDate(util::LoadI16(config, 1154 + 39 * static_cast<size_t>(k))), phone);
  return file;
}

// What one run left behind, as the parent sees it.
struct Outcome {
  int exitCode = -1;    // -1: killed by a signal
  std::string sent;     // every byte the caller received
  std::string calls;    // one letter per service call, see CallLetter
  std::string files;    // one line per file operation, see FileOps
  std::string console;  // the local console (the child's standard output)
};

// One letter per service function, so that positions in the string are
// the calls' numbers less one.
inline char CallLetter(uint16_t function) {
  switch (function) {
    case test::FakeHostComm::kOpenPort: return 'O';
    case test::FakeHostComm::kClosePort: return 'C';
    case test::FakeHostComm::kCarrier: return '?';
    case test::FakeHostComm::kHangUp: return 'H';
    case test::FakeHostComm::kKeyReady: return 'k';
    case test::FakeHostComm::kReadKey: return 'r';
    case test::FakeHostComm::kSendChar: return 's';
    case test::FakeHostComm::kPurgeInput: return 'i';
    case test::FakeHostComm::kOutputEmpty: return 'e';
    case test::FakeHostComm::kPurgeOutput: return 'o';
    case test::FakeHostComm::kSendText: return 't';
    case test::FakeHostComm::kHostInfo: return 'I';
    default: return 'x';
  }
}

// The prompts a caller answers, by what the answer is.
enum class Prompt { None, Keys, Confirm, Number, Password };

// The keys a person types at the last prompt in `fresh`, the screen since
// the previous answer, and which prompt it is (None: no prompt shows).
inline Prompt ReplyTo(std::string_view fresh, const std::string& typedNumber, const std::string& password,
                      std::string& keys) {
  using enum Prompt;
  // Each screen as a plain, an ANSI and a RIP caller sees it.
  static const struct {
    std::string_view prompt;
    Prompt reply;
    std::string_view keys;
  } kPrompts[] = {
      {"Press [RETURN]", Keys, "\r"},
      {"<>Continue<>c`m|#|#|#", Keys, "\r"},
      {"(C)ontinue, (E)dit #, (Q)uit: ", Confirm, "c"},
      {" Continue  Edit #  Quit ", Confirm, "c"},
      {"Enter Phone # (###-###-####): ", Number, ""},
      {"Choose (1-3): ", Keys, "3"},
      {"<>3<>3`m|#|#|#", Keys, "3"},
      {"(C)ontinue or (Q)uit: ", Keys, "c"},
      {" Continue  Quit", Keys, "c"},
      // The RIP buttons of the confirmation and of the call note.
      {"<>Quit<>q|#|#|#", Confirm, "c"},
      {"Please enter your Password: ", Password, ""},
  };
  size_t best = std::string_view::npos;
  size_t which = 0;
  for (size_t i = 0; i < std::size(kPrompts); ++i) {
    size_t at = fresh.rfind(kPrompts[i].prompt);
    if (at != std::string_view::npos && (best == std::string_view::npos || at > best)) {
      best = at;
      which = i;
    }
  }
  if (best == std::string_view::npos) return None;
  const Prompt reply = kPrompts[which].reply;
  keys = std::string(kPrompts[which].keys);
  // A record without a number (its header could not be read) is given
  // one, or the confirmation would come back for ever.
  if (reply == Confirm && fresh.find("at this number: --") != std::string_view::npos) keys = "e";
  if (reply == Number) keys = typedNumber + "\r";
  if (reply == Password) keys = password + "\r";
  return reply;
}

// How the first call ends at the dial: the modem takes the escape and the
// hang-up string; or it takes them as data and only HangUp ends the call,
// its carrier falling at the third look after; or nothing ends it.
enum class FirstCall { ByEscape, ByHangUp, Stays };

// The caller on the line. It answers each prompt once it is shown and the
// door asks for a key; hangs up when the door's modem is told to; and,
// while the door waits for the callback, answers on the third look at the
// carrier, when its modem sends the connect message. From call `dropAt` on
// (counted from 1, GetHostInfo included) the carrier is gone for good.
class Caller {
 public:
  std::string password = "SECRET";
  std::string typedNumber = "0123456789";
  size_t dropAt = 0;
  // Runs once, as the caller answers the password prompt: another node's
  // doing meanwhile.
  std::function<void()> atPassword;
  FirstCall firstCall = FirstCall::ByEscape;
  // Edit # once at the confirmation and type `typedNumber` there.
  bool edit = false;
  // A prompt of this kind gets no answer: the caller has gone silent.
  Prompt silentAt = Prompt::None;

  void Attach(test::FakeHostComm& fake, SharedText& sent, SharedText& calls) {
    sent_ = &sent;
    calls_ = &calls;
    fake.purgeClearsKeys = true;
    fake.onCall = [this](test::FakeHostComm& f, const platform::Registers& r) { OnCall(f, r); };
  }

 private:
  void OnCall(test::FakeHostComm& f, const platform::Registers& r) {
    const size_t number = f.calls.size() + 1;
    calls_->Append(std::string(1, CallLetter(r.ax)));
    std::string bytes = test::FakeHostComm::BytesSent(r);
    if (!bytes.empty()) {
      sent_->Append(bytes);
      seen_ += bytes;
      for (char c : bytes) Plain(c);
    }
    if (r.ax == test::FakeHostComm::kPurgeOutput) dialing_ = true;
    if (dialing_ && !hungUp_) {
      if (firstCall == FirstCall::ByEscape && seen_.ends_with("ATH0\r\n")) {
        hungUp_ = true;
        f.carrier = false;
      }
      if (firstCall == FirstCall::ByHangUp && r.ax == test::FakeHostComm::kHangUp) hangUpAsked_ = true;
      if (hangUpAsked_ && r.ax == test::FakeHostComm::kCarrier && ++fallLooks_ == 3) {
        hungUp_ = true;
        f.carrier = false;
      }
    }
    if (hungUp_ && !dialed_ && seen_.find("ATDT ", dialFrom_) != std::string::npos && seen_.ends_with("\r\n"))
      dialed_ = true;
    if (!hungUp_) dialFrom_ = seen_.size();
    if (dialed_ && !connected_ && r.ax == test::FakeHostComm::kCarrier && ++looks_ == 3) {
      connected_ = true;
      f.carrier = true;
      f.Type("CONNECT 2400\r\n");
    }
    if (r.ax == test::FakeHostComm::kKeyReady && f.keys.empty()) Answer(f);
    if (dropAt != 0 && number >= dropAt) f.carrier = false;
    // A door that waits for a key the caller has no answer for would poll
    // for ever.
    if (number > 3'000'000) {
      calls_->Append("!stuck");
      ::_exit(99);
    }
  }

  // What the caller reads: the screen's text without its ANSI sequences.
  void Plain(char c) {
    if (escape_ == 0 && c == 27) {
      escape_ = 1;
    } else if (escape_ == 1) {
      escape_ = c == '[' ? 2 : 0;
    } else if (escape_ == 2) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) escape_ = 0;
    } else {
      plain_ += c;
    }
  }

  // The answer to the last prompt shown since the previous answer.
  void Answer(test::FakeHostComm& f) {
    std::string keys;
    const Prompt prompt = ReplyTo(std::string_view(plain_).substr(answered_), typedNumber, password, keys);
    if (prompt == Prompt::None || prompt == silentAt) return;
    if (prompt == Prompt::Confirm && std::exchange(edit, false)) keys = "e";
    if (prompt == Prompt::Password && atPassword) std::exchange(atPassword, nullptr)();
    f.Type(keys);
    answered_ = plain_.size();
  }

  SharedText* sent_ = nullptr;
  SharedText* calls_ = nullptr;
  std::string seen_;
  std::string plain_;
  int escape_ = 0;
  size_t answered_ = 0;
  size_t dialFrom_ = 0;
  bool dialing_ = false;
  bool hangUpAsked_ = false;
  int fallLooks_ = 0;
  bool hungUp_ = false;
  bool dialed_ = false;
  bool connected_ = false;
  int looks_ = 0;
};

// A sample BBS with two nodes (so the header lock is taken), the caller
// JANE ROE (user 1, password SECRET, number 012-345-6789) without ANSI,
// short display files, and a pristine copy of every file a run may change.
class Sample {
 public:
  explicit Sample(std::vector<std::string> options = {}) {
    std::vector<std::string> all = {"--ansi", "0", "--nodes", "2"};
    all.insert(all.end(), options.begin(), options.end());
    ok_ = test::MakeSampleBbs(dir_.Path(), all);
    // Short screens keep a run's service calls few; each still makes the
    // door read a file, a colour code and a line end.
    dir_.Write("intro.txt", "\\whWelcome\r\n");
    dir_.Write("callnote.txt", "\\yeHang up\r\n");
    dir_.Write("validate.txt", "\\lgDone\r\n");
    for (const char* name : kChanging) pristine_[name] = ReadText(dir_.File(name));
  }
  bool ok() const { return ok_; }
  std::string Path() const { return dir_.Path(); }
  std::string File(const std::string& name) const { return dir_.File(name); }
  // Every file a run may change as it was made; telver.log absent.
  void Restore() const {
    for (const auto& [name, bytes] : pristine_) dir_.Write(name, bytes);
    std::filesystem::remove(dir_.File("telver.log"));
    std::filesystem::remove(dir_.File("console.txt"));
    std::filesystem::remove(dir_.File("stderr.txt"));
  }
  const std::string& Pristine(const std::string& name) const { return pristine_.at(name); }

 private:
  static constexpr const char* kChanging[] = {"USER.SL2", "ALIAS.SL2", "NODES.SL2", "exclude.cfg"};
  test::TempDir dir_;
  bool ok_ = false;
  std::map<std::string, std::string> pristine_;
};

// Another node takes the header lock of USER.SL2 at `path` from here on,
// until the process ends: another open file description of this process,
// whose lock shuts the run's own descriptors out as another process's
// would. The run's record can no longer be written (when the run holds
// the lock itself, as after a release that failed, it cannot be taken;
// the run's own write-back is refused then all the same).
inline void HoldHeaderFromNowOn(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_len = 12;
  if (fd >= 0) (void)::fcntl(fd, F_OFD_SETLK, &fl);
}

// Runs `body` in a child whose current folder is `dir` and whose standard
// output (the local console) goes to dir/console.txt and its standard error
// to dir/stderr.txt; returns the exit code (-1 for a signal, which
// `endSignal` names when given).
inline int RunInChild(const std::string& dir, const std::function<void()>& body, int* endSignal = nullptr) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    int fd = ::open("console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) ::_exit(126);
    ::dup2(fd, 1);
    ::close(fd);
    // The sysop's explanation of a fatal exit, kept off the test's output.
    fd = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) ::dup2(fd, 2);
    if (fd > 2) ::close(fd);
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    body();
    ::_exit(125);  // the programs never return
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (endSignal != nullptr) *endSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The start-ups of telver's main after the host's service, whichever
// stands for it, then the run on the sample in `dir`. `beforeRun` comes
// last, right before the run.
inline void TelverStartupsAndRun(const std::string& dir, const std::function<void()>& beforeRun = {}) {
  door::StartModules();
  bbsdata::RetryWaitTicks = 0;
  if (beforeRun) beforeRun();
  std::string arg = dir;
  char prog[] = "telver";
  char* argv[] = {prog, arg.data(), nullptr};
  door::RunDoor(2, argv);
}

// The start-ups of telver's main without the host's own service (the fake
// stands in for it), then the run. `beforeRun` comes last, after the clock
// is in place, so a table it installs sits over the clock's.
inline void TelverInProcess(const std::string& dir, Caller& caller, SharedText& sent, SharedText& calls,
                            const std::function<void()>& beforeRun = {}) {
  test::FakeHostComm fake;
  caller.Attach(fake, sent, calls);
  platform::sys::ScopedTable clock(test::FastClock());
  TelverStartupsAndRun(dir, beforeRun);
}

// The start-ups of telreset's main, then the run. `beforeRun` comes last,
// after the clock is in place, as for telver.
inline void TelresetInProcess(const std::string& letter, const std::function<void()>& beforeRun = {}) {
  platform::sys::ScopedTable clock(test::FastClock());
  reset::StartModules();
  bbsdata::RetryWaitTicks = 0;
  if (beforeRun) beforeRun();
  std::string arg = letter;
  char prog[] = "telreset";
  char* argv[] = {prog, arg.data(), nullptr};
  reset::RunReset(2, argv);
}

// Lines of a text file that every node appends to: each must end in CR
// LF. Returns the lines without their ends, or an entry "<cut>" for bytes
// after the last CR LF.
inline std::vector<std::string> WholeLines(const std::string& text) {
  std::vector<std::string> out;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find("\r\n", from);
    if (end == std::string::npos) {
      out.push_back("<cut>" + text.substr(from));
      break;
    }
    out.push_back(text.substr(from, end - from));
    from = end + 2;
  }
  return out;
}

// The message of a telver.log line, after "DATE H:M - ".
inline std::string LogMessage(const std::string& line) {
  size_t at = line.find(" - ");
  return at == std::string::npos ? "<odd>" + line : line.substr(at + 3);
}

// The messages of telver.log's text, a cut line kept as "<cut>...".
inline std::vector<std::string> LogMessages(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& line : WholeLines(text)) out.push_back(line.starts_with("<cut>") ? line : LogMessage(line));
  return out;
}

// How often `what` occurs in `text`, overlaps counted.
inline size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace sweep
