// The phone number lives in the caller's record in memory (capacity 12):
// each confirmation screen shows it normalised to ###-###-####, Edit #
// replaces it, and the dial form reduces it to its ten digits.
#include "door/phone.h"

#include <string>

#include "bbsdata/bbsconfig.h"
#include "bbsdata/doorcfg.h"
#include "bbsdata/userfile.h"
#include "door/input.h"
#include "door/markup.h"
#include "door/run.h"
#include "door/textfiles.h"
#include "host/remoteio.h"
#include "platform/console.h"
#include "util/text.h"

namespace door {
namespace {

util::ShortStr Phone() { return bbsdata::UserPhone(bbsdata::CurrentUser); }
void SetPhone(const util::ShortStr& phone) { bbsdata::SetUserPhone(bbsdata::CurrentUser, phone.View()); }

// The first string leaves the button scene open and the second closes it, so whoever leaves out
// the second must send kOneButtonEnd in its place.
constexpr std::string_view kDialButtons[2] = {
    "\\cr\\cr!|1K|1B1Y0F0207QQ03010F0F0807000205070P001Y|1U0K8G00001V00<>1<>1`m\\cr",
    "!|1U318G00001X00<>2<>2`m|1U5K8G00001X00<>3<>3`m|#|#|#\\cr",
};
// The end of the button scene when only (1) is offered.
constexpr std::string_view kOneButtonEnd = "!|#|#|#\\cr";

}  // namespace

util::ShortStr DigitsOnly(const util::ShortStr& text) {
  util::ShortStr digits(255);
  for (char c : text.View()) {
    if (c >= '0' && c <= '9') digits.Append(c);
  }
  return digits;
}

// Takes bare digits, since the pieces are cut by position: "5551234567" becomes "555-123-4567".
// Both dashes are written even when digits run out ("55512" gives "555-12-", an empty text "--"),
// and digits past the tenth are dropped.
util::ShortStr FormatPhone(const util::ShortStr& text) {
  std::string_view v = text.View();
  auto piece = [&](size_t from, size_t count) { return from < v.size() ? v.substr(from, count) : std::string_view(); };
  util::ShortStr out(255, piece(0, 3));
  out.Append('-');
  out.Append(piece(3, 3));
  out.Append('-');
  out.Append(piece(6, 4));
  return out;
}

util::ShortStr UpperCased(const util::ShortStr& text) {
  util::ShortStr copy = text;
  util::UpperCase(copy);
  return copy;
}

// Returns only on Continue with ten digits, and then leaves the record as ###-###-####, the form
// whose positions ChooseDialNumber cuts by.
void ConfirmNumber() {
  for (;;) {
    // ConfirmMenu does not purge input itself, so stale keys are dropped here; a key typed while
    // the screen is being drawn still answers the menu.
    host::PurgeInput();
    SetPhone(FormatPhone(DigitsOnly(Phone())));
    ClearScreens();
    WriteMarkup("\\cyOur system will try to call you back at this number: \\ye");
    WriteMarkup(Phone().View());
    WriteMarkup(
        "\\cy  If this \\crnumber is incorrect, please choose \\rd(\\lrE\\rd)\\lmdit #\\cy to change the phone "
        "number\\cr\\cr\\cr");
    ConfirmChoice choice = ConfirmMenu();
    if (choice == ConfirmChoice::Quit) QuitDoor();
    // The menu's bar texts also set colours on the local console; this puts back the foreground of
    // \cy on background 0.
    platform::console::SetAttr({3, 0, false});
    if (choice == ConfirmChoice::EditNumber) {
      WriteMarkup("\\cr\\cr\\cyEnter Phone # (###-###-####): \\ye");
      SetPhone(InputLine(kPlainEcho, kPhoneMode, bbsdata::user::phoneCapacity));
      // The length is not tested here: an empty or short entry goes round the loop, is shown as it
      // is, and is refused once the caller chooses Continue.
      SetPhone(DigitsOnly(Phone()));
      continue;
    }
    if (DigitsOnly(Phone()).Length() >= 10) return;
    WriteMarkup(
        "\\cr\\cr\\rdNOTE: \\cyYour phone # must contain atleast \\ye10 digits!\\cy (\\ye012\\cy-\\ye345\\cy-\\ye6789\\cy)"
        "\\cr\\cr");
    WaitForReturn();
  }
}

// An empty configured area code matches every number; otherwise the first three digits must equal
// it.
bool LocalFormsReach(const util::ShortStr& digits) {
  const util::ShortStr& area = bbsdata::DoorConfig.areaCode;
  return area.Empty() || digits.View().substr(0, 3) == area.View();
}

// The same text whichever form is dialled: "5551234567" gives "15551234567".
util::ShortStr WholeNumber(const util::ShortStr& digits) {
  util::ShortStr whole(15, "1");
  whole.Append(digits.View().substr(0, 10));
  return whole;
}

// Sets DialNumber from the confirmed number. For 555-123-4567, choice 1 gives "15551234567",
// choice 2 "11234567" and choice 3 "1234567".
void ChooseDialNumber() {
  WriteMarkup("\\cr\\cr\\wh");
  WriteMarkup("  What phone number should be used for our system to call you:");
  util::ShortStr phone = Phone();
  const util::ShortStr digits = DigitsOnly(phone);
  // Forms 2 and 3 leave the area code to the exchange: offered for another
  // area, they would record as verified an area code nobody dialled.
  const bool local = LocalFormsReach(digits);
  WriteMarkup("\\cr\\cy                    (\\ye1\\cy)  \\lc1-");
  WriteMarkup(phone.View());
  if (local) {
    WriteMarkup("\\cr\\cy                    (\\ye2\\cy)  \\lc1");
    WriteMarkup(phone.From(4));
    WriteMarkup("\\cr\\cy                    (\\ye3\\cy)  \\lc");
    WriteMarkup(phone.From(5));
  } else {
    std::string why = "\\cr\\cr\\cy  (2) and (3) reach only our own area code, ";
    why += bbsdata::DoorConfig.areaCode.View();
    why += ", so this number needs (1).";
    WriteMarkup(why);
  }
  if (bbsdata::Rip() != 0) {
    WriteMarkup(kDialButtons[0]);
    WriteMarkup(local ? kDialButtons[1] : kOneButtonEnd);
  } else {
    WriteMarkup(local ? "\\cr\\cr\\cyChoose (\\lm1\\cy-\\lm3\\cy): " : "\\cr\\cr\\cyChoose (\\lm1\\cy): ");
  }
  // From here the record holds bare digits, even if the run ends during the wait; `phone` keeps
  // the dashed copy used for the screen above.
  SetPhone(digits);
  KeyWait wait;
  for (;;) {
    if (!wait.Ready()) continue;
    CallerKey key = ReadCallerKey();
    // An arrow's sequence ends in a letter or digit that is no choice here.
    if (key.kind != KeyKind::Byte) continue;
    switch (key.byte) {
      case '1':
        DialNumber = "1";
        DialNumber.Append(digits.View());
        return;
      case '2':
        // Leaves the switch, not the loop: a form that was not offered is ignored like any other
        // key.
        if (!local) break;
        DialNumber = "1";
        DialNumber.Append(digits.From(4));
        return;
      case '3':
        if (!local) break;
        DialNumber = digits.From(4);
        return;
      default: break;
    }
  }
}

}  // namespace door
