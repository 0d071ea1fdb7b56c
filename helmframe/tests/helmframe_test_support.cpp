/*
 * Finds a loopback TCP port with no listener, for logins that must not reach any server, and
 * throws std::runtime_error if a socket cannot be made or bound.
 */
#include "helmframe_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace zelq::helmframe::tests {

int unused_port() {
    // Bind to port 0, read the port the kernel chose, close: nobody listens there afterwards.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        throw std::runtime_error("socket failed");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    ::close(fd);
    // Binding to port 0 lets the kernel choose; getsockname reports that port in network byte
    // order, hence ntohs.
    return ntohs(address.sin_port);
}

}  // namespace zelq::helmframe::tests
