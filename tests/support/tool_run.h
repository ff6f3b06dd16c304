// Running outside programs from tests: a program and its arguments (no shell in between, so file
// names need no quoting), its standard output, standard error and exit code.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace qm::test {

// The full path of an installed program, or "" when it is missing. The distribution's folders
// come first: scripts/setup.sh installs the tools there, and a wrapper of the same name earlier
// on PATH is not the program the tests mean to ask.
inline std::string FindTool(std::string_view name) {
    namespace fs = std::filesystem;
    if (name.find('/') != std::string_view::npos) {
        return ::access(std::string(name).c_str(), X_OK) == 0 ? std::string(name) : std::string();
    }
    std::vector<std::string> dirs = {"/usr/bin", "/bin"};
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest = path;
        while (!rest.empty()) {
            const size_t colon = rest.find(':');
            dirs.emplace_back(rest.substr(0, colon));
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    for (const std::string& d : dirs) {
        if (d.empty()) continue;
        const fs::path p = fs::path(d) / name;
        std::error_code ec;
        if (fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0) return p.string();
    }
    return {};
}

struct TToolResult {
    int Code = -1;    // the exit code; -1 when the program ended on a signal
    std::string Out;  // standard output (binary data too)
    std::string Err;  // standard error
    bool Ok() const { return Code == 0; }
    std::vector<uint8_t> OutBytes() const { return {Out.begin(), Out.end()}; }
};

struct TToolOptions {
    std::vector<std::string> Env;  // NAME=value entries added to (or replacing) the environment
    bool ErrIntoOut = false;       // standard error joins standard output, in order
};

// Options for a tool whose messages are read along with its output.
inline TToolOptions MergedOutput(bool merged = true) {
    TToolOptions o;
    o.ErrIntoOut = merged;
    return o;
}

// Options for a tool run with Entries (NAME=value) in its environment.
inline TToolOptions WithEnv(std::vector<std::string> entries) {
    TToolOptions o;
    o.Env = std::move(entries);
    return o;
}

// Runs Args[0] (looked up with FindTool) with the rest of Args as its arguments and waits for it.
// A program that is not installed fails the running test (a test never passes because its referee
// is missing) and gives code 127 with the reason in Err.
inline TToolResult RunTool(const std::vector<std::string>& args, const TToolOptions& options = {}) {
    TToolResult r;
    if (args.empty()) {
        r.Code = 127;
        r.Err = "no program given";
        return r;
    }
    const std::string program = FindTool(args[0]);
    if (program.empty()) {
        r.Code = 127;
        r.Err = args[0] + ": not installed (scripts/setup.sh installs the test tools)";
        ADD_FAILURE() << r.Err;
        return r;
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    std::vector<std::string> envStore;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry = *e;
        bool replaced = false;
        for (const std::string& add : options.Env) {
            const size_t eq = add.find('=');
            if (entry.substr(0, entry.find('=')) == std::string_view(add).substr(0, eq))
                replaced = true;
        }
        if (!replaced) envStore.emplace_back(entry);
    }
    for (const std::string& add : options.Env) envStore.push_back(add);
    std::vector<char*> envp;
    for (std::string& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        r.Err = std::string("pipe: ") + std::strerror(errno);
        return r;
    }
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        r.Err = std::string("pipe: ") + std::strerror(errno);
        return r;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, options.ErrIntoOut ? outPipe[1] : errPipe[1], 2);
    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (spawned != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        r.Code = 127;
        r.Err = program + ": cannot start: " + std::strerror(spawned);
        return r;
    }
    // Both pipes are drained together, so a program that fills one while the other waits does
    // not stall.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.Out, &r.Err};
    int open = 2;
    char buf[65536];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// RunTool's output as one text for a failure message: the command's error output follows.
inline std::string Describe(const TToolResult& r) {
    return "exit " + std::to_string(r.Code) + "\n" + r.Out.substr(0, 2000) + r.Err.substr(0, 2000);
}

}  // namespace qm::test
