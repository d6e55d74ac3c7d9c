// The FastCGI record parser over arbitrary byte streams: the stream read in
// one piece and read split at every byte must give the same records and end
// the same way, every record's bytes lie inside the stream, and the
// name-value pairs of every record's content parse without reading past it.

#include "record.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Reading {
    std::vector<std::string> records; // type, id and content of each record
    fastcgi::Parse end = fastcgi::Parse::NeedMore;
    size_t taken = 0; // bytes the whole records took
};

void Fail(const char *what) {
    std::fprintf(stderr, "*** %s\n", what);
    std::abort();
}

// The pairs of `content`, as the responder reads a PARAMS stream.
void ReadPairs(const unsigned char *content, size_t size) {
    for (size_t at = 0; at < size;) {
        fastcgi::PairView pair;
        if (fastcgi::ParsePair(content + at, size - at, size, pair) != fastcgi::Pair::Pair)
            return;
        if (pair.used == 0 || pair.used > size - at ||
            pair.valueAt + pair.valueLength > pair.used ||
            pair.nameAt + pair.nameLength > pair.valueAt)
            Fail("a pair outside its bytes");
        at += pair.used;
    }
}

std::string Describe(const fastcgi::Record &record) {
    std::string text;
    text += static_cast<char>(record.type);
    text += static_cast<char>(record.requestId >> 8);
    text += static_cast<char>(record.requestId & 0xff);
    text.append(reinterpret_cast<const char *>(record.content), record.contentLength);
    return text;
}

// Reads `data` as a connection does: the bytes come in pieces of `piece`
// (all at once when 0) into a buffer, whole records are taken from its
// front.
Reading Read(const uint8_t *data, size_t size, size_t piece) {
    Reading reading;
    std::vector<unsigned char> buffer;
    size_t start = 0, fed = 0;
    for (;;) {
        fastcgi::Record record;
        const fastcgi::Parse parse =
            fastcgi::ParseRecord(buffer.data() + start, buffer.size() - start, record);
        if (parse == fastcgi::Parse::Record) {
            if (record.size < fastcgi::HEADER_SIZE || record.size > buffer.size() - start ||
                record.size > fastcgi::MAX_RECORD ||
                record.content != buffer.data() + start + fastcgi::HEADER_SIZE ||
                record.contentLength > record.size - fastcgi::HEADER_SIZE)
                Fail("a record outside its bytes");
            ReadPairs(record.content, record.contentLength);
            reading.records.push_back(Describe(record));
            start += record.size;
            reading.taken += record.size;
            continue;
        }
        if (parse == fastcgi::Parse::Malformed || fed == size) {
            reading.end = parse;
            return reading;
        }
        const size_t n = piece == 0 || size - fed < piece ? size - fed : piece;
        buffer.insert(buffer.end(), data + fed, data + fed + n);
        fed += n;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Reading whole = Read(data, size, 0);
    for (size_t piece = 1; piece <= size; ++piece) {
        const Reading split = Read(data, size, piece);
        if (split.records != whole.records || split.end != whole.end || split.taken != whole.taken)
            Fail("the stream read in pieces differs from it read whole");
    }
    return 0;
}
