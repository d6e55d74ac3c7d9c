// A contact form for the sales office. A GET shows the form; a POST checks
// the required fields, sends the message to the address in the setting
// ORVAK_CONTACT_TO and shows the mail sender's outcome as a sentence. The
// same program runs as a CGI program and, started by a FastCGI process
// manager, persistently: request variables are read with CgiGetEnv, and
// the page is a function that CgiServe runs once per request. The library
// writes the page frame in the style that ORVAK_PAGE_STYLE chooses; the
// controls read the same in both.
//
// The visitor's subject and e-mail address go into the mail's subject line;
// the mail sender refuses either when it holds a line break or another
// control character, so nothing of a header-injection attempt is sent.

#include "cgi/fastcgi.h"
#include "cgi/html.h"
#include "cgi/input.h"
#include "cgi/mail.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

const char TITLE[] = "Contact the sales office";
const char FOOTER[] = "Orvak sales office: we answer every message within two working days.";
// Where the message goes; a server setting, never a request field.
const char RECIPIENT_SETTING[] = "ORVAK_CONTACT_TO";

const char *const TOPICS[] = {"Quotation", "Order", "Delivery", "Other", nullptr};

const RequiredField REQUIRED[] = {
    {"Name", "Your name"},      {"Email", "Your e-mail address"},
    {"Subject", "The subject"}, {"Message", "The message"},
    {nullptr, nullptr},
};

// A form control that could not be written (no memory to escape its text)
// must not leave a page that looks complete.
void Written(int result) {
    if (result != 0)
        HtmlErrorPage("Error", "Out of memory writing the page");
}

// This program's URL, for the form's action and the link back to the form.
// It comes from the server, so the pages write it escaped whole (through
// HtmlPrintfEscaped); HtmlLink would escape its quotes only.
const char *OwnUrl() {
    const char *script = CgiGetEnv("SCRIPT_NAME");
    return script ? script : "";
}

// Each control stands in a paragraph of its own under its caption, which
// is the control's label.
void Caption(const char *text) {
    HtmlPrintf("<P><LABEL>%s<BR>\n", text);
}

void EndField() {
    HtmlPrintf("</LABEL></P>\n");
}

void ShowForm() {
    HtmlBeginPage(nullptr, "%s", TITLE);
    HtmlPrintf("<H1>%s</H1>\n", TITLE);
    HtmlPrintf("<P>Fields marked * are required.</P>\n");
    HtmlPrintfEscaped("<FORM ACTION=\"%s\" METHOD=POST>\n", OwnUrl());
    HtmlHidden("Form", "contact");
    HtmlHidden("Office", "sales");
    HtmlPrintf("\n");
    Caption("Your name *");
    Written(HtmlTextInput("Name", nullptr, 40, 0));
    EndField();
    Caption("Your e-mail address *");
    Written(HtmlTextInput("Email", nullptr, 40, 0));
    EndField();
    Caption("Phone");
    Written(HtmlTextInput("Phone", nullptr, 20, 0));
    EndField();
    Caption("Topic");
    const unsigned char selected[] = {1, 0, 0, 0};
    Written(HtmlSelect("Topic", selected, TOPICS, 0, 0));
    EndField();
    Caption("Subject *");
    Written(HtmlTextInput("Subject", nullptr, 60, 0));
    EndField();
    Caption("Message *");
    Written(HtmlTextArea("Message", nullptr, 8, 60, 0));
    EndField();
    HtmlPrintf("<P><LABEL CLASS=\"check\">");
    Written(HtmlCheckbox("CallBack", 0, "Please call me back", 0));
    HtmlPrintf("</LABEL></P>\n");
    HtmlPrintf("<P>");
    HtmlSubmit("Send", "Send", 0);
    HtmlReset("Clear", "Clear", 0);
    HtmlPrintf("</P>\n");
    HtmlEndForm();
    HtmlPrintf("\n");
    HtmlEndPage();
}

// The sentence the page shows for an outcome code of CgiSendMail.
const char *OutcomeSentence(int outcome) {
    switch (outcome) {
    case CGI_MAIL_SENT:
        return "Your message was handed to the mail server; the sales office will answer soon.";
    case CGI_MAIL_NO_TRANSPORT:
        return "Your message was not sent: the mail transport is not installed.";
    case CGI_MAIL_LOGON_FAILED:
        return "Your message was not sent: the mail server could not be reached or refused "
               "the log on.";
    case CGI_MAIL_SEND_FAILED:
        return "Your message was not sent: the mail server did not accept it.";
    case CGI_MAIL_REFUSED:
        return "Your message was refused: the e-mail address or the subject holds a line break "
               "or another control character, or the address is too long or is not one address.";
    case CGI_MAIL_INVALID_TEXT:
        return "Your message was refused: it holds characters that are not valid in the page's "
               "character set.";
    default:
        return "Your message was not sent.";
    }
}

// A field read the way CgiCheckRequired checked it (the environment counts),
// so that a checked field is never empty here.
const char *Field(const char *name) {
    const char *value = CgiGetField(name);
    return value ? value : "";
}

void Send() {
    CgiCheckRequired(REQUIRED);
    const char *recipient = CgiRequireEnv(RECIPIENT_SETTING);

    // The topic comes back as the text of the chosen option.
    const char *topic = CgiGetFieldN("Topic", 0);
    if (!topic || !*topic)
        topic = "Other";
    bool known = false;
    for (const char *const *t = TOPICS; *t; ++t)
        known = known || std::strcmp(topic, *t) == 0;
    if (!known)
        HtmlErrorPage("Error", "Unknown topic");

    const std::string subject =
        std::string("Contact form: ") + Field("Subject") + " (" + Field("Email") + ")";
    const std::string text = std::string("Name: ") + Field("Name") + "\nE-mail: " + Field("Email") +
                             "\nPhone: " + Field("Phone") + "\nTopic: " + topic +
                             "\nPlease call back: " + (*Field("CallBack") ? "yes" : "no") +
                             "\nOffice: " + Field("Office") + "\n\n" + Field("Message") + "\n";

    // The browser sent the form in the charset the page named: the mail is
    // labelled with it, and bytes not valid in it are refused.
    const char *charset = HtmlCharset();
    const int outcome =
        CgiSendMailCharset(recipient, subject.c_str(), text.c_str(), *charset ? charset : nullptr);

    HtmlBeginPage(nullptr, "%s", TITLE);
    HtmlPrintf("<H1>%s</H1>\n", TITLE);
    HtmlPrintf("<P ID=\"outcome\">Outcome %d: %s</P>\n", outcome, OutcomeSentence(outcome));
    HtmlPrintf("<P>");
    HtmlPrintfEscaped("<A HREF=\"%s\">Back to the form</A>", OwnUrl());
    HtmlPrintf("</P>\n");
    HtmlEndPage();
}

// One request. Everything the library keeps (the footer, the fields) is
// the request's, so it is set here, not once in main.
void AnswerRequest() {
    HtmlSetFooter(FOOTER);
    CgiReadInput();
    const char *method = CgiGetEnv("REQUEST_METHOD");
    if (method && strcasecmp(method, "POST") == 0)
        Send();
    else
        ShowForm();
}

} // namespace

int main(int argc, char **argv) {
    return CgiServe(argc, argv, AnswerRequest);
}
