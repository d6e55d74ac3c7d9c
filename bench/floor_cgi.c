/*
 * The floor of any CGI program on this server: start, write a fixed page,
 * end. Nothing is read, nothing is linked beyond the C library.
 */
#include <stdio.h>

static const char page[] = "Content-type: text/html; charset=utf-8\n\n"
                           "<HTML>\n<HEAD><TITLE>Fixed page</TITLE></HEAD>\n<BODY>\n"
                           "A fixed page.<BR></BODY></HTML>";

int main(void) {
    fwrite(page, 1, sizeof page - 1, stdout);
    return 0;
}
