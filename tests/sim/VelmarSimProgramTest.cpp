// velmar-sim as a program: Debian's usbip client lists its instrument; SIGTERM stops it cleanly.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

// Handed to posix_spawn so that the child inherits the test's environment; POSIX leaves it to the
// program to declare this variable.
extern char** environ;

namespace {

// The program with its stdout on a pipe; killed (by pid) if a test leaves it running.
class SimProcess
{
public:
    // If the pipe or the spawn fails, m_pid stays or becomes -1 and Started() is false, so a test
    // must check one of them or a WaitFor result before it calls Stop.
    explicit SimProcess(std::vector<std::string> args)
    {
        // The program's path becomes argv[0], which is also the path given to posix_spawn; that
        // call does not search PATH.
        args.insert(args.begin(), VELMAR_SIM_PATH);
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        // Standard error goes into the same pipe, so WaitFor and Output see both streams in the
        // order they were written.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> argv;
        // argv only points into the strings of args, so args must not change between here and the
        // spawn.
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // The parent's write end is closed by now; were it still open, read would never report end
        // of file after the child's exit.
        m_out = fds[0];
    }
    ~SimProcess()
    {
        // Stop sets m_pid to -1 after reaping, so a process that has already ended is not
        // signalled again.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            ::close(m_out);
    }

    // Reads output until `pattern` matches or ten seconds pass; returns the first group of the match.
    std::string WaitFor(const std::regex& pattern)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::smatch match;
        while (std::chrono::steady_clock::now() < deadline) {
            // The search covers all text gathered so far, so a line that arrived during an earlier
            // wait is still found and tests may ask for lines in another order than they were
            // printed.
            if (std::regex_search(m_text, match, pattern))
                return match.size() > 1 ? match[1].str() : match[0].str();
            // A quiet 100 ms counts as success and the loop goes on; false means end of file or a
            // read error, after which no match can come.
            if (!ReadSome(100))
                break;
        }
        return {};
    }

    // Sends `signal` and waits for the exit; returns the exit status, -1 if it did not exit normally.
    int Stop(int signal)
    {
        ::kill(m_pid, signal);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        // The pid is reaped and may be reused by the system, so the destructor must not kill it.
        m_pid = -1;
        // Collects what the program wrote just before it ended, such as its stopping line, so that
        // Output() is complete.
        while (ReadSome(0)) {}
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string& Output() const { return m_text; }
    bool Started() const { return m_pid > 0; }

private:
    bool ReadSome(int timeoutMs)
    {
        pollfd p{m_out, POLLIN, 0};
        // With nothing to read, the answer depends on the caller: true for a waiting one (100),
        // false for the draining loop in Stop (0), which would otherwise spin forever.
        if (::poll(&p, 1, timeoutMs) <= 0)
            return timeoutMs > 0;
        char chunk[4096];
        const ssize_t n = ::read(m_out, chunk, sizeof chunk);
        // Zero is end of file: once the writers are gone poll reports a hang-up, so this read runs
        // and returns at once.
        if (n <= 0)
            return false;
        m_text.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_text;
};

// Runs the command through the shell and returns its standard output, or an empty string if it
// could not be started; callers add 2>&1 to get the errors too.
std::string RunCommand(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char chunk[4096];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe))
        out.append(chunk, n);
    ::pclose(pipe);
    return out;
}

}  // namespace

TEST(VelmarSimProgramTest, UsbipListsTheInstrumentAndSigtermStopsTheProgram)
{
    const std::string usbip = VELMAR_USBIP_PATH;
    if (usbip.empty())
        GTEST_SKIP() << "usbip is not installed";
    SimProcess sim({"--port", "0", "--os-version", "151", "--os-build", "801"});
    ASSERT_TRUE(sim.Started());
    // Port 0 lets the system pick a free port, so the real number is taken from the program's
    // output, as group 1 of the pattern.
    const std::string port = sim.WaitFor(std::regex("listening on 127\\.0\\.0\\.1:([0-9]+)"));
    ASSERT_FALSE(port.empty()) << sim.Output();

    // RunCommand has no limit of its own; the timeout command keeps a hanging client from blocking
    // the test.
    const std::string list =
        RunCommand("timeout 20 " + usbip + " --tcp-port " + port + " list -r 127.0.0.1 2>&1");
    EXPECT_NE(list.find("1-1:"), std::string::npos) << list;
    EXPECT_NE(list.find("(f055:0020)"), std::string::npos) << list;
    EXPECT_NE(list.find("(ff/00/00)"), std::string::npos) << list;

    EXPECT_FALSE(sim.WaitFor(std::regex("device list sent \\(1 devices\\)")).empty()) << sim.Output();
    // The version is given as 151 and printed as v1.51.
    EXPECT_FALSE(sim.WaitFor(std::regex("running the OS v1\\.51 build 801")).empty()) << sim.Output();
    EXPECT_EQ(sim.Stop(SIGTERM), 0);
    EXPECT_NE(sim.Output().find("stopping on SIGTERM"), std::string::npos) << sim.Output();
}

TEST(VelmarSimProgramTest, CtrlCStopsItAndBadOptionsAreRefused)
{
    SimProcess sim({"--port", "0", "--fault", "refuse:IT.ReqErase:3", "--timing", "realistic"});
    ASSERT_FALSE(sim.WaitFor(std::regex("listening on")).empty()) << sim.Output();
    EXPECT_FALSE(sim.WaitFor(std::regex("fault: refuse:IT.ReqErase:3")).empty()) << sim.Output();
    EXPECT_EQ(sim.Stop(SIGINT), 0);

    // The shell splits each string into its words and echoes the exit status, so the code can be
    // read from the output. Port 70000 is above 65535, the largest there is.
    for (const char* bad : {"--fault explode", "--timing warp", "--port 70000", "--frobnicate"}) {
        const std::string out =
            RunCommand(std::string(VELMAR_SIM_PATH) + " " + bad + " 2>&1; echo \"rc=$?\"");
        EXPECT_NE(out.find("rc=2"), std::string::npos) << bad << ": " << out;
    }
}
