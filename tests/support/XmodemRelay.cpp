/*
 * Starts helper processes with chosen descriptors placed into them through posix_spawn, waits for
 * a process with a time limit, and checks whether a program can be found. StartRelay and
 * StartOnDescriptor both go through Spawn and differ only in their argument lists and descriptor
 * mappings. WaitForProcess reaps whichever process they started.
 */
#include "support/XmodemRelay.h"

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vlx::test {

namespace {

// The dup2 actions run in the child in the given order, before the chdir. Because posix_spawnp is
// used, argv[0] is looked up on PATH. Returns -1 if the spawn fails.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::pair<int, int>>& dups,
            const std::string& folder) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (auto [from, to] : dups) posix_spawn_file_actions_adddup2(&actions, from, to);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

}  // namespace

pid_t StartRelay(int fd, const std::string& command, const std::string& folder) {
    // socat's FD:3 address reads the descriptor that the dup2 placed at 3.
    return Spawn({"socat", "FD:3", "SYSTEM:" + command}, {{fd, 3}}, folder);
}

pid_t StartOnDescriptor(int fd, const std::vector<std::string>& argv, const std::string& folder) {
    return Spawn(argv, {{fd, 0}, {fd, 1}}, folder);
}

int WaitForProcess(pid_t pid, int timeoutMs) {
    // Polls every 10 ms, so a timeout of 0 still checks once. After the limit the child is killed
    // and reaped, so it is never left as a zombie.
    for (int waited = 0; waited <= timeoutMs; waited += 10) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        // A child ended by a signal yields -1, the same as a timeout.
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

bool HaveProgram(const std::string& name) { return ::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace vlx::test
