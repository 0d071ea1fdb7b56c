/*
 * Relays TCP connections on the loopback address to a fixed target, and one worker thread owns
 * every socket. Each public call queues a Command under lock_, writes a byte to the wake pipe and
 * spins until acknowledged_ catches up with issued_, so it returns only after the worker has
 * carried the command out. The worker polls the wake pipe, the listener and, while forwarding,
 * both ends of every pair. A stop closes everything, and a later start listens again on the port
 * recorded at construction.
 */
#include "tcp_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace zelq::helmframe::tests {

namespace {

// One relayed connection, made of the accepted client socket and its own connection to the target.
// -1 marks a closed end, and a pair whose client is -1 is erased at the end of the worker's round.
struct Pair {
    int client = -1;
    int upstream = -1;
};

void close_pair(Pair& pair) {
    if (pair.client >= 0) {
        ::close(pair.client);
    }
    if (pair.upstream >= 0) {
        ::close(pair.upstream);
    }
    // Setting both ends to -1 lets run's remove_if drop the pair and keeps a second call from
    // closing descriptors the system may already have reused.
    pair.client = pair.upstream = -1;
}

// Returns a socket connected to the first IPv4 address found for host:port, or -1 on failure. The
// connect is blocking, so the worker waits here until the target answers.
int connect_to(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // If socket itself failed, fd is -1 and is returned as it is.
    if (fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
        ::close(fd);
        ::freeaddrinfo(found);
        return -1;
    }
    ::freeaddrinfo(found);
    return fd;
}

// Moves what is readable on `from` to `to`; false when `from` has ended or failed.
bool pump(int from, int to) {
    // One read per call: poll reported the socket ready, so the read returns without waiting, and
    // at most 16 KiB move per round.
    char buffer[16384];
    const ssize_t got = ::read(from, buffer, sizeof(buffer));
    if (got <= 0) {
        return false;
    }
    ssize_t sent = 0;
    // write may take only part of the buffer, so the loop repeats until all got bytes are sent.
    // Any write failure closes the pair.
    while (sent < got) {
        const ssize_t n = ::write(to, buffer + sent, got - sent);
        if (n <= 0) {
            return false;
        }
        sent += n;
    }
    return true;
}

}  // namespace

TcpRelay::TcpRelay(std::string target_host, int target_port)
    : target_host_(std::move(target_host)), target_port_(target_port) {
    // The wake pipe is the only way send can interrupt the worker's poll, which waits without a
    // timeout.
    if (::pipe(wake_) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // Port 0 lets the system choose. listen_on stores the real port in port_ before the worker
    // starts, so port() is valid once the constructor returns.
    const int listener = listen_on(0);
    worker_ = std::thread([this, listener] { run(listener); });
}

TcpRelay::~TcpRelay() {
    // The worker acknowledges quit before it returns, so send comes back, and join then waits for
    // the thread to end.
    send(Command::quit);
    worker_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
}

int TcpRelay::listen_on(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t length = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("relay cannot listen");
    }
    port_ = ntohs(address.sin_port);
    return fd;
}

// Blocks until the worker has acknowledged every command issued so far. Counts are compared, not
// commands, so the wait also covers earlier ones.
void TcpRelay::send(Command command) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        pending_.push_back(command);
    }
    ++issued_;
    const char byte = 1;
    (void)!::write(wake_[1], &byte, 1);
    // Wait until the relay has carried the command out.
    while (acknowledged_.load() < issued_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void TcpRelay::stop() {
    send(Command::stop);
}
void TcpRelay::start() {
    send(Command::start);
}
void TcpRelay::hang() {
    send(Command::hang);
}
void TcpRelay::resume() {
    send(Command::resume);
}

void TcpRelay::run(int listener) {
    // While not forwarding (hang), pairs stay open but their sockets are left out of poll, so
    // incoming data waits in the kernel unread.
    bool forwarding = true;
    std::vector<Pair> pairs;
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({wake_[0], POLLIN, 0});
        // While stopped, the listener is -1 and asks for no events. It still keeps slot 1, so slot
        // 0 is the pipe, slot 1 the listener, and each pair takes the next two slots.
        fds.push_back({listener, static_cast<short>(listener >= 0 ? POLLIN : 0), 0});
        // Counts the pairs that actually got poll entries this round, because accept below may
        // append a pair that has none.
        const std::size_t polled = forwarding ? pairs.size() : 0;
        if (forwarding) {
            for (const Pair& pair : pairs) {
                fds.push_back({pair.client, POLLIN, 0});
                fds.push_back({pair.upstream, POLLIN, 0});
            }
        }
        ::poll(fds.data(), fds.size(), -1);
        // Handling commands ends the round with continue. Traffic events from the same poll are
        // skipped here and reported again by the next poll.
        if (fds[0].revents & POLLIN) {
            char drain[64];
            (void)!::read(wake_[0], drain, sizeof(drain));
            std::vector<Command> commands;
            {
                std::lock_guard<std::mutex> guard(lock_);
                commands.swap(pending_);
            }
            // Each command raises acknowledged_ once. For example, hang and resume queued together
            // raise it by 2, matching the two increments of issued_.
            for (const Command command : commands) {
                switch (command) {
                    case Command::stop:
                        for (Pair& pair : pairs) {
                            close_pair(pair);
                        }
                        pairs.clear();
                        if (listener >= 0) {
                            ::close(listener);
                            listener = -1;
                        }
                        break;
                    case Command::start:
                        if (listener < 0) {
                            listener = listen_on(port_);
                        }
                        forwarding = true;
                        break;
                    case Command::hang:
                        forwarding = false;
                        break;
                    case Command::resume:
                        forwarding = true;
                        break;
                    // quit raises acknowledged_ itself, because return skips the shared increment
                    // after the switch.
                    case Command::quit:
                        for (Pair& pair : pairs) {
                            close_pair(pair);
                        }
                        if (listener >= 0) {
                            ::close(listener);
                        }
                        ++acknowledged_;
                        return;
                    case Command::none:
                        break;
                }
                ++acknowledged_;
            }
            continue;
        }
        // A client is kept only if the target also accepts a connection. Otherwise the client is
        // closed straight away, much like a server that refuses it.
        if (listener >= 0 && (fds[1].revents & POLLIN)) {
            const int client = ::accept(listener, nullptr, nullptr);
            if (client >= 0) {
                const int upstream = connect_to(target_host_, target_port_);
                if (upstream < 0) {
                    ::close(client);
                } else {
                    pairs.push_back({client, upstream});
                }
            }
        }
        // While hung, new clients are still accepted and paired, but nothing is forwarded.
        if (!forwarding) {
            continue;
        }
        for (std::size_t i = 0; i < polled; ++i) {
            const pollfd& from_client = fds[2 + 2 * i];
            const pollfd& from_upstream = fds[3 + 2 * i];
            bool open = true;
            // HUP and ERR also call pump, so the read sees end of stream or an error, returns
            // false and the pair is closed.
            if (from_client.revents & (POLLIN | POLLHUP | POLLERR)) {
                open = pump(pairs[i].client, pairs[i].upstream);
            }
            if (open && (from_upstream.revents & (POLLIN | POLLHUP | POLLERR))) {
                open = pump(pairs[i].upstream, pairs[i].client);
            }
            if (!open) {
                close_pair(pairs[i]);
            }
        }
        // Pairs closed this round, and only those, have client -1. For example, with three pairs
        // and the middle one closed, two remain in their order.
        pairs.erase(std::remove_if(pairs.begin(), pairs.end(), [](const Pair& pair) { return pair.client < 0; }),
                    pairs.end());
    }
}

}  // namespace zelq::helmframe::tests
