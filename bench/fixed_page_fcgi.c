/*
 * The ceiling of any FastCGI responder on this server: a persistent process
 * that answers every request with the same page, read once at start from the
 * file that FIXED_PAGE names (the CGI response, header included, so that the
 * page has exactly the size of the listing it stands beside). Started by the
 * process manager with the listening socket on standard input; the protocol
 * is libfcgi's (FCGX API). Nothing is read from the request.
 */
#include <fcgiapp.h>
#include <stdio.h>
#include <stdlib.h>

static char *ReadPage(const char *path, long *size) {
    FILE *file = fopen(path, "rb");
    if (!file)
        return NULL;
    char *page = NULL;
    if (fseek(file, 0, SEEK_END) == 0 && (*size = ftell(file)) > 0 &&
        fseek(file, 0, SEEK_SET) == 0 && (page = malloc((size_t)*size)) != NULL &&
        fread(page, 1, (size_t)*size, file) != (size_t)*size) {
        free(page);
        page = NULL;
    }
    fclose(file);
    return page;
}

int main(void) {
    const char *path = getenv("FIXED_PAGE");
    long size = 0;
    char *page = path ? ReadPage(path, &size) : NULL;
    if (!page) {
        fprintf(stderr, "fixed_page_fcgi: cannot read the page named by FIXED_PAGE\n");
        return 1;
    }
    if (FCGX_Init() != 0 || FCGX_IsCGI()) {
        fprintf(stderr, "fixed_page_fcgi: standard input is not a FastCGI listening socket\n");
        return 1;
    }
    FCGX_Request request;
    if (FCGX_InitRequest(&request, 0, 0) != 0)
        return 1;
    while (FCGX_Accept_r(&request) >= 0) {
        FCGX_PutStr(page, (int)size, request.out);
        FCGX_Finish_r(&request);
    }
    free(page);
    return 0;
}
