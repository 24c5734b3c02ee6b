// A private system bus and an mDNS daemon of the test's own: the daemon runs in a network
// namespace of its own with only loopback (multicast on), so nothing reaches the real network
// and parallel tests never see each other's services. The test process points
// DBUS_SYSTEM_BUS_ADDRESS at the private bus while the sandbox lives. The bus library reads
// that address once per process, so every sandbox of a process uses the same path.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Slowdown.h"

extern char** environ;

namespace voxtal::test {

// The system bus address of every test process: the sandbox's bus when one runs, nothing
// otherwise, never the machine's own bus.
inline std::string PrivateSystemBusFolder() {
    return (std::filesystem::temp_directory_path() / ("voxtal-avahi-" + std::to_string(::getpid())))
        .string();
}
inline std::string PrivateSystemBusAddress() {
    return "unix:path=" + PrivateSystemBusFolder() + "/bus";
}

class AvahiSandbox {
public:
    // Why the sandbox cannot run here (the kernel refuses network namespaces); empty when it can.
    static std::string Unsupported() {
        if (std::system("unshare --net --mount true >/dev/null 2>&1") != 0)
            return "the kernel refuses network namespaces (unshare --net --mount failed)";
        return {};
    }

    // Without StartBus there is no bus at the address: the search is unavailable.
    AvahiSandbox() {
        std::filesystem::create_directories(dir_.path);
        dir_.WriteFile("bus.conf", BusConfig(dir_ / "bus"));
        dir_.WriteFile("avahi.conf",
                       "[server]\nhost-name=voxtal-test\nuse-ipv4=yes\nuse-ipv6=yes\n"
                       "enable-dbus=yes\nratelimit-interval-usec=1000000\n"
                       "ratelimit-burst=1000\n[wide-area]\nenable-wide-area=no\n"
                       "[publish]\npublish-hinfo=no\npublish-workstation=no\n");
        const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        if (old) oldAddress_ = old;
        hadAddress_ = old != nullptr;
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", BusAddress().c_str(), 1);
    }
    ~AvahiSandbox() {
        StopDaemon();
        Stop(bus_);
        std::error_code ec;
        std::filesystem::remove_all(dir_.path, ec);
        if (hadAddress_)
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", oldAddress_.c_str(), 1);
        else
            ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    AvahiSandbox(const AvahiSandbox&) = delete;
    AvahiSandbox& operator=(const AvahiSandbox&) = delete;

    std::string BusAddress() const { return PrivateSystemBusAddress(); }

    // Each returns once its program is ready, or fails the test.
    bool StartBus() {
        bus_ = Spawn({"dbus-daemon", "--nofork", "--config-file=" + (dir_ / "bus.conf")},
                     dir_ / "bus.log");
        return WaitFor([this] { return std::filesystem::exists(dir_ / "bus"); }, "bus.log");
    }
    bool StartDaemon() {
        const std::string log = "avahi-" + std::to_string(++daemonRuns_) + ".log";
        daemon_ = Spawn({"unshare", "--net", "--mount", "sh", "-c",
                         "ip link set lo up && ip link set lo multicast on && "
                         "mkdir -p /run/avahi-daemon && "
                         "mount -t tmpfs tmpfs /run/avahi-daemon && "
                         "exec avahi-daemon --no-drop-root --no-chroot --no-rlimits -f " +
                             (dir_ / "avahi.conf")},
                        dir_ / log);
        return WaitFor(
            [this, log] {
                return Contents(log).find("Server startup complete") != std::string::npos;
            },
            log);
    }
    // Kills the daemon without a goodbye, as a crash would.
    void KillDaemon() { Stop(daemon_, SIGKILL); }
    void StopDaemon() { Stop(daemon_); }

private:
    static std::string BusConfig(const std::string& socket) {
        return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\"\n \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>system</type><listen>unix:path=" +
               socket +
               "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow user=\"*\"/><allow own=\"*\"/>"
               "<allow send_type=\"method_call\"/><allow send_type=\"signal\"/>"
               "<allow send_type=\"method_return\"/><allow send_type=\"error\"/>"
               "<allow receive_type=\"method_call\"/><allow receive_type=\"signal\"/>"
               "<allow receive_type=\"method_return\"/><allow receive_type=\"error\"/>"
               "</policy></busconfig>\n";
    }

    pid_t Spawn(const std::vector<std::string>& args, const std::string& log) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (pid < 0) ADD_FAILURE() << "cannot start " << args[0];
        return pid;
    }

    static void Stop(pid_t& pid, int signal = SIGTERM) {
        if (pid <= 0) return;
        ::kill(pid, signal);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }

    std::string Contents(const std::string& name) const {
        std::ifstream in(dir_ / name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    template <class Ready>
    bool WaitFor(Ready ready, const std::string& log) const {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(static_cast<int>(10000 * kSlowdown));
        while (!ready()) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "not ready in time; " << log << ":\n" << Contents(log);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    struct Dir {
        std::string path = PrivateSystemBusFolder();
        operator const std::string&() const { return path; }
        std::string operator/(std::string_view name) const {
            return path + "/" + std::string(name);
        }
        void WriteFile(std::string_view name, std::string_view bytes) const {
            std::ofstream out(*this / name, std::ios::binary | std::ios::trunc);
            out << bytes;
        }
    } dir_;
    pid_t bus_ = -1;
    pid_t daemon_ = -1;
    int daemonRuns_ = 0;
    std::string oldAddress_;
    bool hadAddress_ = false;
};

}  // namespace voxtal::test
