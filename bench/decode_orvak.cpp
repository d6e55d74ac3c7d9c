// Request decoding through the project's CGI library: read the request
// (POST body of CONTENT_LENGTH bytes on standard input), decode it into the
// field block, look one field up by name and print its length and value.
//
//   decode_orvak NAME < body
#include "cgi/input.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: decode_orvak NAME < body\n");
        return 2;
    }
    CgiReadInput();
    const char *value = CgiGetField(argv[1]);
    if (!value) {
        std::fprintf(stderr, "decode_orvak: no field %s\n", argv[1]);
        return 1;
    }
    std::printf("%zu %s\n", std::strlen(value), value);
    return 0;
}
