// Sends one message with no settings of its own and exits with the mail
// sender's outcome code, so that a test can place this program and
// transport modules where it likes and tell which module was found.

#include "cgi/mail.h"

int main() {
    return CgiSendMail("reader@example.org", "Subject", "Text\n");
}
