// Form controls: the form tags, buttons, inputs, text areas and selection
// lists. Labels are escaped; names, values, actions and captions are written
// as quoted attribute values through HtmlWriteAttrEscaped, and what a
// control sends back (an input's value, an option's text) keeps its line
// breaks, so that a browser submits every value as it was given.

#include "cgi/html.h"
#include "cgi_internal.h"

#include <cstdio>

namespace {

void OpenParagraph(FILE *out, int paragraph) {
    if (paragraph)
        std::fputs("<P>", out);
}

// The end of a control's frame: the closing paragraph tag and the line feed.
void CloseFrame(FILE *out, int paragraph) {
    if (paragraph)
        std::fputs("</P>", out);
    std::fputs("\n", out);
}

// `prefix` ends with an opening quote; the value goes inside it and cannot
// close it early.
void WriteAttr(FILE *out, const char *prefix, const char *value) {
    std::fputs(prefix, out);
    HtmlWriteAttrEscaped(value);
    std::fputs("\"", out);
}

void WriteButton(const char *name, const char *type, const char *caption, int paragraph) {
    FILE *out = HtmlPageStream();
    OpenParagraph(out, paragraph);
    WriteAttr(out, "<INPUT NAME=\"", name);
    std::fprintf(out, " TYPE=\"%s\"", type);
    WriteAttr(out, " VALUE=\"", caption);
    std::fputs(">", out);
    CloseFrame(out, paragraph);
}

} // namespace

void HtmlBeginForm(const char *action, int post) {
    FILE *out = HtmlPageStream();
    WriteAttr(out, "<FORM ACTION=\"", action);
    std::fprintf(out, " METHOD=%s>\n", post ? "POST" : "GET");
}

void HtmlEndForm(void) {
    std::fputs("</FORM>", HtmlPageStream());
}

int HtmlCheckbox(const char *name, int isChecked, const char *label, int paragraph) {
    HtmlEscapedCopy shown(label);
    if (!shown.ok())
        return 1;
    FILE *out = HtmlPageStream();
    OpenParagraph(out, paragraph);
    WriteAttr(out, "<INPUT TYPE=\"checkbox\" NAME=\"", name);
    std::fprintf(out, " VALUE=\"checkbox\"%s>%s", isChecked ? " CHECKED=\"true\"" : "",
                 shown.text());
    CloseFrame(out, paragraph);
    return 0;
}

int HtmlRadio(const char *name, const char *value, int isChecked, const char *label,
              int paragraph) {
    HtmlEscapedCopy shown(label);
    if (!shown.ok())
        return 1;
    FILE *out = HtmlPageStream();
    OpenParagraph(out, paragraph);
    WriteAttr(out, "<INPUT TYPE=\"radio\" NAME=\"", name);
    WriteAttr(out, " VALUE=\"", value);
    std::fprintf(out, "%s>%s", isChecked ? " CHECKED=\"true\"" : "", shown.text());
    CloseFrame(out, paragraph);
    return 0;
}

int HtmlRadioGroup(const char *name, int numbered, int checkedPosition, const char *const *labels,
                   int paragraph) {
    // Values count from 0, positions from 1: button i has the value "i" and
    // the position i + 1.
    int counter = 0;
    for (const char *const *label = labels; label && *label; ++label) {
        char number[16];
        std::snprintf(number, sizeof number, "%d", counter);
        ++counter;
        int result = HtmlRadio(name, numbered ? number : *label, counter == checkedPosition, *label,
                               paragraph);
        if (result != 0)
            return result;
    }
    return 0;
}

int HtmlTextArea(const char *name, const char *text, int rows, int cols, int paragraph) {
    // The text is what the visitor typed and sends back: its line breaks
    // stay line breaks.
    HtmlEscapedCopy shown(text, true);
    if (!shown.ok())
        return 1;
    FILE *out = HtmlPageStream();
    OpenParagraph(out, paragraph);
    WriteAttr(out, "<TEXTAREA NAME=\"", name);
    // A browser drops one line break right behind the opening tag: a text
    // that starts with one gets one more, so that its own stays.
    const char first = text ? text[0] : '\0';
    std::fprintf(out, " ROWS=\"%d\" COLS=\"%d\">%s%s</TEXTAREA>", rows, cols,
                 first == '\n' || first == '\r' ? "\n" : "", shown.text());
    CloseFrame(out, paragraph);
    return 0;
}

int HtmlInput(const char *name, const char *value, int size, int paragraph, int password) {
    HtmlEscapedCopy shown(value, true);
    if (!shown.ok())
        return 1;
    FILE *out = HtmlPageStream();
    OpenParagraph(out, paragraph);
    WriteAttr(out, "<INPUT NAME=\"", name);
    std::fprintf(out, " TYPE=\"%s\"", password ? "password" : "text");
    if (value)
        std::fprintf(out, " VALUE=\"%s\"", shown.text());
    std::fprintf(out, " SIZE=\"%d\">", size);
    CloseFrame(out, paragraph);
    return 0;
}

int HtmlTextInput(const char *name, const char *value, int size, int paragraph) {
    return HtmlInput(name, value, size, paragraph, 0);
}

int HtmlPasswordInput(const char *name, const char *value, int size, int paragraph) {
    return HtmlInput(name, value, size, paragraph, 1);
}

void HtmlHidden(const char *name, const char *value) {
    FILE *out = HtmlPageStream();
    WriteAttr(out, "<INPUT TYPE=\"hidden\" NAME=\"", name);
    WriteAttr(out, " VALUE=\"", value ? value : "");
    std::fputs(">", out);
}

int HtmlSelect(const char *name, const unsigned char *selected, const char *const *options,
               int size, int paragraph) {
    FILE *out = HtmlPageStream();
    OpenParagraph(out, paragraph);
    if (size != 0)
        std::fprintf(out, "<SELECT SIZE=\"%d\"", size);
    else
        std::fputs("<SELECT", out);
    WriteAttr(out, " NAME=\"", name);
    std::fputs(">\n", out);
    // Byte i of `selected` belongs to option i; it is read only for options
    // that exist, and no bytes at all select none.
    for (size_t i = 0; options && options[i]; ++i) {
        HtmlEscapedCopy shown(options[i], true);
        if (!shown.ok())
            return 1; // what is written stays; the list stays unclosed
        std::fprintf(out, "<OPTION%s>%s\n", selected && selected[i] ? " SELECTED" : "",
                     shown.text());
    }
    std::fputs("</SELECT>", out);
    CloseFrame(out, paragraph);
    return 0;
}

void HtmlSubmit(const char *name, const char *caption, int paragraph) {
    WriteButton(name, "submit", caption ? caption : "Submit", paragraph);
}

void HtmlReset(const char *name, const char *caption, int paragraph) {
    WriteButton(name, "reset", caption ? caption : "Reset", paragraph);
}
