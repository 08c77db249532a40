#include "bench/LanGateway.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace LbBench {

namespace {

const char* const GATEWAY_SENSORS = "PMX-M01:100000,PMX-M01:100001";
const int GATEWAY_SENSOR_COUNT = 2;
// The gateway's log line once every listener is up.
const char* const READY_TEXT = "serving";
// Bounds the start (loading the runtime and the sensors) and the stop of the gateway.
const std::chrono::seconds START_WAIT(30);
const std::chrono::seconds STOP_WAIT(10);

std::unique_ptr<CLanGateway> s_pcGateway;
// The gateway's process id for the abort handler below.
volatile sig_atomic_t s_nGatewayPid = 0;

// An aborting benchmark program (Google Benchmark aborts on a failed check) runs no destructor:
// the gateway is stopped from here instead, so that it does not outlive the program.
void stopGatewayOnAbort(int signal)
{
    if (s_nGatewayPid > 0) {
        kill(static_cast<pid_t>(s_nGatewayPid), SIGTERM);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}
std::string s_strError;
bool s_bTried = false;
// Benchmarks with several threads ask for the gateway from each of them at once.
std::mutex s_cStartMutex;

std::string ownFolder()
{
    std::vector<char> path(4096);
    ssize_t size = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (size <= 0) {
        return ".";
    }
    std::string text(path.data(), static_cast<std::size_t>(size));
    return text.substr(0, text.rfind('/'));
}

bool portsFree(unsigned short first, int count)
{
    std::vector<int> sockets;
    bool free = true;
    for (int i = 0; i < count && free; ++i) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<unsigned short>(first + i));
        free = s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (s >= 0) {
            sockets.push_back(s);
        }
    }
    for (int s : sockets) {
        close(s);
    }
    return free;
}

// The first of `count` consecutive free loopback ports, searched from a place that depends on
// the process, so that two benchmark runs side by side do not collide; 0 when none is found.
unsigned short freePorts(int count)
{
    for (unsigned base = 20000 + static_cast<unsigned>(getpid()) % 20000 * 7 % 30000; base < 60000; base += 13) {
        if (portsFree(static_cast<unsigned short>(base), count)) {
            return static_cast<unsigned short>(base);
        }
    }
    return 0;
}

bool logContains(const std::string& path, const char* text)
{
    std::ifstream log(path);
    std::string line;
    while (std::getline(log, line)) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace

CLanGateway* CLanGateway::instance()
{
    std::lock_guard<std::mutex> guard(s_cStartMutex);
    if (!s_bTried) {
        s_bTried = true;
        std::unique_ptr<CLanGateway> gateway(new CLanGateway());
        if (gateway->start(s_strError)) {
            s_pcGateway = std::move(gateway);
        }
    }
    return s_pcGateway.get();
}

const std::string& CLanGateway::error()
{
    return s_strError;
}

CLanGateway* gatewayOrSkip(benchmark::State& state)
{
    CLanGateway* gateway = CLanGateway::instance();
    if (gateway == nullptr) {
        state.SkipWithError(("no gateway: " + CLanGateway::error()).c_str());
    }
    return gateway;
}

bool CLanGateway::start(std::string& error)
{
    char folder[] = "/tmp/lbpmx-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        error = "no temporary folder";
        return false;
    }
    m_strFolder = folder;
    const std::string log = m_strFolder + "/gateway.log";
    unsigned short base = freePorts(GATEWAY_SENSOR_COUNT + 3);
    if (base == 0) {
        error = "no free loopback ports";
        return false;
    }
    m_nSocketPort = base;
    m_nVxi11Port = static_cast<unsigned short>(base + GATEWAY_SENSOR_COUNT);
    m_nHttpPort = static_cast<unsigned short>(base + GATEWAY_SENSOR_COUNT + 1);
    m_nHislipPort = static_cast<unsigned short>(base + GATEWAY_SENSOR_COUNT + 2);

    const std::string program = ownFolder() + "/lbpmx-lan";
    std::vector<std::string> args = {program,
                                     "--socket-port",
                                     std::to_string(m_nSocketPort),
                                     "--vxi11-port",
                                     std::to_string(m_nVxi11Port),
                                     "--http-port",
                                     std::to_string(m_nHttpPort),
                                     "--no-register",
                                     "--hislip-port",
                                     std::to_string(m_nHislipPort),
                                     "--idle-timeout",
                                     "0",
                                     "--max-links",
                                     "16",
                                     "--log",
                                     log};
    std::vector<std::string> environment = {std::string("PMXSIM_DEVICES=") + GATEWAY_SENSORS};
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string text(*variable);
        const std::string name = text.substr(0, text.find('='));
        if (name != "PMXSIM_DEVICES" && name != "PMXSIM_CONFIG" && name != "LBVISA_PASSPORTS" &&
            name.compare(0, 9, "LBVIPMX_L") != 0) {
            environment.push_back(text);
        }
    }
    std::vector<char*> argv, envp;
    for (std::string& arg : args) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);
    for (std::string& variable : environment) {
        envp.push_back(&variable[0]);
    }
    envp.push_back(nullptr);
    // The gateway writes to its log only; its standard streams are not the benchmark's, whose
    // readers would otherwise wait for the gateway as well.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&m_nPid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        m_nPid = -1;
        error = "cannot start " + program;
        return false;
    }
    s_nGatewayPid = m_nPid;
    std::signal(SIGABRT, stopGatewayOnAbort);
    // Polling the log with a deadline: the gateway's start is not a test's synchronisation.
    const auto deadline = std::chrono::steady_clock::now() + START_WAIT;
    while (!logContains(log, READY_TEXT)) {
        int status = 0;
        if (waitpid(m_nPid, &status, WNOHANG) == m_nPid) {
            m_nPid = -1;
            error = "the gateway exited at start; see " + log;
            return false;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            error = "the gateway did not start in time; see " + log;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

CLanGateway::~CLanGateway()
{
    s_nGatewayPid = 0;
    if (m_nPid > 0) {
        kill(m_nPid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + STOP_WAIT;
        int status = 0;
        while (waitpid(m_nPid, &status, WNOHANG) != m_nPid) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(m_nPid, SIGKILL);
                waitpid(m_nPid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if (!m_strFolder.empty()) {
        std::remove((m_strFolder + "/gateway.log").c_str());
        rmdir(m_strFolder.c_str());
    }
}

long CLanGateway::residentKiB() const
{
    std::ifstream status("/proc/" + std::to_string(m_nPid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmRSS:") == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

long CLanGateway::openDescriptors() const
{
    DIR* folder = opendir(("/proc/" + std::to_string(m_nPid) + "/fd").c_str());
    if (folder == nullptr) {
        return -1;
    }
    long count = 0;
    while (dirent* entry = readdir(folder)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    closedir(folder);
    return count;
}

int connectLoopback(unsigned short port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) {
        return -1;
    }
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(s);
        return -1;
    }
    return s;
}

bool sendAll(int socket, const char* data, std::size_t size)
{
    while (size > 0) {
        ssize_t sent = send(socket, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// The gateway answers one line per query, so everything received up to a final line feed is
// that line: no byte of a later answer can follow it.
bool readLine(int socket, std::string& line)
{
    line.clear();
    char buffer[512];
    for (;;) {
        ssize_t got = recv(socket, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        line.append(buffer, static_cast<std::size_t>(got));
        if (line.back() == '\n') {
            line.pop_back();
            return true;
        }
    }
}

} // namespace LbBench
