// What telver-check says, line by line on standard output: a problem (a run
// would fail or quietly misbehave; the exit code becomes 1), a warning
// (what depends on what the checker cannot see, such as whether nodes on
// other machines share the folder), a note, or a plain line of what the
// door will do. The checks count nothing themselves.
#pragma once

#include <string>
#include <string_view>

namespace tools {

void Problem(const std::string& text);
void Warning(const std::string& text);
void Note(const std::string& text);
void Say(const std::string& text);
void Heading(const std::string& text);
int ProblemCount();
int WarningCount();

// The door's folder, absolute and with its "/"; the door opens its own
// files by their bare names there.
void SetDoorFolder(const std::string& folder);
const std::string& DoorFolder();
// A path the door opens relative to its folder, as the sysop can find it.
std::string Shown(const std::string& path);

std::string Num(long n);
// A text from a file, between quotes and in its printable form.
std::string Quoted(std::string_view text);
// "1 record", "2 records".
std::string Counted(long n, const char* one, const char* many);

}  // namespace tools
