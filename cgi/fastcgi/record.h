/*
 * Private to the FastCGI loop: the records of the FastCGI 1.0 protocol as
 * bytes. Pure functions: nothing here reads a socket, allocates for a peer or
 * keeps state, so that every byte stream a peer may send can be tried
 * against them (the parser's fuzz target and its table of cases).
 *
 * A record is an eight-byte header (version 1, type, request id, content
 * length, padding length, a reserved byte), then its content, then its
 * padding. Name-value pairs (the PARAMS stream, GET_VALUES and its result)
 * give each length in one byte below 128, else in four bytes with the top
 * bit set.
 */
#ifndef ORVAK_CGI_FASTCGI_RECORD_H
#define ORVAK_CGI_FASTCGI_RECORD_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace fastcgi {

enum RecordType : uint8_t {
    BEGIN_REQUEST = 1,
    ABORT_REQUEST = 2,
    END_REQUEST = 3,
    PARAMS = 4,
    STDIN = 5,
    STDOUT = 6,
    STDERR = 7,
    DATA = 8,
    GET_VALUES = 9,
    GET_VALUES_RESULT = 10,
    UNKNOWN_TYPE = 11,
};

enum Role : uint16_t { RESPONDER = 1, AUTHORIZER = 2, FILTER = 3 };

enum ProtocolStatus : uint8_t {
    REQUEST_COMPLETE = 0,
    CANT_MPX_CONN = 1,
    OVERLOADED = 2,
    UNKNOWN_ROLE = 3,
};

const size_t HEADER_SIZE = 8;
const size_t MAX_CONTENT = 65535;
const size_t MAX_PADDING = 255;
// The most one record takes on the wire.
const size_t MAX_RECORD = HEADER_SIZE + MAX_CONTENT + MAX_PADDING;
const uint8_t KEEP_CONN = 1; // the flag of a BEGIN_REQUEST

// One whole record, its content pointing into the bytes it was read from.
struct Record {
    uint8_t type = 0;
    uint16_t requestId = 0;
    const unsigned char *content = nullptr;
    size_t contentLength = 0;
    size_t size = 0; // header, content and padding: what the record takes
};

enum class Parse {
    Record,    // a whole record is at the start of the bytes
    NeedMore,  // the bytes are the start of a record, not yet all of it
    Malformed, // the bytes cannot begin a record a peer may send
};

/* What the bytes [data, data + size) begin with. A record is malformed when
 * its version is not 1, when it is of a type only an application sends
 * (END_REQUEST, STDOUT, STDERR, GET_VALUES_RESULT, UNKNOWN_TYPE), or when its
 * length does not fit its type: a BEGIN_REQUEST or ABORT_REQUEST whose
 * content is not 8 and 0 bytes, or one of them or a stream record on request
 * id 0, or a GET_VALUES on another id. Types this parser does not know are
 * whole records (answered as unknown where they are management records). On
 * Record, `record` is set and `record.size` bytes may be dropped. */
Parse ParseRecord(const unsigned char *data, size_t size, Record &record);

// The fields of a BEGIN_REQUEST's content (8 bytes).
struct BeginRequest {
    uint16_t role = 0;
    bool keepConnection = false;
};
BeginRequest ParseBeginRequest(const unsigned char *content);

enum class Pair {
    Pair,      // a whole name-value pair at the start
    NeedMore,  // the start of a pair, not yet all of it
    Malformed, // a length of more than `most` bytes
};

/* The name-value pair the bytes begin with. A name or value length above
 * `most` is Malformed, before its bytes come, so that a peer cannot make a
 * reader wait for (or keep) more than it allows. On Pair, the name is
 * [data + nameAt, + nameLength), the value [data + valueAt, + valueLength),
 * and `used` bytes may be dropped. */
struct PairView {
    size_t nameAt = 0, nameLength = 0, valueAt = 0, valueLength = 0, used = 0;
};
Pair ParsePair(const unsigned char *data, size_t size, size_t most, PairView &pair);

/* A record header for `contentLength` bytes of `type` (no padding), written
 * to `header`. */
void WriteHeader(unsigned char header[HEADER_SIZE], uint8_t type, uint16_t requestId,
                 size_t contentLength);

/* Whole records appended to `out`. */
void AppendEndRequest(std::string &out, uint16_t requestId, uint32_t appStatus,
                      ProtocolStatus status);
void AppendUnknownType(std::string &out, uint8_t type);
// Records of `type` holding `content` (split at MAX_CONTENT); none for an
// empty content.
void AppendStream(std::string &out, uint8_t type, uint16_t requestId, const char *content,
                  size_t length);
// A name-value pair in the protocol's length encoding.
void AppendPair(std::string &out, const std::string &name, const std::string &value);

} // namespace fastcgi

#endif
