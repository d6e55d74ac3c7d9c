/*
 * A FastCGI peer for tests, with the records made by hand so that a test can
 * send what no web server would: a request in pieces with pauses between
 * them, raw bytes, several requests on one kept connection, records hidden in
 * a body. A reply is read record by record and says how it ended: a whole
 * END_REQUEST, the connection closed or reset first, or the wait ran out.
 */
#ifndef ORVAK_TEST_FASTCGI_CLIENT_H
#define ORVAK_TEST_FASTCGI_CLIENT_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Record types.
enum FastCgiType : unsigned char {
    FCGI_TYPE_BEGIN_REQUEST = 1,
    FCGI_TYPE_ABORT_REQUEST = 2,
    FCGI_TYPE_END_REQUEST = 3,
    FCGI_TYPE_PARAMS = 4,
    FCGI_TYPE_STDIN = 5,
    FCGI_TYPE_STDOUT = 6,
    FCGI_TYPE_STDERR = 7,
};

// One record: header, `content` (at most 65535 bytes) and `padding` bytes.
std::string FastCgiRecord(unsigned char type, uint16_t id, const std::string &content,
                          unsigned char padding = 0);

// A BEGIN_REQUEST record of the responder role.
std::string FastCgiBegin(uint16_t id, bool keepConnection);

// A name-value pair as PARAMS content (one- or four-byte lengths).
std::string FastCgiPair(const std::string &name, const std::string &value);

// `content` as records of `type` (split at 65535 bytes), then the empty
// record that ends the stream.
std::string FastCgiStream(unsigned char type, uint16_t id, const std::string &content);

// One request as a web server sends it.
struct FastCgiRequest {
    uint16_t id = 1;
    bool keepConnection = false;
    std::map<std::string, std::string> params;
    std::string body; // STDIN content

    // BEGIN_REQUEST, the PARAMS stream, the STDIN stream.
    std::string Bytes() const;
};

// How reading a reply ended.
enum class ReplyEnd {
    Whole,    // END_REQUEST of the request arrived
    Closed,   // the peer closed the connection first
    Reset,    // the connection was reset first
    Timeout,  // the wait ran out first
    Malformed // bytes that are not a record
};
const char *ReplyEndName(ReplyEnd end);

struct FastCgiReply {
    ReplyEnd end = ReplyEnd::Timeout;
    std::string out, err;                  // STDOUT and STDERR content
    uint32_t appStatus = 0;                // from END_REQUEST
    int protocolStatus = -1;               // from END_REQUEST
    std::vector<std::string> otherRecords; // records of another request or type, as received

    bool Whole() const { return end == ReplyEnd::Whole; }
    // How it ended and what came, for a failure message.
    std::string Describe() const;
};

// What arrived on a connection within a wait: bytes, then how the wait ended
// (Closed, Reset or Timeout).
struct Arrival {
    std::string bytes;
    ReplyEnd end = ReplyEnd::Timeout;
};

class FastCgiConnection {
  public:
    // Connects to the unix socket at `path`; Connected() tells whether it
    // worked and ConnectError() the errno when not.
    explicit FastCgiConnection(const std::string &path);
    // Connects over TCP to `host` (a numeric IPv4 or IPv6 address), `port`.
    FastCgiConnection(const std::string &host, int port);
    ~FastCgiConnection();
    FastCgiConnection(const FastCgiConnection &) = delete;
    FastCgiConnection &operator=(const FastCgiConnection &) = delete;

    bool Connected() const { return fd_ >= 0; }
    int ConnectError() const { return connectError_; }

    // All of `bytes`; false when the peer is gone.
    bool Send(const std::string &bytes);
    // The pieces one after another with `pauseMs` between them.
    bool SendInPieces(const std::vector<std::string> &pieces, int pauseMs);

    // Records up to the END_REQUEST of request `id`, waiting at most
    // `seconds` in all. Bytes after that END_REQUEST stay for the next read.
    FastCgiReply ReadReply(double seconds, uint16_t id = 1);

    // Whatever arrives within `seconds` (a closed or reset connection ends
    // the wait early), bytes left over from ReadReply first.
    Arrival Wait(double seconds);

    // At most `size` bytes as they come, waiting at most `seconds`.
    std::string ReadSome(size_t size, double seconds);
    // How the last ReadSome's wait ended: Whole when it got its bytes.
    ReplyEnd LastEnd() const { return lastEnd_; }

    void Close();

  private:
    // Reads into pending_ until it holds `size` bytes; the end when not.
    ReplyEnd Fill(size_t size, double deadline);
    int fd_ = -1;
    int connectError_ = 0;
    std::string pending_; // received, not yet taken
    ReplyEnd lastEnd_ = ReplyEnd::Whole;
};

// The request sent on a connection of its own and its reply.
FastCgiReply FastCgiExchange(const std::string &path, const FastCgiRequest &request,
                             double seconds);

#endif
