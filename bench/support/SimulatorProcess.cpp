/*
 * Runs the simulator as a child process through fork and execv, with a loopback port found by
 * letting the kernel choose one. The pid from StartSimulator is what StopSimulator signals and
 * reaps, so a started process needs one stop call.
 */
#include "bench/support/SimulatorProcess.h"

#include <csignal>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

std::uint16_t FreeLoopbackPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

pid_t StartSimulator(const std::string& program, const std::vector<std::string>& options,
                     const std::string& logPath)
{
    std::vector<std::string> args{"velmar-sim"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change between here and execv.
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int out = logPath.empty() ? open("/dev/null", O_WRONLY)
                                        : open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Only stdout is redirected; stderr stays the benchmark's.
        if (out >= 0)
            dup2(out, 1);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails; _exit skips the exit handlers and stdio buffers inherited
        // from the benchmark.
        _exit(127);
    }
    return pid;
}

double StopSimulator(pid_t pid)
{
    // A failed fork gives -1, which kill would take as every process it may signal.
    if (pid <= 0)
        return 0;
    kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace bench
