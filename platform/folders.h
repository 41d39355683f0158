// Folders and whole files for the sysop tools (the programs only name
// their current folder in a message); the programs open their files
// through files.h and textfile.h. Through the system-call table like
// every call; each returns 0 or the errno of the call that failed.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// A folder, mode 0755 less the umask; EEXIST when something is there.
int MakeFolder(const std::string& path);
bool IsFolder(const std::string& path);
// The process's current folder.
int EnterFolder(const std::string& path);
int CurrentFolder(std::string& out);
// The path with every link and "." and ".." resolved; it must exist.
int AbsolutePath(const std::string& path, std::string& out);
// Creates the file, or empties it, and writes `bytes` whole.
int WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes);
// Reads the file front to back, handing `take` one piece at a time, so a
// file of any length is read in little memory.
int ReadInPieces(const std::string& path, const std::function<void(std::string_view piece)>& take);

}  // namespace platform
