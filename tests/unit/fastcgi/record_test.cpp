// The record parser over a table of byte streams (whole records, records cut
// anywhere, what no web server may send), the name-value pairs, the records
// the responder writes read back, and the web server address list.

#include "peer.h"
#include "record.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/un.h>
#include <vector>

namespace {

using fastcgi::Parse;
using fastcgi::Record;

// Packs the 8-byte header that starts every record, with id and length high byte first: id 0x1234
// becomes 0x12, 0x34. The length is the caller's word and need not match what follows, and version
// and type are free, so that broken headers can be built too. Only the low 16 bits of the length
// are kept, so it must not exceed 65535.
std::string Header(unsigned char type, uint16_t id, size_t length, unsigned char padding,
                   unsigned char version = 1) {
    // Starting from eight NULs leaves the last byte, h[7], which is reserved, at 0.
    std::string h(8, '\0');
    h[0] = static_cast<char>(version);
    h[1] = static_cast<char>(type);
    h[2] = static_cast<char>(id >> 8);
    h[3] = static_cast<char>(id & 0xff);
    h[4] = static_cast<char>((length >> 8) & 0xff);
    h[5] = static_cast<char>(length & 0xff);
    h[6] = static_cast<char>(padding);
    return h;
}

// A record whose header agrees with its content. The padding is filled with 'p' instead of NULs,
// so padding taken for content would show in a comparison.
std::string RecordBytes(unsigned char type, uint16_t id, const std::string &content,
                        unsigned char padding = 0) {
    return Header(type, id, content.size(), padding) + content + std::string(padding, 'p');
}

// Hands the parser exactly the bytes of the string. `record` has a meaning for these tests only
// when the result is Parse::Record.
Parse ParseOf(const std::string &bytes, Record &record) {
    return fastcgi::ParseRecord(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(),
                                record);
}

// The length is given because the text begins with a NUL and would otherwise come out empty.
const std::string BEGIN_CONTENT("\0\1\1\0\0\0\0\0", 8); // responder, keep-conn

// For a result other than Parse::Record the last four fields are fillers and are not compared.
// `size` counts header, content and padding: 8 + 8 + 8 = 24 for the padded begin request.
struct RecordCase {
    const char *name;
    std::string bytes;
    Parse expected;
    unsigned char type;  // when a record
    uint16_t id;         // when a record
    std::string content; // when a record
    size_t size;         // bytes the record takes, when a record
};

// NeedMore means the bytes so far could still become a record, Malformed that no further byte can
// help. The latter comes as early as it can be known: from a lone version byte of 2, or from a
// header announcing 9 bytes for a begin request. Types that only a responder sends (3, 6, 7, 10,
// 11) are refused, yet unknown ones such as 0x42 or 0 come through as records, leaving the answer
// to the caller.
TEST(RecordParser, ReadsWhatItMayAndRefusesWhatNoServerSends) {
    // The most the two-byte length field can express; with 255 bytes of padding the record takes
    // 65798 bytes.
    const std::string big(65535, 'b');
    const std::vector<RecordCase> cases = {
        {"nothing", "", Parse::NeedMore, 0, 0, "", 0},
        {"a version byte", "\1", Parse::NeedMore, 0, 0, "", 0},
        {"a header short of a byte", Header(4, 1, 0, 0).substr(0, 7), Parse::NeedMore, 0, 0, "", 0},
        {"begin request", RecordBytes(1, 1, BEGIN_CONTENT), Parse::Record, 1, 1, BEGIN_CONTENT, 16},
        {"begin request with padding", RecordBytes(1, 7, BEGIN_CONTENT, 8), Parse::Record, 1, 7,
         BEGIN_CONTENT, 24},
        {"empty params record ends the stream", RecordBytes(4, 1, ""), Parse::Record, 4, 1, "", 8},
        {"params short of its padding", RecordBytes(4, 1, "ab", 6).substr(0, 12), Parse::NeedMore,
         0, 0, "", 0},
        {"stdin of the most content and padding", RecordBytes(5, 65535, big, 255), Parse::Record, 5,
         65535, big, 8 + 65535 + 255},
        {"stdin then the next record", RecordBytes(5, 1, "xy") + RecordBytes(5, 1, ""),
         Parse::Record, 5, 1, "xy", 10},
        {"record bytes inside stdin content", RecordBytes(5, 1, RecordBytes(1, 1, BEGIN_CONTENT)),
         Parse::Record, 5, 1, RecordBytes(1, 1, BEGIN_CONTENT), 24},
        {"abort request", RecordBytes(2, 3, ""), Parse::Record, 2, 3, "", 8},
        {"get values", RecordBytes(9, 0, std::string("\x0e\0FCGI_MAX_CONNS", 16)), Parse::Record, 9,
         0, std::string("\x0e\0FCGI_MAX_CONNS", 16), 24},
        {"data stream", RecordBytes(8, 1, "d"), Parse::Record, 8, 1, "d", 9},
        {"an unknown management type", RecordBytes(0x42, 0, "zz"), Parse::Record, 0x42, 0, "zz",
         10},
        {"type 0 on a request", RecordBytes(0, 1, ""), Parse::Record, 0, 1, "", 8},
        {"version 0", Header(1, 1, 8, 0, 0) + BEGIN_CONTENT, Parse::Malformed, 0, 0, "", 0},
        {"version 2, seen at its first byte", std::string("\2", 1), Parse::Malformed, 0, 0, "", 0},
        {"begin request of 7 bytes", RecordBytes(1, 1, BEGIN_CONTENT.substr(0, 7)),
         Parse::Malformed, 0, 0, "", 0},
        {"begin request of 9 bytes, known from the header", Header(1, 1, 9, 0), Parse::Malformed, 0,
         0, "", 0},
        {"begin request on id 0", RecordBytes(1, 0, BEGIN_CONTENT), Parse::Malformed, 0, 0, "", 0},
        {"abort request with content", RecordBytes(2, 1, "x"), Parse::Malformed, 0, 0, "", 0},
        {"params on id 0", RecordBytes(4, 0, ""), Parse::Malformed, 0, 0, "", 0},
        {"stdin on id 0", RecordBytes(5, 0, "x"), Parse::Malformed, 0, 0, "", 0},
        {"get values on a request", RecordBytes(9, 1, ""), Parse::Malformed, 0, 0, "", 0},
        {"end request from the server", RecordBytes(3, 1, std::string(8, '\0')), Parse::Malformed,
         0, 0, "", 0},
        {"stdout from the server", RecordBytes(6, 1, "x"), Parse::Malformed, 0, 0, "", 0},
        {"stderr from the server", RecordBytes(7, 1, "x"), Parse::Malformed, 0, 0, "", 0},
        {"get values result from the server", RecordBytes(10, 0, ""), Parse::Malformed, 0, 0, "",
         0},
        {"unknown type from the server", RecordBytes(11, 0, std::string(8, '\0')), Parse::Malformed,
         0, 0, "", 0},
    };
    for (const RecordCase &c : cases) {
        SCOPED_TRACE(c.name);
        Record record;
        // The enum values are compared as int so that a failure prints readable numbers. ASSERT
        // ends the test here, since the fields checked below mean nothing after a wrong result.
        ASSERT_EQ(static_cast<int>(ParseOf(c.bytes, record)), static_cast<int>(c.expected));
        if (c.expected != Parse::Record)
            continue;
        EXPECT_EQ(record.type, c.type);
        EXPECT_EQ(record.requestId, c.id);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(record.content), record.contentLength),
                  c.content);
        // The size tells a caller where the next record starts: in the case of "xy" followed by an
        // empty record it is 10, although 18 bytes were given.
        EXPECT_EQ(record.size, c.size);
        // Every shorter start of a whole record asks for more, never
        // misreads it.
        for (size_t cut = 0; cut < record.size; ++cut) {
            Record partial;
            // The substring holds just `cut` bytes, so the parser cannot lean on what follows.
            // Cuts below 8 split the header, later ones the content or the padding; even a record
            // lacking only padding is not yet whole.
            ASSERT_EQ(static_cast<int>(ParseOf(c.bytes.substr(0, cut), partial)),
                      static_cast<int>(Parse::NeedMore))
                << "cut at " << cut;
        }
    }
}

// The role is read from two bytes, high byte first: 1, 1 is 257, which a reader of the low byte
// alone would take for a responder. Only the lowest flag bit asks to keep the connection, so 0xfe
// does not and 0xff does.
TEST(RecordParser, BeginRequestGivesRoleAndKeepConnection) {
    struct Case {
        const char *name;
        std::string content;
        uint16_t role;
        bool keep;
    };
    const std::vector<Case> cases = {
        {"responder, kept", std::string("\0\1\1\0\0\0\0\0", 8), 1, true},
        {"responder, closed", std::string("\0\1\0\0\0\0\0\0", 8), 1, false},
        {"authorizer", std::string("\0\2\0\0\0\0\0\0", 8), 2, false},
        {"filter, other flag bits", std::string("\0\3\xfe\0\0\0\0\0", 8), 3, false},
        {"a role above 255", std::string("\1\1\xff\0\0\0\0\0", 8), 257, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The function gets no length and relies on 8 bytes being there, which ParseRecord ensures
        // by refusing a begin request of any other size.
        const fastcgi::BeginRequest begin =
            fastcgi::ParseBeginRequest(reinterpret_cast<const unsigned char *>(c.content.data()));
        EXPECT_EQ(begin.role, c.role);
        EXPECT_EQ(begin.keepConnection, c.keep);
    }
}

struct PairCase {
    const char *name;
    std::string bytes;
    // The bound on name and value length taken together.
    size_t most;
    fastcgi::Pair expected;
    std::string pairName, value;
    // Bytes the pair takes, its length fields included; where the next pair starts.
    size_t used;
};

// Both lengths come before the name. A first byte below 0x80 is the length itself; otherwise four
// bytes hold it, high byte first, without the top bit: 0x80 0 1 0x2c is 300, and the pair takes 1
// + 4 + 1 + 300 = 306 bytes. The bound is checked on the lengths alone, before the data has
// arrived, so a huge length is refused instead of waited for. It applies to the sum: 127 + 127 =
// 254 is over 200, though each length is under it.
TEST(PairParser, ReadsBothLengthFormsAndRefusesLengthsAboveTheBound) {
    const std::string longValue(300, 'v');
    const std::vector<PairCase> cases = {
        {"short lengths", std::string("\4\3NAMEval", 9), 1000, fastcgi::Pair::Pair, "NAME", "val",
         9},
        {"empty value", std::string("\4\0NAME", 6), 1000, fastcgi::Pair::Pair, "NAME", "", 6},
        {"four-byte value length", std::string("\1\x80\0\1\x2c", 5) + "N" + longValue, 1000,
         fastcgi::Pair::Pair, "N", longValue, 306},
        {"four-byte length for a short name", std::string("\x80\0\0\1\1NV", 7), 1000,
         fastcgi::Pair::Pair, "N", "V", 7},
        {"nothing", "", 1000, fastcgi::Pair::NeedMore, "", "", 0},
        {"a four-byte length cut", std::string("\x80\0", 2), 1000, fastcgi::Pair::NeedMore, "", "",
         0},
        {"no value length yet", std::string("\4", 1), 1000, fastcgi::Pair::NeedMore, "", "", 0},
        {"value cut", std::string("\4\3NAMEva", 8), 1000, fastcgi::Pair::NeedMore, "", "", 0},
        {"a name of 2 GiB - 1", std::string("\xff\xff\xff\xff\0", 5), 1 << 20,
         fastcgi::Pair::Malformed, "", "", 0},
        {"a value above the bound", std::string("\1\x80\0\x10\0N", 6), 1000,
         fastcgi::Pair::Malformed, "", "", 0},
        {"name and value above the bound together", std::string("\x7f\x7f", 2), 200,
         fastcgi::Pair::Malformed, "", "", 0},
    };
    for (const PairCase &c : cases) {
        SCOPED_TRACE(c.name);
        fastcgi::PairView pair;
        const auto *data = reinterpret_cast<const unsigned char *>(c.bytes.data());
        ASSERT_EQ(static_cast<int>(fastcgi::ParsePair(data, c.bytes.size(), c.most, pair)),
                  static_cast<int>(c.expected));
        if (c.expected != fastcgi::Pair::Pair)
            continue;
        // nameAt and valueAt are offsets from the pointer given to ParsePair, which here is the
        // start of c.bytes.
        EXPECT_EQ(c.bytes.substr(pair.nameAt, pair.nameLength), c.pairName);
        EXPECT_EQ(c.bytes.substr(pair.valueAt, pair.valueLength), c.value);
        EXPECT_EQ(pair.used, c.used);
    }
}

// What the responder writes, read back by the parser.
TEST(RecordWriter, WritesRecordsThatReadBack) {
    std::string out;
    // Every byte of the id and the status differs, so a swapped order cannot go unnoticed in the
    // comparison below.
    fastcgi::AppendEndRequest(out, 0x1234, 0x01020304, fastcgi::UNKNOWN_ROLE);
    fastcgi::AppendUnknownType(out, 0x42);
    std::string pairs;
    fastcgi::AppendPair(pairs, "FCGI_MPXS_CONNS", "0");
    // 200 is above 127 and needs the four-byte length form; 70000 is above 65535 and forces the
    // stream to be split.
    fastcgi::AppendPair(pairs, std::string(200, 'n'), std::string(70000, 'v'));
    std::string stream;
    fastcgi::AppendStream(stream, fastcgi::STDOUT, 1, pairs.data(), pairs.size());
    // Each of the two records is an 8-byte header and 8 bytes of content, so the second starts at
    // 16. The comparison also pins the zero padding and the reserved bytes.
    EXPECT_EQ(out.substr(0, 16), std::string("\1\3\x12\x34\0\x08\0\0\1\2\3\4\3\0\0\0", 16));
    EXPECT_EQ(out.substr(16), std::string("\1\x0b\0\0\0\x08\0\0\x42\0\0\0\0\0\0\0", 16));
    // Split at the most a record holds.
    std::string content;
    size_t records = 0;
    for (size_t at = 0; at < stream.size(); ++records) {
        const auto *data = reinterpret_cast<const unsigned char *>(stream.data()) + at;
        // The parser takes the bytes a web server sends; STDOUT is the
        // responder's, so its header is read by hand.
        ASSERT_EQ(data[0], 1);
        ASSERT_EQ(data[1], fastcgi::STDOUT);
        const size_t length = (static_cast<size_t>(data[4]) << 8) | data[5];
        content.append(stream, at + 8, length);
        // Steps over header and content only, so the writer must add no padding, or the next
        // header would be looked for in the wrong place.
        at += 8 + length;
    }
    // The pairs come to 18 + 70208 = 70226 bytes, which needs two records. A count of exactly two
    // also shows that AppendStream adds no empty record to end the stream; that is left to its
    // caller.
    EXPECT_EQ(records, 2u);
    EXPECT_EQ(content, pairs);
    fastcgi::PairView pair;
    const auto *data = reinterpret_cast<const unsigned char *>(pairs.data());
    ASSERT_EQ(static_cast<int>(fastcgi::ParsePair(data, pairs.size(), 1 << 20, pair)),
              static_cast<int>(fastcgi::Pair::Pair));
    EXPECT_EQ(pairs.substr(pair.nameAt, pair.nameLength), "FCGI_MPXS_CONNS");
    // Parsing goes on where the first pair ended. Reusing `pair` works because pair.used is read
    // for the arguments before the call overwrites it; the new offsets then count from the moved
    // pointer, not from the start of `pairs`.
    ASSERT_EQ(static_cast<int>(
                  fastcgi::ParsePair(data + pair.used, pairs.size() - pair.used, 1 << 20, pair)),
              static_cast<int>(fastcgi::Pair::Pair));
    EXPECT_EQ(pair.nameLength, 200u);
    EXPECT_EQ(pair.valueLength, 70000u);
}

// ---------------------------------------------------------------------------
// FCGI_WEB_SERVER_ADDRS against IPv4, IPv6 and IPv4-mapped peers.

sockaddr_storage Ipv4(const char *text) {
    // sockaddr_storage is big enough and aligned for every address family, so one type can carry
    // all the peers of the table. `text` has to be a dotted address, as the result of inet_pton is
    // not looked at.
    sockaddr_storage s = {};
    auto *in = reinterpret_cast<sockaddr_in *>(&s);
    in->sin_family = AF_INET;
    inet_pton(AF_INET, text, &in->sin_addr);
    return s;
}

sockaddr_storage Ipv6(const char *text) {
    sockaddr_storage s = {};
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(&s);
    in6->sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &in6->sin6_addr);
    return s;
}

// Has a family and no path, like the peer of an unnamed client socket; the table gives it the
// length of the family field alone.
sockaddr_storage Unix() {
    sockaddr_storage s = {};
    s.ss_family = AF_UNIX;
    return s;
}

// Stands for a family that the list has no way to name.
sockaddr_storage Other() {
    sockaddr_storage s = {};
    s.ss_family = AF_PACKET;
    return s;
}

TEST(WebServerAddresses, ListChecksEveryFamilyAndRefusesWhatItCannotCheck) {
    struct Case {
        const char *name;
        sockaddr_storage peer;
        // Kept apart from the address so that a case can claim less than its family needs: ::1
        // with the IPv4 size is refused although it is listed.
        socklen_t length;
        const char *list;
        bool allowed;
    };
    const socklen_t V4 = sizeof(sockaddr_in), V6 = sizeof(sockaddr_in6);
    const std::vector<Case> cases = {
        {"no list, IPv4", Ipv4("10.1.1.1"), V4, nullptr, true},
        {"empty list, IPv6", Ipv6("::1"), V6, "", true},
        {"IPv4 listed", Ipv4("127.0.0.1"), V4, "10.9.9.9,127.0.0.1", true},
        {"IPv4 listed with spaces", Ipv4("127.0.0.1"), V4, "10.9.9.9 , 127.0.0.1 ", true},
        {"IPv4 not listed", Ipv4("127.0.0.1"), V4, "10.9.9.9", false},
        {"IPv4 prefix of a listed one", Ipv4("127.0.0.1"), V4, "127.0.0.10", false},
        {"IPv6 not listed", Ipv6("::1"), V6, "10.9.9.9", false},
        {"IPv6 listed", Ipv6("::1"), V6, "10.9.9.9,::1", true},
        {"IPv6 listed in another spelling", Ipv6("fe80::1"), V6, "FE80:0:0::0001", true},
        {"IPv4-mapped not listed", Ipv6("::ffff:127.0.0.1"), V6, "10.9.9.9", false},
        {"IPv4-mapped, its IPv4 listed", Ipv6("::ffff:127.0.0.1"), V6, "127.0.0.1", true},
        {"IPv4, listed mapped", Ipv4("127.0.0.1"), V4, "::ffff:127.0.0.1", true},
        {"IPv4-compatible is not mapped", Ipv6("::127.0.0.1"), V6, "127.0.0.1", false},
        {"garbage entries", Ipv4("127.0.0.1"), V4, ",,x,127.0.0.1/8,", false},
        {"unix socket peer", Unix(), sizeof(sa_family_t), "10.9.9.9", true},
        {"another family", Other(), sizeof(sockaddr_storage), "10.9.9.9", false},
        {"address too short for its family", Ipv6("::1"), V4, "::1", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PeerAllowed(reinterpret_cast<const sockaddr *>(&c.peer), c.length, c.list),
                  c.allowed);
    }
    // No address at all: refused under a list, let in without one.
    EXPECT_FALSE(PeerAllowed(nullptr, 0, "127.0.0.1"));
    EXPECT_TRUE(PeerAllowed(nullptr, 0, nullptr));
}

} // namespace
