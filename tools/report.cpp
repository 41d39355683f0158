/*
 * Each finding goes straight to standard output as it is made, while problems and warnings also
 * raise a running total that can be read back for a closing summary. The folder must be set before
 * relative paths are shown, because they are simply joined to it.
 */
#include "tools/report.h"

#include <cstdio>

#include "util/text.h"

namespace tools {
namespace {

int Problems = 0;
int Warnings = 0;
std::string Folder;

}  // namespace

void Problem(const std::string& text) {
  ++Problems;
  std::printf("problem: %s\n", text.c_str());
}
void Warning(const std::string& text) {
  ++Warnings;
  std::printf("warning: %s\n", text.c_str());
}
void Note(const std::string& text) { std::printf("note: %s\n", text.c_str()); }
void Say(const std::string& text) { std::printf("  %s\n", text.c_str()); }
void Heading(const std::string& text) { std::printf("%s\n", text.c_str()); }
int ProblemCount() { return Problems; }
int WarningCount() { return Warnings; }

void SetDoorFolder(const std::string& folder) {
  Folder = folder;
  if (Folder.empty() || Folder.back() != '/') Folder += '/';
}
const std::string& DoorFolder() { return Folder; }
// With the folder /bbs/door/, "telver.log" becomes /bbs/door/telver.log, while /etc/x stays as it
// is.
std::string Shown(const std::string& path) { return !path.empty() && path[0] == '/' ? path : Folder + path; }

std::string Num(long n) { return std::to_string(n); }
std::string Quoted(std::string_view text) { return "\"" + util::Printable(text) + "\""; }
std::string Counted(long n, const char* one, const char* many) { return Num(n) + " " + (n == 1 ? one : many); }

}  // namespace tools
