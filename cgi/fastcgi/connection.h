/*
 * Private to the FastCGI loop: one connection from a web server, over a
 * non-blocking socket. It owns its socket, its input buffer (at most two
 * records), the parameters of its request and the replies it owes the peer
 * (management answers, refusals), and runs one request at a time.
 *
 * Between requests (and while the parameters come) it is driven by the
 * worker's poll: Events() says what to wait for, Service() takes what came,
 * Expire() ends it at its deadline. Once a request's parameters are whole,
 * HasRequest() is true and the worker runs the page, whose body reads
 * (ReadBody) and page writes (Write, End) wait on this socket alone, within
 * the request's deadlines: ORVAK_READ_TIMEOUT from the first byte of the
 * request's BEGIN_REQUEST record to the end of its body, ORVAK_WRITE_TIMEOUT
 * from the first byte of the response to its END_REQUEST. FinishRequest()
 * then keeps the connection for the next request (FCGI_KEEP_CONN) or lets
 * it go. Records that come after a request's body and before its end (the
 * next request, sent early) wait in the buffer and are read in order.
 */
#ifndef ORVAK_CGI_FASTCGI_CONNECTION_H
#define ORVAK_CGI_FASTCGI_CONNECTION_H

#include "record.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/uio.h>
#include <vector>

namespace fastcgi {

struct Limits {
    double readTimeout = 0;      // seconds; 0 none
    double writeTimeout = 0;     // seconds; 0 none
    size_t paramsLimit = 0;      // bytes of one request's PARAMS stream
    unsigned maxConnections = 1; // what FCGI_GET_VALUES reports
};

// Seconds of a monotonic clock.
double Now();

class Connection {
  public:
    Connection(int fd, const Limits &limits, double now);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    int Fd() const { return fd_; }

    // For the worker's poll: POLLIN and POLLOUT as it waits for them.
    short Events() const;
    // When it must be given up if nothing more comes; 0 none.
    double Deadline() const;
    // Read what arrived (`revents` from the poll), answer management records
    // and take the next request's records as far as they go.
    void Service(short revents, double now);
    // Past its deadline: let go of it.
    void Expire(double now);

    bool Closed() const { return state_ == State::Closed; }
    // The parameters of a request are whole: the worker may run it.
    bool HasRequest() const { return state_ == State::Ready; }
    // A request's BEGIN_REQUEST has come, and it is not yet answered.
    bool Begun() const { return state_ == State::Params || state_ == State::Ready; }
    // No request begun and nothing buffered since the last one ended (or
    // since it was accepted, when `fresh`).
    bool Idle() const;
    bool Fresh() const { return fresh_; }
    // When its last request ended (or it was accepted).
    double IdleSince() const { return idleSince_; }
    // Let go at once (the worker stops): whatever it owes is sent if it can
    // be without waiting.
    void Close();
    // Not kept after the request in hand or the next one (the worker
    // stops): closed right behind its END_REQUEST, before the server could
    // send another request on it.
    void EndAfterRequest() { keepAfter_ = false; }

    // The request in hand: its variables as "NAME=value" entries, null
    // terminated.
    char **Environment() { return environment_.data(); }
    // Body bytes into `data`: 0 at the end of the body, -1 when the body
    // cannot be read (the peer is gone, the request was aborted, the read
    // deadline passed).
    long ReadBody(char *data, size_t size);
    // Records of `type` (STDOUT, STDERR) with `data`; with `last`, the end
    // of the STDOUT stream and the END_REQUEST go in the same write. False
    // when the peer is gone, aborted the request or the write deadline
    // passed: then nothing more is written for the request.
    bool Write(uint8_t type, const char *data, size_t size, bool last);
    bool Ended() const { return ended_; }
    bool Aborted() const { return aborted_; }
    // After the page: the request ends (its END_REQUEST if not yet sent);
    // the connection is kept for the next request or let go.
    void FinishRequest(double now);

  private:
    enum class State { Idle, Params, Ready, Running, Closing, Closed };

    // Reads once what the socket holds, as far as the buffer has room;
    // false at the peer's end or a failure.
    bool Fill();
    // Takes whole records from the buffer while not running a request.
    void Advance(double now);
    // One record while a request runs; false when it is the next request's
    // (left in the buffer).
    bool TakeWhileRunning(const Record &record);
    // Takes the records that can be taken while a request runs; false when
    // the connection failed.
    bool TakeRecordsWhileRunning();
    void AnswerManagement(const Record &record);
    void BeginRequest(const Record &record, double now);
    bool TakeParams(const Record &record);
    bool MakeEnvironment();
    void Refuse(const char *reason);
    void Malformed(const char *what);
    void Linger(double now);
    void ShutWhenSent();
    void CloseNow();
    // Sends what is owed without waiting; false when the peer is gone.
    bool SendOwed();
    // Sends `pieces` fully, reading incoming records meanwhile, until
    // `deadline`; false on a failure or at the deadline.
    bool SendAll(iovec *pieces, int count, double deadline);
    // Waits for `events` on the socket until `deadline`, reading incoming
    // records meanwhile when `read`; false at the deadline or a failure.
    bool Wait(short events, double deadline);
    size_t Buffered() const { return in_.size() - start_; }
    void Drop(size_t bytes);

    int fd_;
    Limits limits_;
    State state_ = State::Idle;
    bool fresh_ = true;
    std::vector<unsigned char> in_;
    size_t start_ = 0;
    bool peerEnded_ = false; // the peer closed its side
    bool shut_ = false;      // this side's writing is shut
    std::string owed_;       // whole records to send before anything else

    double idleDeadline_ = 0; // an idle connection is let go then
    double idleSince_ = 0;
    double readDeadline_ = 0; // the request's read deadline (or the BEGIN's)
    double writeDeadline_ = 0;
    double lingerDeadline_ = 0;

    uint16_t requestId_ = 0;
    bool keep_ = false;
    bool keepAfter_ = true; // false once the worker stops
    std::string params_;
    std::string block_; // NAME=value entries, NUL-separated
    std::vector<char *> environment_;
    std::string body_; // STDIN content not yet read
    size_t bodyAt_ = 0;
    bool bodyEnded_ = false;
    bool aborted_ = false;
    bool ended_ = false;      // END_REQUEST sent
    bool errWritten_ = false; // the request wrote to its error stream, which then ends too
    bool failed_ = false;     // a write failed: nothing more is written
    bool midRecord_ = false;  // a write is under way: what is owed waits
};

} // namespace fastcgi

#endif
