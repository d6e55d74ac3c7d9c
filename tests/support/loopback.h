/*
 * Loopback TCP ports for network tests, on 127.0.0.1 (or another address of
 * 127.0.0.0/8) and chosen by the system at run time, so tests that run at
 * the same time do not collide.
 */
#ifndef ORVAK_TEST_LOOPBACK_H
#define ORVAK_TEST_LOOPBACK_H

#include <functional>
#include <string>

// A socket bound to a port of its own on 127.0.0.1 for as long as it lives.
// Listening, it takes connections into its backlog and never answers them;
// not listening, a connection to its port is refused.
class LoopbackSocket {
  public:
    explicit LoopbackSocket(bool listening);
    ~LoopbackSocket();
    LoopbackSocket(const LoopbackSocket &) = delete;
    LoopbackSocket &operator=(const LoopbackSocket &) = delete;

    // The bound port, or 0 when no socket could be made.
    int Port() const { return m_port; }

  private:
    int m_fd = -1;
    int m_port = 0;
};

// A loopback port that was free a moment ago, or 0 when none could be had.
// For servers that cannot be given port 0: another program may take it
// before they bind, so their start is retried on another port.
int FreeLoopbackPort();

// The same on `address`, another IPv4 address of 127.0.0.0/8 that stands
// for a host of its own; 0 also when it is no IPv4 address.
int FreeLoopbackPortAt(const std::string &address);

// `start` called with a port that was free a moment ago until it returns
// true (another program may take the port between the probe and the
// start), at most `attempts` times; whether it did.
bool StartOnFreePort(const std::function<bool(int port)> &start, int attempts = 5);

#endif
