#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace orvane::test {

struct CliResult {
    int status = -1;       // exit status; 128 + signal when killed
    bool crashed = false;  // ended by a signal
    std::string out, err;

    std::vector<std::string> outLines() const { return lines(out); }
    std::vector<std::string> errLines() const { return lines(err); }
    static std::vector<std::string> lines(const std::string &text) {
        std::vector<std::string> result;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            result.push_back(line);
        }
        return result;
    }
};

inline std::string readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs orvane-segment with args, its output and errors captured through files in scratch
// (a folder of the caller's), standard input from /dev/null, in the current folder.
// `launcher`, when given, starts the program (a command found on the PATH and its options,
// such as unshare).
inline CliResult runCli(const std::vector<std::string> &args, const std::string &scratch,
                        const std::vector<std::string> &launcher = {}) {
    const std::string outPath = scratch + "/.cli-stdout";
    const std::string errPath = scratch + "/.cli-stderr";
    std::vector<std::string> argv = launcher;
    argv.push_back(ORVANE_SEGMENT_EXE);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> cargv;
    for (auto &a : argv) {
        cargv.push_back(a.data());
    }
    cargv.push_back(nullptr);

    CliResult result;
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0) {
            _exit(125);
        }
        execvp(cargv[0], cargv.data());
        _exit(126);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        return result;
    }
    if (WIFSIGNALED(status)) {
        result.crashed = true;
        result.status = 128 + WTERMSIG(status);
    } else {
        result.status = WEXITSTATUS(status);
    }
    result.out = readAll(outPath);
    result.err = readAll(errPath);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return result;
}

}  // namespace orvane::test
