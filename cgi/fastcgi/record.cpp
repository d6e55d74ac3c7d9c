// FastCGI records and name-value pairs, read from and written to bytes.

#include "record.h"

namespace fastcgi {

namespace {

// Reads records, begin bodies and name-value pairs out of raw bytes, and appends outgoing ones to
// a caller's string. ParseRecord and ParsePair keep no state between calls: on NeedMore the result
// is untouched, and the caller tries again from the same start with more bytes. Record writers go
// through AppendRecord and WriteHeader, while AppendPair yields bare content that still needs a
// record around it.
const uint8_t VERSION_1 = 1;

bool ApplicationOnly(uint8_t type) {
    return type == END_REQUEST || type == STDOUT || type == STDERR || type == GET_VALUES_RESULT ||
           type == UNKNOWN_TYPE;
}

// Whether a record of `type` on `requestId` with `length` bytes of content
// is one a web server may send.
bool Fits(uint8_t type, uint16_t requestId, size_t length) {
    switch (type) {
    case BEGIN_REQUEST:
        // The exact length matters later: ParseBeginRequest reads the content without checking its
        // size.
        return requestId != 0 && length == 8;
    case ABORT_REQUEST:
        return requestId != 0 && length == 0;
    case PARAMS:
    case STDIN:
    case DATA:
        return requestId != 0;
    case GET_VALUES:
        return requestId == 0;
    default:
        // A type unknown here passes with whatever id and length it has; only those an application
        // sends are refused.
        return !ApplicationOnly(type);
    }
}

// A pair's length at `data`: one byte below 128, else four with the top bit
// set. 0 when the bytes are too few to tell.
size_t LengthBytes(const unsigned char *data, size_t size) {
    if (size < 1)
        return 0;
    if ((data[0] & 0x80) == 0)
        return 1;
    return size < 4 ? 0 : 4;
}

// Call only after LengthBytes returned nonzero, as nothing here checks the size. The bytes 80 00
// 01 2C give 300: the top bit is a marker and is masked off.
size_t LengthAt(const unsigned char *data) {
    if ((data[0] & 0x80) == 0)
        return data[0];
    return (static_cast<size_t>(data[0] & 0x7f) << 24) | (static_cast<size_t>(data[1]) << 16) |
           (static_cast<size_t>(data[2]) << 8) | data[3];
}

// The inverse of LengthAt: 127 is the single byte 7F, 128 becomes 80 00 00 80. The long form has
// 31 bits, so the length must stay below 2^31.
void AppendLength(std::string &out, size_t length) {
    if (length < 128) {
        out += static_cast<char>(length);
        return;
    }
    out += static_cast<char>(((length >> 24) & 0x7f) | 0x80);
    out += static_cast<char>((length >> 16) & 0xff);
    out += static_cast<char>((length >> 8) & 0xff);
    out += static_cast<char>(length & 0xff);
}

// The header has two bytes for the length, so content must be at most 65535 bytes; AppendStream
// cuts longer data.
void AppendRecord(std::string &out, uint8_t type, uint16_t requestId, const char *content,
                  size_t length) {
    unsigned char header[HEADER_SIZE];
    WriteHeader(header, type, requestId, length);
    out.append(reinterpret_cast<const char *>(header), sizeof header);
    out.append(content, length);
}

} // namespace

Parse ParseRecord(const unsigned char *data, size_t size, Record &record) {
    // Tested before the header is complete, so a wrong first byte is refused at once.
    if (size >= 1 && data[0] != VERSION_1)
        return Parse::Malformed;
    if (size < HEADER_SIZE)
        return Parse::NeedMore;
    const uint8_t type = data[1];
    const uint16_t requestId = static_cast<uint16_t>((data[2] << 8) | data[3]);
    const size_t length = (static_cast<size_t>(data[4]) << 8) | data[5];
    const size_t padding = data[6];
    // Judged from the header alone, so a record that does not fit is refused without waiting for
    // its content.
    if (!Fits(type, requestId, length))
        return Parse::Malformed;
    const size_t total = HEADER_SIZE + length + padding;
    if (size < total)
        return Parse::NeedMore;
    record.type = type;
    record.requestId = requestId;
    // Points into the caller's buffer, so it holds only while those bytes stay in place. The size
    // set below includes the padding, which puts the next record at data + size.
    record.content = data + HEADER_SIZE;
    record.contentLength = length;
    record.size = total;
    return Parse::Record;
}

BeginRequest ParseBeginRequest(const unsigned char *content) {
    BeginRequest begin;
    begin.role = static_cast<uint16_t>((content[0] << 8) | content[1]);
    begin.keepConnection = (content[2] & KEEP_CONN) != 0;
    return begin;
}

Pair ParsePair(const unsigned char *data, size_t size, size_t most, PairView &pair) {
    const size_t nameBytes = LengthBytes(data, size);
    if (nameBytes == 0)
        return Pair::NeedMore;
    const size_t nameLength = LengthAt(data);
    if (nameLength > most)
        return Pair::Malformed;
    const size_t valueBytes = LengthBytes(data + nameBytes, size - nameBytes);
    if (valueBytes == 0)
        return Pair::NeedMore;
    const size_t valueLength = LengthAt(data + nameBytes);
    // The limit covers name and value together, and is applied before their bytes arrive, so an
    // oversized pair is never waited for.
    if (valueLength > most || nameLength + valueLength > most)
        return Pair::Malformed;
    const size_t at = nameBytes + valueBytes;
    // Both length fields are known to be present, so at is no more than size and the subtraction
    // cannot wrap.
    if (size - at < nameLength + valueLength)
        return Pair::NeedMore;
    // Offsets from data, not pointers. For 03 02 "abc" "de" the name is at 2, the value at 5, and
    // 7 bytes are used.
    pair.nameAt = at;
    pair.nameLength = nameLength;
    pair.valueAt = at + nameLength;
    pair.valueLength = valueLength;
    pair.used = at + nameLength + valueLength;
    return Pair::Pair;
}

void WriteHeader(unsigned char header[HEADER_SIZE], uint8_t type, uint16_t requestId,
                 size_t contentLength) {
    header[0] = VERSION_1;
    header[1] = type;
    header[2] = static_cast<unsigned char>(requestId >> 8);
    header[3] = static_cast<unsigned char>(requestId & 0xff);
    header[4] = static_cast<unsigned char>((contentLength >> 8) & 0xff);
    header[5] = static_cast<unsigned char>(contentLength & 0xff);
    // No padding is ever announced, so content must be followed directly by the next record.
    header[6] = 0;
    header[7] = 0;
}

void AppendEndRequest(std::string &out, uint16_t requestId, uint32_t appStatus,
                      ProtocolStatus status) {
    const char body[8] = {static_cast<char>((appStatus >> 24) & 0xff),
                          static_cast<char>((appStatus >> 16) & 0xff),
                          static_cast<char>((appStatus >> 8) & 0xff),
                          static_cast<char>(appStatus & 0xff),
                          static_cast<char>(status),
                          0,
                          0,
                          0};
    AppendRecord(out, END_REQUEST, requestId, body, sizeof body);
}

void AppendUnknownType(std::string &out, uint8_t type) {
    const char body[8] = {static_cast<char>(type), 0, 0, 0, 0, 0, 0, 0};
    AppendRecord(out, UNKNOWN_TYPE, 0, body, sizeof body);
}

// Zero length appends nothing, not an empty record, so this cannot mark the end of a stream.
void AppendStream(std::string &out, uint8_t type, uint16_t requestId, const char *content,
                  size_t length) {
    for (size_t at = 0; at < length; at += MAX_CONTENT) {
        const size_t piece = length - at < MAX_CONTENT ? length - at : MAX_CONTENT;
        AppendRecord(out, type, requestId, content + at, piece);
    }
}

void AppendPair(std::string &out, const std::string &name, const std::string &value) {
    AppendLength(out, name.size());
    AppendLength(out, value.size());
    out += name;
    out += value;
}

} // namespace fastcgi
