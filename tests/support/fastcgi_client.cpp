// FastCGI records by hand and a connection that reads replies record by record.

#include "fastcgi_client.h"
#include "visible_bytes.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// Every record starts with eight header bytes, and its content length is a 16-bit field, hence the
// limit below.
const size_t HEADER = 8;
const size_t MOST_CONTENT = 65535;

// Seconds on the monotonic clock: only differences mean anything, and setting the system time does
// not move a deadline.
double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Lengths below 128 take one byte. Longer ones take four, high byte first, with the top bit set as
// the mark: 300 becomes 80 00 01 2c in hexadecimal. Only 31 bits remain for the length itself.
std::string Length(size_t n) {
    if (n < 128)
        return std::string(1, static_cast<char>(n));
    std::string four(4, '\0');
    four[0] = static_cast<char>(((n >> 24) & 0x7f) | 0x80);
    four[1] = static_cast<char>((n >> 16) & 0xff);
    four[2] = static_cast<char>((n >> 8) & 0xff);
    four[3] = static_cast<char>(n & 0xff);
    return four;
}

} // namespace

// Id and content length are written high byte first, so id 258 becomes the bytes 1 and 2. The
// length field keeps only 16 bits: content above 65535 bytes must be split by the caller, or the
// header would announce less than follows. The padding has its own count and is not part of the
// content length.
std::string FastCgiRecord(unsigned char type, uint16_t id, const std::string &content,
                          unsigned char padding) {
    std::string record(HEADER, '\0');
    record[0] = 1; // version
    record[1] = static_cast<char>(type);
    record[2] = static_cast<char>(id >> 8);
    record[3] = static_cast<char>(id & 0xff);
    record[4] = static_cast<char>((content.size() >> 8) & 0xff);
    record[5] = static_cast<char>(content.size() & 0xff);
    record[6] = static_cast<char>(padding);
    return record + content + std::string(padding, '\0');
}

std::string FastCgiBegin(uint16_t id, bool keepConnection) {
    std::string body(8, '\0');
    body[1] = 1; // the responder role
    body[2] = keepConnection ? 1 : 0;
    return FastCgiRecord(FCGI_TYPE_BEGIN_REQUEST, id, body);
}

// Both lengths come before both strings: "State" and "WA" give the bytes 5 and 2, then "StateWA".
std::string FastCgiPair(const std::string &name, const std::string &value) {
    return Length(name.size()) + Length(value.size()) + name + value;
}

// 70000 bytes become records of 65535 and 4465 bytes plus the empty one. Empty content yields the
// terminator alone, since an empty record inside the stream would end it early.
std::string FastCgiStream(unsigned char type, uint16_t id, const std::string &content) {
    std::string records;
    for (size_t at = 0; at < content.size(); at += MOST_CONTENT)
        records += FastCgiRecord(type, id, content.substr(at, MOST_CONTENT));
    return records + FastCgiRecord(type, id, "");
}

// The pairs are joined before they are split into records, so a pair may straddle two records.
// They go out sorted by name, the order of the map.
std::string FastCgiRequest::Bytes() const {
    std::string pairs;
    for (const auto &p : params)
        pairs += FastCgiPair(p.first, p.second);
    return FastCgiBegin(id, keepConnection) + FastCgiStream(FCGI_TYPE_PARAMS, id, pairs) +
           FastCgiStream(FCGI_TYPE_STDIN, id, body);
}

const char *ReplyEndName(ReplyEnd end) {
    switch (end) {
    case ReplyEnd::Whole:
        return "whole";
    case ReplyEnd::Closed:
        return "closed";
    case ReplyEnd::Reset:
        return "reset";
    case ReplyEnd::Timeout:
        return "timeout";
    case ReplyEnd::Malformed:
        return "malformed";
    }
    return "?";
}

// Each part is cut to a fixed number of bytes so that a large reply does not flood the failure
// message; the stdout size given is the full one.
std::string FastCgiReply::Describe() const {
    std::string text = std::string("ended: ") + ReplyEndName(end) + ", " +
                       std::to_string(out.size()) + " bytes of stdout";
    if (!err.empty())
        text += ", stderr: " + VisibleBytes(err.substr(0, 300));
    for (const std::string &record : otherRecords)
        text += ", other record: " + VisibleBytes(record.substr(0, 64));
    if (!out.empty())
        text += ", stdout begins: " + VisibleBytes(out.substr(0, 200));
    return text;
}

FastCgiConnection::FastCgiConnection(const std::string &path) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating zero, which the copy below includes, so a path that
    // exactly fills sun_path is refused too.
    if (path.size() >= sizeof address.sun_path) {
        connectError_ = ENAMETOOLONG;
        return;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        connectError_ = errno;
        return;
    }
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        // errno is saved before close, which may overwrite it. fd_ is set only after a successful
        // connect, so Connected() never reports a half-made connection.
        connectError_ = errno;
        close(fd);
        return;
    }
    fd_ = fd;
}

FastCgiConnection::FastCgiConnection(const std::string &host, int port) {
    sockaddr_storage address = {};
    socklen_t length = 0;
    auto *in = reinterpret_cast<sockaddr_in *>(&address);
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(&address);
    // The text itself selects the family: IPv4 is tried first, then IPv6. No name is looked up, so
    // "localhost" ends with EINVAL.
    if (inet_pton(AF_INET, host.c_str(), &in->sin_addr) == 1) {
        in->sin_family = AF_INET;
        in->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof *in;
    } else if (inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof *in6;
    } else {
        connectError_ = EINVAL;
        return;
    }
    int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        connectError_ = errno;
        return;
    }
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), length) != 0) {
        connectError_ = errno;
        close(fd);
        return;
    }
    fd_ = fd;
}

FastCgiConnection::~FastCgiConnection() {
    Close();
}

// May be called repeatedly, as the destructor does after an explicit Close. Bytes already in
// pending_ survive and can still be read.
void FastCgiConnection::Close() {
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

// send may take only part of the bytes, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a vanished peer into an error return instead of a SIGPIPE that would end the test. True
// means the system accepted the bytes, not that the peer has read them.
bool FastCgiConnection::Send(const std::string &bytes) {
    for (size_t sent = 0; fd_ >= 0 && sent < bytes.size();) {
        ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return fd_ >= 0;
}

// A stream socket keeps no boundaries between sends; the pause is what lets the peer see the
// pieces apart. An empty piece sends nothing and just lengthens the gap.
bool FastCgiConnection::SendInPieces(const std::vector<std::string> &pieces, int pauseMs) {
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        if (!Send(pieces[i]))
            return false;
    }
    return true;
}

// The deadline is a point in time, not a duration, so successive calls share one time budget.
// Bytes already pending count first: if they suffice, the result is Whole even after the deadline
// or on a closed connection. A read may bring more than was asked for, and the surplus stays in
// pending_.
ReplyEnd FastCgiConnection::Fill(size_t size, double deadline) {
    char buffer[65536];
    while (pending_.size() < size) {
        if (fd_ < 0)
            return ReplyEnd::Closed;
        double left = deadline - Now();
        if (left <= 0)
            return ReplyEnd::Timeout;
        pollfd p = {fd_, POLLIN, 0};
        // Rounded up: with 0.4 ms left the cast gives 0, and poll would return at once and make
        // the loop spin until the deadline.
        int ready = poll(&p, 1, static_cast<int>(left * 1000) + 1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            continue; // the deadline is checked above
        ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            return ReplyEnd::Closed;
        if (n < 0)
            return errno == ECONNRESET ? ReplyEnd::Reset : ReplyEnd::Closed;
        pending_.append(buffer, static_cast<size_t>(n));
    }
    return ReplyEnd::Whole;
}

// Takes each record in two steps: the header, which tells the full size, then the rest. One
// deadline covers all records. If the wait ends inside a record, its bytes stay in pending_ and
// the reply holds the content of the records before it.
FastCgiReply FastCgiConnection::ReadReply(double seconds, uint16_t id) {
    FastCgiReply reply;
    const double deadline = Now() + seconds;
    for (;;) {
        ReplyEnd end = Fill(HEADER, deadline);
        if (end != ReplyEnd::Whole) {
            reply.end = end;
            return reply;
        }
        const unsigned char *h = reinterpret_cast<const unsigned char *>(pending_.data());
        // Without a valid version byte there is no telling where the next record starts, so
        // everything pending is handed over and dropped.
        if (h[0] != 1) {
            reply.end = ReplyEnd::Malformed;
            reply.otherRecords.push_back(pending_);
            pending_.clear();
            return reply;
        }
        // All header fields are copied out before the next Fill, which may reallocate pending_ and
        // leave h dangling.
        const unsigned type = h[1];
        const unsigned recordId = (h[2] << 8) | h[3];
        const size_t length = (static_cast<size_t>(h[4]) << 8) | h[5];
        // Padding counts towards the bytes to remove but is left out of the content: length 5 with
        // padding 3 makes 16 bytes in total.
        const size_t total = HEADER + length + h[6];
        end = Fill(total, deadline);
        if (end != ReplyEnd::Whole) {
            reply.end = end;
            return reply;
        }
        const std::string record = pending_.substr(0, total);
        const std::string content = record.substr(HEADER, length);
        pending_.erase(0, total);
        // The id is tested before the type, so an END_REQUEST of another request does not end this
        // reply.
        if (recordId != id) {
            reply.otherRecords.push_back(record);
        } else if (type == FCGI_TYPE_STDOUT) {
            reply.out += content;
        } else if (type == FCGI_TYPE_STDERR) {
            reply.err += content;
        } else if (type == FCGI_TYPE_END_REQUEST && length >= 8) {
            // Read as unsigned bytes so that values from 128 up are not sign-extended into the
            // status. Bytes 0, 0, 1, 0 give 256.
            const unsigned char *b = reinterpret_cast<const unsigned char *>(content.data());
            reply.appStatus =
                (static_cast<uint32_t>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
            reply.protocolStatus = b[4];
            reply.end = ReplyEnd::Whole;
            return reply;
        } else {
            // An END_REQUEST with fewer than eight bytes of content also lands here, and reading
            // goes on.
            reply.otherRecords.push_back(record);
        }
    }
}

Arrival FastCgiConnection::Wait(double seconds) {
    Arrival arrival;
    const double deadline = Now() + seconds;
    // Asking for more than can come reads until the end or the deadline.
    arrival.end = Fill(std::string::npos, deadline);
    // Leaves pending_ empty, so the next read starts with bytes that arrive later.
    arrival.bytes.swap(pending_);
    return arrival;
}

// When the wait ends early the result is shorter than `size`, and LastEnd() tells why. Surplus
// bytes remain for the next read.
std::string FastCgiConnection::ReadSome(size_t size, double seconds) {
    lastEnd_ = Fill(size, Now() + seconds);
    std::string some = pending_.substr(0, size);
    pending_.erase(0, some.size());
    return some;
}

FastCgiReply FastCgiExchange(const std::string &path, const FastCgiRequest &request,
                             double seconds) {
    FastCgiConnection connection(path);
    FastCgiReply reply;
    if (!connection.Connected()) {
        // A failed connect is reported as a closed reply, with the reason placed in err so that
        // Describe() shows it.
        reply.end = ReplyEnd::Closed;
        reply.err = std::string("cannot connect: ") + std::strerror(connection.ConnectError());
        return reply;
    }
    // A failed send still leaves the reply to read: a peer may answer and
    // close before it takes the whole request.
    connection.Send(request.Bytes());
    return connection.ReadReply(seconds, request.id);
}
