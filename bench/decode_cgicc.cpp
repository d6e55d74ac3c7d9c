// Request decoding through cgicc, the peer: the same body read from standard
// input, decoded into its form entries, one field looked up by name, its
// length and value printed.
//
//   decode_cgicc NAME < body
#include <cgicc/Cgicc.h>

#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: decode_cgicc NAME < body\n");
        return 2;
    }
    cgicc::Cgicc cgi;
    cgicc::const_form_iterator field = cgi.getElement(argv[1]);
    if (field == cgi.getElements().end()) {
        std::fprintf(stderr, "decode_cgicc: no field %s\n", argv[1]);
        return 1;
    }
    const std::string &value = field->getValue();
    std::printf("%zu %s\n", value.size(), value.c_str());
    return 0;
}
