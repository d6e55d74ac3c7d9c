// One connection from a web server: its records read and written over a
// non-blocking socket, one request at a time.

#include "connection.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace fastcgi {

namespace {

// Room for a whole record of the largest size and the start of the next.
const size_t BUFFER_LIMIT = 2 * MAX_RECORD;
// Replies owed to a peer that does not read them: past this it is let go.
const size_t OWED_LIMIT = size_t{64} * 1024;
// How long a connection closed after its reply is read from, at most, so
// that what the peer still sends is taken rather than reset under the reply.
const double LINGER = 2;
const int RECORDS_PER_WRITE = 8;

double Until(double now, double seconds) {
    return seconds > 0 ? now + seconds : 0;
}

// Milliseconds to wait for `deadline` (0 none: -1, for ever).
int PollTimeout(double deadline) {
    if (deadline <= 0)
        return -1;
    double left = deadline - Now();
    if (left <= 0)
        return 0;
    return left > 3600 ? 3600 * 1000 : static_cast<int>(left * 1000) + 1;
}

void Log(const char *what) {
    std::fprintf(stderr, "orvak3: FastCGI connection closed: %s\n", what);
}

} // namespace

double Now() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

Connection::Connection(int fd, const Limits &limits, double now)
    : fd_(fd), limits_(limits), idleDeadline_(Until(now, limits.readTimeout)), idleSince_(now) {}

Connection::~Connection() {
    CloseNow();
}

bool Connection::Idle() const {
    return state_ == State::Idle && Buffered() == 0;
}

short Connection::Events() const {
    if (state_ == State::Closed || state_ == State::Ready)
        return 0;
    short events = 0;
    if (!peerEnded_ && Buffered() < BUFFER_LIMIT)
        events |= POLLIN;
    if (!owed_.empty())
        events |= POLLOUT;
    return events;
}

double Connection::Deadline() const {
    switch (state_) {
    case State::Idle:
        return Buffered() > 0 ? readDeadline_ : idleDeadline_;
    case State::Params:
        return readDeadline_;
    case State::Closing:
        return lingerDeadline_;
    default:
        return 0;
    }
}

void Connection::Drop(size_t bytes) {
    start_ += bytes;
    if (start_ == in_.size()) {
        in_.clear();
        start_ = 0;
    }
}

bool Connection::Fill() {
    if (fd_ < 0 || peerEnded_)
        return false;
    // Whole records are dropped from the front: what is left moves down.
    if (start_ > 0 && (start_ >= in_.size() / 2 || in_.size() + 4096 > BUFFER_LIMIT)) {
        in_.erase(in_.begin(), in_.begin() + static_cast<long>(start_));
        start_ = 0;
    }
    const size_t room = BUFFER_LIMIT - in_.size();
    if (room == 0)
        return true;
    const size_t old = in_.size();
    in_.resize(old + room);
    ssize_t got;
    do
        got = recv(fd_, in_.data() + old, room, 0);
    while (got < 0 && errno == EINTR);
    in_.resize(old + (got > 0 ? static_cast<size_t>(got) : 0));
    if (got > 0)
        return true;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return true;
    peerEnded_ = true;
    return false;
}

void Connection::Service(short revents, double now) {
    if (state_ == State::Closed)
        return;
    if (revents & (POLLIN | POLLHUP | POLLERR)) {
        const bool wasEmpty = Buffered() == 0;
        Fill();
        // A request's read deadline runs from its first byte.
        if (state_ == State::Idle && wasEmpty && Buffered() > 0)
            readDeadline_ = Until(now, limits_.readTimeout);
    }
    Advance(now);
    if (state_ != State::Closed && !SendOwed())
        CloseNow();
    ShutWhenSent();
    if (state_ == State::Closed)
        return;
    if (peerEnded_ && state_ != State::Ready) {
        // Nothing more will come: what is buffered cannot become a request.
        CloseNow();
    }
}

void Connection::Expire(double now) {
    const double deadline = Deadline();
    if (state_ == State::Closed || deadline <= 0 || now < deadline)
        return;
    if (state_ == State::Params || (state_ == State::Idle && Buffered() > 0))
        Log("the request was not read within the read timeout");
    CloseNow();
}

void Connection::Advance(double now) {
    while (state_ == State::Idle || state_ == State::Params || state_ == State::Closing) {
        Record record;
        const Parse parse = ParseRecord(in_.data() + start_, Buffered(), record);
        if (parse == Parse::NeedMore)
            return;
        if (parse == Parse::Malformed) {
            if (state_ == State::Closing)
                CloseNow();
            else
                Malformed("a malformed record");
            return;
        }
        if (state_ == State::Closing) {
            // The end of the body of the request answered: nothing more is due.
            const bool bodyEnd =
                record.type == STDIN && record.requestId == requestId_ && record.contentLength == 0;
            Drop(record.size);
            if (bodyEnd) {
                CloseNow();
                return;
            }
            continue;
        }
        if (record.requestId == 0) {
            AnswerManagement(record);
            Drop(record.size);
            continue;
        }
        if (state_ == State::Idle) {
            if (record.type == BEGIN_REQUEST) {
                BeginRequest(record, now);
                Drop(record.size);
            } else {
                Drop(record.size); // a record of no request in hand: ignored
            }
            continue;
        }
        // The parameters of the request in hand.
        if (record.requestId != requestId_) {
            if (record.type == BEGIN_REQUEST)
                AppendEndRequest(owed_, record.requestId, 0, CANT_MPX_CONN);
            Drop(record.size);
            continue;
        }
        if (record.type == ABORT_REQUEST) {
            Drop(record.size);
            AppendEndRequest(owed_, requestId_, 0, REQUEST_COMPLETE);
            params_.clear();
            state_ = State::Idle;
            idleDeadline_ = Until(now, limits_.readTimeout);
            if (!keep_)
                Linger(now);
            continue;
        }
        if (record.type != PARAMS) {
            Malformed(record.type == BEGIN_REQUEST ? "a request begun twice"
                                                   : "a record before the end of the parameters");
            return;
        }
        if (!TakeParams(record))
            return;
        Drop(record.size);
    }
}

void Connection::AnswerManagement(const Record &record) {
    if (record.type != GET_VALUES) {
        AppendUnknownType(owed_, record.type);
        return;
    }
    std::string pairs;
    size_t at = 0;
    while (at < record.contentLength) {
        PairView pair;
        if (ParsePair(record.content + at, record.contentLength - at, MAX_CONTENT, pair) !=
            Pair::Pair)
            break;
        const std::string name(reinterpret_cast<const char *>(record.content + at + pair.nameAt),
                               pair.nameLength);
        at += pair.used;
        if (name == "FCGI_MAX_CONNS" || name == "FCGI_MAX_REQS")
            AppendPair(pairs, name, std::to_string(limits_.maxConnections));
        else if (name == "FCGI_MPXS_CONNS")
            AppendPair(pairs, name, "0");
    }
    AppendStream(owed_, GET_VALUES_RESULT, 0, pairs.data(), pairs.size());
    if (pairs.empty()) {
        unsigned char header[HEADER_SIZE];
        WriteHeader(header, GET_VALUES_RESULT, 0, 0);
        owed_.append(reinterpret_cast<const char *>(header), sizeof header);
    }
}

void Connection::BeginRequest(const Record &record, double now) {
    const fastcgi::BeginRequest begin = ParseBeginRequest(record.content);
    fresh_ = false;
    if (begin.role != RESPONDER) {
        // Only pages are answered: no page for another role.
        AppendEndRequest(owed_, record.requestId, 0, UNKNOWN_ROLE);
        idleDeadline_ = Until(now, limits_.readTimeout);
        if (!begin.keepConnection) {
            requestId_ = record.requestId;
            Linger(now);
        }
        return;
    }
    requestId_ = record.requestId;
    keep_ = begin.keepConnection;
    params_.clear();
    state_ = State::Params;
}

bool Connection::TakeParams(const Record &record) {
    if (record.contentLength == 0) {
        if (!MakeEnvironment())
            return false;
        state_ = State::Ready;
        return true;
    }
    if (params_.size() + record.contentLength > limits_.paramsLimit) {
        Refuse("the request's parameters are above ORVAK_MAX_PARAMS bytes");
        return false;
    }
    params_.append(reinterpret_cast<const char *>(record.content), record.contentLength);
    return true;
}

bool Connection::MakeEnvironment() {
    block_.clear();
    environment_.clear();
    const unsigned char *data = reinterpret_cast<const unsigned char *>(params_.data());
    std::vector<size_t> starts;
    for (size_t at = 0; at < params_.size();) {
        PairView pair;
        if (ParsePair(data + at, params_.size() - at, params_.size(), pair) != Pair::Pair) {
            Malformed("a parameter that does not fit its stream");
            return false;
        }
        const char *name = params_.data() + at + pair.nameAt;
        const char *value = params_.data() + at + pair.valueAt;
        at += pair.used;
        // A name with '=' or a NUL byte could pass for another variable.
        if (pair.nameLength == 0 || std::memchr(name, '=', pair.nameLength) ||
            std::memchr(name, '\0', pair.nameLength))
            continue;
        starts.push_back(block_.size());
        block_.append(name, pair.nameLength);
        block_ += '=';
        block_.append(value, pair.valueLength);
        block_ += '\0';
    }
    std::string().swap(params_);
    for (size_t start : starts)
        environment_.push_back(block_.data() + start);
    environment_.push_back(nullptr);
    return true;
}

// The request is answered with a line in the server's error log and no
// page; what the peer still sends of it is read and dropped.
void Connection::Refuse(const char *reason) {
    std::string line = std::string("orvak3: request refused: ") + reason + "\n";
    AppendStream(owed_, STDERR, requestId_, line.data(), line.size());
    AppendEndRequest(owed_, requestId_, 1, REQUEST_COMPLETE);
    std::string().swap(params_);
    Linger(Now());
}

void Connection::Malformed(const char *what) {
    Log(what);
    CloseNow();
}

// Let go after what is owed is sent: the peer's further bytes are read and
// dropped until it closes, the body of the request in hand ends, or a short
// while passes.
void Connection::Linger(double now) {
    state_ = State::Closing;
    lingerDeadline_ = now + LINGER;
    if (limits_.readTimeout > 0 && limits_.readTimeout < LINGER)
        lingerDeadline_ = now + limits_.readTimeout;
    ShutWhenSent();
}

// A lingering connection's writing side is shut once what it owes is out.
void Connection::ShutWhenSent() {
    if (state_ == State::Closing && fd_ >= 0 && !shut_ && SendOwed() && owed_.empty()) {
        shutdown(fd_, SHUT_WR);
        shut_ = true;
    }
}

void Connection::Close() {
    if (fd_ >= 0)
        SendOwed();
    CloseNow();
}

void Connection::CloseNow() {
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    state_ = State::Closed;
    std::string().swap(owed_);
    std::vector<unsigned char>().swap(in_);
    start_ = 0;
    std::string().swap(params_);
}

bool Connection::SendOwed() {
    if (midRecord_)
        return owed_.size() <= OWED_LIMIT;
    while (!owed_.empty() && fd_ >= 0) {
        ssize_t sent = send(fd_, owed_.data(), owed_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return owed_.size() <= OWED_LIMIT;
        if (sent <= 0)
            return false;
        owed_.erase(0, static_cast<size_t>(sent));
    }
    return true;
}

// ---------------------------------------------------------------------------
// The request in hand.

bool Connection::TakeWhileRunning(const Record &record) {
    if (record.requestId == 0) {
        AnswerManagement(record);
        return true;
    }
    if (record.requestId != requestId_) {
        if (record.type == BEGIN_REQUEST)
            AppendEndRequest(owed_, record.requestId, 0, CANT_MPX_CONN);
        return true;
    }
    switch (record.type) {
    case ABORT_REQUEST:
        aborted_ = true;
        return true;
    case STDIN:
        if (bodyEnded_)
            return true;
        if (record.contentLength == 0)
            bodyEnded_ = true;
        else
            body_.append(reinterpret_cast<const char *>(record.content), record.contentLength);
        return true;
    case BEGIN_REQUEST:
        return false; // the next request, sent before this one's end
    default:
        return true;
    }
}

bool Connection::TakeRecordsWhileRunning() {
    for (;;) {
        // The body is taken a record at a time, as the page reads it.
        if (bodyAt_ < body_.size())
            return true;
        Record record;
        const Parse parse = ParseRecord(in_.data() + start_, Buffered(), record);
        if (parse == Parse::NeedMore)
            return true;
        if (parse == Parse::Malformed) {
            Log("a malformed record");
            failed_ = true;
            CloseNow();
            return false;
        }
        if (record.type == BEGIN_REQUEST && record.requestId == requestId_ && !bodyEnded_) {
            Log("a request begun twice");
            failed_ = true;
            CloseNow();
            return false;
        }
        if (!TakeWhileRunning(record))
            return true;
        Drop(record.size);
        if (body_.size() > 0 && bodyAt_ == body_.size()) {
            body_.clear();
            bodyAt_ = 0;
        }
    }
}

bool Connection::Wait(short events, double deadline) {
    for (;;) {
        if (fd_ < 0)
            return false;
        pollfd p = {fd_, events, 0};
        const bool reading = !peerEnded_ && Buffered() < BUFFER_LIMIT;
        if (reading)
            p.events |= POLLIN;
        if (!owed_.empty() && !midRecord_)
            p.events |= POLLOUT;
        const int timeout = PollTimeout(deadline);
        if (timeout == 0)
            return false;
        int ready = poll(&p, 1, timeout);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || (p.revents & POLLNVAL))
            return false;
        if (ready == 0)
            continue; // the deadline is checked above
        bool took = false;
        if (reading && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
            Fill();
            if (!TakeRecordsWhileRunning())
                return false;
            took = true;
        }
        if ((p.revents & POLLOUT) && !SendOwed())
            return false;
        if ((events & POLLIN) && took)
            return true;
        if ((events & POLLOUT) && (p.revents & (POLLOUT | POLLERR | POLLHUP)))
            return true;
        if ((p.revents & (POLLERR | POLLHUP)) && !reading)
            return false;
    }
}

long Connection::ReadBody(char *data, size_t size) {
    state_ = State::Running;
    for (;;) {
        if (fd_ < 0 || aborted_ || failed_)
            return -1;
        if (!TakeRecordsWhileRunning())
            return -1;
        if (!SendOwed())
            return -1;
        if (bodyAt_ < body_.size()) {
            size_t n = body_.size() - bodyAt_;
            if (n > size)
                n = size;
            std::memcpy(data, body_.data() + bodyAt_, n);
            bodyAt_ += n;
            if (bodyAt_ == body_.size()) {
                body_.clear();
                bodyAt_ = 0;
            }
            return static_cast<long>(n);
        }
        if (bodyEnded_)
            return 0;
        if (aborted_)
            return -1;
        if (peerEnded_)
            return -1;
        // A record not yet whole: wait for more, within the read deadline.
        const size_t before = Buffered();
        if (!Wait(POLLIN, readDeadline_))
            return -1;
        if (peerEnded_ && Buffered() == before)
            return -1;
    }
}

bool Connection::SendAll(iovec *pieces, int count, double deadline) {
    while (count > 0) {
        if (fd_ < 0)
            return false;
        msghdr message = {};
        message.msg_iov = pieces;
        message.msg_iovlen = static_cast<size_t>(count);
        ssize_t sent = sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Incoming records are taken meanwhile (an abort, a management
            // record), but what is owed waits until these records are out.
            midRecord_ = true;
            const bool ready = Wait(POLLOUT, deadline);
            midRecord_ = false;
            if (!ready)
                return false;
            continue;
        }
        if (sent <= 0)
            return false;
        size_t left = static_cast<size_t>(sent);
        for (; count > 0 && left >= pieces->iov_len; ++pieces, --count)
            left -= pieces->iov_len;
        if (count > 0) {
            pieces->iov_base = static_cast<char *>(pieces->iov_base) + left;
            pieces->iov_len -= left;
        }
    }
    return true;
}

bool Connection::Write(uint8_t type, const char *data, size_t size, bool last) {
    state_ = State::Running;
    if (type == STDERR && size > 0)
        errWritten_ = true;
    if (writeDeadline_ == 0 && limits_.writeTimeout > 0)
        writeDeadline_ = Now() + limits_.writeTimeout;
    size_t done = 0;
    do {
        if (fd_ < 0 || failed_ || ended_)
            return false;
        // What came meanwhile (an abort) is seen before more is written.
        if (Buffered() < BUFFER_LIMIT && !peerEnded_) {
            Fill();
            if (!TakeRecordsWhileRunning())
                return false;
        }
        if (aborted_)
            return false; // at a record's boundary: the request can still end
        unsigned char headers[RECORDS_PER_WRITE + 3][HEADER_SIZE];
        iovec pieces[3 * RECORDS_PER_WRITE + 5];
        static const char zeros[8] = {};
        int count = 0;
        // What is owed goes first, at a record's boundary.
        std::string owed;
        owed.swap(owed_);
        if (!owed.empty())
            pieces[count++] = {&owed[0], owed.size()};
        for (int r = 0; r < RECORDS_PER_WRITE && done < size; ++r) {
            size_t length = size - done < MAX_CONTENT ? size - done : MAX_CONTENT;
            WriteHeader(headers[r], type, requestId_, length);
            pieces[count++] = {headers[r], HEADER_SIZE};
            pieces[count++] = {const_cast<char *>(data + done), length};
            // Error lines are padded to 8 bytes, as the protocol recommends:
            // a front server may read its error records only so aligned.
            const size_t padding = type == STDERR ? (8 - length % 8) % 8 : 0;
            if (padding) {
                headers[r][6] = static_cast<unsigned char>(padding);
                pieces[count++] = {const_cast<char *>(zeros), padding};
            }
            done += length;
        }
        // The page's last bytes take the end of the stream and of the
        // request with them: a worker that dies now leaves a response whole
        // and ended, or not ended and so not taken for whole.
        std::string end;
        if (last && done == size) {
            WriteHeader(headers[RECORDS_PER_WRITE], STDOUT, requestId_, 0);
            pieces[count++] = {headers[RECORDS_PER_WRITE], HEADER_SIZE};
            // Every stream that was written ends with an empty record.
            if (errWritten_) {
                WriteHeader(headers[RECORDS_PER_WRITE + 2], STDERR, requestId_, 0);
                pieces[count++] = {headers[RECORDS_PER_WRITE + 2], HEADER_SIZE};
            }
            AppendEndRequest(end, requestId_, 0, REQUEST_COMPLETE);
            pieces[count++] = {&end[0], end.size()};
        }
        if (!SendAll(pieces, count, writeDeadline_)) {
            failed_ = true;
            return false;
        }
        if (!end.empty()) {
            ended_ = true;
            // A connection not kept is shut right behind its END_REQUEST,
            // before the server could take it for another request: a close
            // that came later would meet that request and reset it.
            if (!(keep_ && keepAfter_)) {
                shutdown(fd_, SHUT_WR);
                shut_ = true;
            }
        }
    } while (done < size);
    return true;
}

void Connection::FinishRequest(double now) {
    if (fd_ < 0 || failed_) {
        if (failed_ && fd_ >= 0 && writeDeadline_ > 0 && Now() >= writeDeadline_)
            Log("the page was not taken within the write timeout");
        CloseNow();
    } else {
        if (!ended_) {
            // An aborted request: its output stream and the request end.
            unsigned char header[HEADER_SIZE];
            WriteHeader(header, STDOUT, requestId_, 0);
            owed_.append(reinterpret_cast<const char *>(header), sizeof header);
            if (errWritten_) {
                WriteHeader(header, STDERR, requestId_, 0);
                owed_.append(reinterpret_cast<const char *>(header), sizeof header);
            }
            AppendEndRequest(owed_, requestId_, 0, REQUEST_COMPLETE);
            ended_ = true;
        }
        const bool kept = keep_ && keepAfter_;
        // Closed at once when the peer is gone, or when nothing more is due
        // from it and nothing to it: right behind the END_REQUEST.
        const bool done = !kept && (bodyEnded_ || aborted_) && owed_.empty();
        if (!SendOwed() || done) {
            CloseNow();
        } else if (!kept) {
            // The rest of the body is read and dropped (or what is owed
            // sent); then the peer closes, or is closed.
            Linger(now);
        } else {
            state_ = State::Idle;
            // The rest of an unread body is a record of no request in hand.
            idleDeadline_ = Until(now, limits_.readTimeout);
            idleSince_ = now;
            readDeadline_ = Buffered() > 0 ? Until(now, limits_.readTimeout) : 0;
        }
    }
    std::string().swap(block_);
    environment_.clear();
    std::string().swap(body_);
    bodyAt_ = 0;
    bodyEnded_ = false;
    aborted_ = false;
    ended_ = false;
    errWritten_ = false;
    failed_ = false;
    writeDeadline_ = 0;
    if (state_ == State::Idle)
        Advance(now);
}

} // namespace fastcgi
