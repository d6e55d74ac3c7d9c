/*
 * Private to the recordset: a bound, kept on the client, on ODBC calls that
 * wait on a database server over a socket.
 *
 * Why: a driver's query timeout is enforced by the server (psqlODBC sends
 * SET statement_timeout; libpq itself has no read timeout and waits in poll
 * without end), so a server process that is stopped, or a host that is
 * gone, holds a call on a kept connection for as long as that lasts. Here a
 * call that overruns its bound gets its connection's socket shut down, so
 * the driver's blocked read returns at once with a lost connection, the
 * call fails, and the recordset drops the connection.
 *
 * How, at the least cost per call: the sockets are the connected stream
 * sockets that appeared while the driver connected (found through
 * /proc/self/fd, so no driver is named), each held as a duplicate of our
 * own, so a shutdown always reaches that socket and never a descriptor
 * number the process has since reused. A call marks its start in an atomic
 * (a clock read and two stores, no system call); one thread for the
 * process, started with the first watched connection and ended with the
 * last, sleeps until the earliest bound and shuts the sockets of a call
 * still running then. While no call runs it wakes once per bound. A
 * connection with nothing to watch (a file data source, no timeout set, a
 * connection per Open) starts no thread and costs nothing per call.
 */
#ifndef ORVAK_DB_CALL_WATCHDOG_H
#define ORVAK_DB_CALL_WATCHDOG_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// The descriptors open now, for telling which ones a connect opened.
class DescriptorSnapshot {
  public:
    static DescriptorSnapshot Take();
    bool Holds(int fd) const;

  private:
    std::vector<int> m_fds; // sorted
};

class WatchedSockets {
  public:
    // The connected stream sockets opened since `before`, watched with a
    // bound of `seconds` per call; null when there are none, when
    // `seconds` is 0 or when the watch cannot be set up.
    static std::unique_ptr<WatchedSockets> Find(const DescriptorSnapshot &before, unsigned seconds);
    ~WatchedSockets();
    WatchedSockets(const WatchedSockets &) = delete;
    WatchedSockets &operator=(const WatchedSockets &) = delete;

    unsigned Seconds() const { return m_seconds; }

    // A call on the connection starts, or has ended.
    void Begin() noexcept;
    void End() noexcept { m_started.store(0, std::memory_order_release); }

    // True when the watchdog shut the sockets down during the current call.
    bool Fired() const noexcept { return m_fired.load(std::memory_order_acquire); }

  private:
    friend class CallWatchdog;
    WatchedSockets(std::vector<int> fds, unsigned seconds);

    std::vector<int> m_fds; // our duplicates
    unsigned m_seconds;
    std::int64_t m_limitNs;
    std::atomic<std::int64_t> m_started{0}; // steady clock, ns; 0 while no call runs
    std::atomic<bool> m_fired{false};
};

// One bounded call: marks it on the connection's sockets for its lifetime.
class BoundedCall {
  public:
    explicit BoundedCall(WatchedSockets *watch) noexcept : m_watch(watch) {
        if (m_watch)
            m_watch->Begin();
    }
    ~BoundedCall() {
        if (m_watch)
            m_watch->End();
    }
    BoundedCall(const BoundedCall &) = delete;
    BoundedCall &operator=(const BoundedCall &) = delete;

    bool TimedOut() const noexcept { return m_watch && m_watch->Fired(); }

  private:
    WatchedSockets *m_watch;
};

#endif
