#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A TCP relay on the loopback address in front of the test server, for tests of a server that
// goes away: it forwards byte for byte, and can stop (every connection closed, new ones
// refused), start again on the same port, or hang (connections kept, nothing forwarded).
namespace zelq::helmframe::tests {

class TcpRelay {
public:
    TcpRelay(std::string target_host, int target_port);
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    int port() const { return port_; }

    // Closes every relayed connection and the listening socket: like a stopped server.
    void stop();
    // Listens again on the same port and forwards.
    void start();
    // Keeps every connection open but forwards nothing: like a network that went silent.
    void hang();
    // Forwards again (after hang).
    void resume();

private:
    enum class Command { none, stop, start, hang, resume, quit };
    void send(Command command);
    void run(int listener);
    int listen_on(int port);

    std::string target_host_;
    int target_port_;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::mutex lock_;
    std::vector<Command> pending_;
    std::atomic<int> acknowledged_{0};
    int issued_ = 0;
    std::thread worker_;
};

}  // namespace zelq::helmframe::tests
