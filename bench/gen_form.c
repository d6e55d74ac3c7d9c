/*
 * Write a form-urlencoded body of exactly SIZE bytes holding FIELDS fields
 * named f000000, f000001, ...: values of words, '+' for spaces and %XX
 * escapes (punctuation and UTF-8 letters), the last value padded to size.
 *
 *   gen_form SIZE FIELDS > body
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static uint64_t rngState = 0x243F6A8885A308D3ull;

static unsigned Below(unsigned n) {
    rngState ^= rngState >> 12;
    rngState ^= rngState << 25;
    rngState ^= rngState >> 27;
    return (unsigned)((rngState * 0x2545F4914F6CDD1Dull) % n);
}

static const char *const pieces[] = {
    "order", "customer", "Seattle", "shipping", "invoice", "blue", "42",    "2024-05-17",
    "%2C",   "%26",      "%3D",     "%2B",      "%C3%A9",  "%40",  "%2F",   "%0D%0A",
    "Main",  "St.",      "note",    "quantity", "price",   "%24",  "19.99", "%22quoted%22"};

int main(int argc, char **argv) {
    if (argc != 3 || atol(argv[1]) <= 0 || atol(argv[2]) <= 0) {
        fprintf(stderr, "usage: gen_form SIZE FIELDS\n");
        return 2;
    }
    long size = atol(argv[1]), fields = atol(argv[2]);
    long written = 0;
    char value[4096];
    for (long i = 0; i < fields; ++i) {
        char name[32];
        int n = snprintf(name, sizeof name, "%sf%06ld=", i ? "&" : "", i);
        /* Spread the bytes evenly: field i ends at size * (i + 1) / fields. */
        long want = (long)((long double)size * (i + 1) / fields) - written - n;
        if (want < 1 || want >= (long)sizeof value) {
            fprintf(stderr, "gen_form: %ld fields do not fit %ld bytes\n", fields, size);
            return 1;
        }
        long len = 0;
        while (len < want) {
            const char *piece = pieces[Below(sizeof pieces / sizeof pieces[0])];
            long pl = (long)strlen(piece);
            if (len && len < want)
                value[len++] = '+';
            if (len + pl > want) {
                /* Fill the rest with plain letters so no escape is cut. */
                while (len < want)
                    value[len++] = (char)('a' + Below(26));
                break;
            }
            memcpy(value + len, piece, (size_t)pl);
            len += pl;
        }
        fputs(name, stdout);
        fwrite(value, 1, (size_t)want, stdout);
        written += n + want;
    }
    return ferror(stdout) ? 1 : 0;
}
