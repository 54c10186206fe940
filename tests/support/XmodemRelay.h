// Hands the master side of a pseudo-terminal to a program through socat, so
// that the program talks to whoever holds the terminal side. Used to put
// lrzsz's rx and sx behind the link the engine uses.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace vlx::test {

// Starts `socat FD:3 SYSTEM:<command>` with fd as its descriptor 3, in folder.
// Returns the process id, or -1.
pid_t StartRelay(int fd, const std::string& command, const std::string& folder);
// Waits (at most timeoutMs) for the process to end; its exit status or -1.
int WaitForProcess(pid_t pid, int timeoutMs);
// Starts a program with fd as its standard input and output.
pid_t StartOnDescriptor(int fd, const std::vector<std::string>& argv, const std::string& folder);
bool HaveProgram(const std::string& name);

}  // namespace vlx::test
