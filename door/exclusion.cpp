// The list is read from the start on every check and never locked: other
// nodes append to it while it is read, and a line cut by such an append is
// at worst one that matches nothing.
#include "door/exclusion.h"

#include "bbsdata/doorcfg.h"
#include "door/input.h"
#include "door/markup.h"
#include "door/run.h"
#include "door/textfiles.h"
#include "platform/exit.h"
#include "platform/textfile.h"

namespace door {
namespace {

constexpr const char* kExcludeFile = "exclude.cfg";

bool Refuses(const util::ShortStr& entry, const util::ShortStr& number) {
  // Byte for byte: an entry with anything but digits never matches.
  return number.View().substr(0, entry.Length()) == entry.View();
}

}  // namespace

void CheckExclusion(util::ShortStr number) {
  platform::TextFile file;
  platform::CheckIo(platform::TextOpenRead(file, kExcludeFile));
  util::ShortStr entry(255);
  while (!platform::TextEof(file)) {
    platform::CheckIo(platform::TextReadLine(file, entry));
    // An empty line would be a prefix of every number.
    if (entry.Empty()) entry = "ERROROUT";
    if (Refuses(entry, number)) {
      platform::CheckIo(platform::TextClose(file));
      ShowExcluded();
    }
  }
  platform::CheckIo(platform::TextClose(file));
}

void ShowExcluded() {
  ClearScreens();
  WriteMarkup("\\cy  Sorry, but the number that you have entered has been excluded from TELVER's");
  WriteMarkup("\\crcalling list.  There are three ways a number can be excluded:\\cr\\cr");
  WriteMarkup("     1.\\ye  The number has already been used to validate another user.");
  WriteMarkup("\\cr\\cy     2.\\ye  The number is long distance and the Sysop has excluded all long");
  WriteMarkup("\\cr         distance calls.");
  WriteMarkup("\\cr\\cy     3.\\ye  The Sysop has added the number to the exclusion list.\\cr\\cr\\cy");
  WriteMarkup("       \\lm-\\cy If you find this to be an error, please contact the Sysop \\lm-\\cy\\cr\\cr");
  WaitForReturn();
  QuitDoor();
}

void AppendExclusion() {
  if (!bbsdata::DoorConfig.excludeValidated) return;
  platform::TextFile file;
  platform::CheckIo(platform::TextOpenAppend(file, kExcludeFile));
  platform::CheckIo(platform::TextWriteLine(file, DialNumber.View()));
  platform::CheckIo(platform::TextClose(file));
}

}  // namespace door
