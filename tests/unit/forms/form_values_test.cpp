// Values that come back as they were given: each form control written with a
// table of values (references, quotes, markup, line breaks, UTF-8, empty)
// and read back as a browser would submit it, by an HTML parser
// (submitted_values.py) and once by Chromium (submitted_values.cjs).

#include "cgi/html.h"
#include "process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::vector<std::string> VALUES = {
    "AT&amp;T",
    "&quot;",
    "&#10;",
    "a&b",
    "&",
    "&lt;&gt;",
    "<b>bold</b>",
    "\"quoted\" and 'single'",
    "line1\nline2",
    "crlf\r\nbreak",
    "lone\rcr",
    "\nleading break",
    "trailing break\n",
    "Chlo\xC3\xA9 \xE2\x80\xA6 caf\xC3\xA9",
    "\xE6\x97\xA5\xE6\x9C\xAC",
    "  spaced  out  ",
    "100%+x",
    "",
};

// The document's reading of a text: every line break one LF.
std::string AsRead(const std::string &text) {
    std::string read;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            read += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            read += text[i];
        }
    }
    return read;
}

std::string WithoutLineBreaks(const std::string &text) {
    std::string kept;
    for (char c : AsRead(text)) {
        if (c != '\n')
            kept += c;
    }
    return kept;
}

// An option's text as it is sent: white space stripped and collapsed.
std::string Collapsed(const std::string &text) {
    std::string out;
    bool blank = false;
    for (char c : AsRead(text)) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\f') {
            blank = !out.empty();
            continue;
        }
        if (blank)
            out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

// Percent-encoded as the reading scripts print it: UTF-8 bytes, letters,
// digits and "_.-~" as they are, line breaks as CR LF.
std::string Encoded(const std::string &text) {
    std::string out;
    for (char c : AsRead(text)) {
        auto byte = static_cast<unsigned char>(c);
        if (byte == '\n') {
            out += "%0D%0A";
        } else if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                   (byte >= '0' && byte <= '9') || byte == '_' || byte == '.' || byte == '-' ||
                   byte == '~') {
            out += c;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", byte);
            out += hex;
        }
    }
    return out;
}

struct Control {
    const char *kind;
    // Writes the control named `name` holding `value` inside a form.
    std::function<void(const char *name, const char *value)> write;
    // What the form sends, as "name=value" pairs already encoded.
    std::function<std::string(const std::string &name, const std::string &value)> sent;
};

std::string Pair(const std::string &name, const std::string &value) {
    return Encoded(name) + "=" + Encoded(value);
}

const std::vector<Control> CONTROLS = {
    {"hidden", [](const char *n, const char *v) { HtmlHidden(n, v); },
     [](const std::string &n, const std::string &v) { return Pair(n, v); }},
    {"text input", [](const char *n, const char *v) { HtmlTextInput(n, v, 20, 0); },
     [](const std::string &n, const std::string &v) { return Pair(n, WithoutLineBreaks(v)); }},
    {"password input", [](const char *n, const char *v) { HtmlPasswordInput(n, v, 20, 1); },
     [](const std::string &n, const std::string &v) { return Pair(n, WithoutLineBreaks(v)); }},
    {"text area", [](const char *n, const char *v) { HtmlTextArea(n, v, 2, 20, 0); },
     [](const std::string &n, const std::string &v) { return Pair(n, v); }},
    {"checked radio button", [](const char *n, const char *v) { HtmlRadio(n, v, 1, v, 0); },
     [](const std::string &n, const std::string &v) { return Pair(n, v); }},
    {"radio group of labels",
     [](const char *n, const char *v) {
         const char *const labels[] = {v, "other", nullptr};
         HtmlRadioGroup(n, 0, 1, labels, 1);
     },
     [](const std::string &n, const std::string &v) { return Pair(n, v); }},
    {"checked checkbox", [](const char *n, const char *v) { HtmlCheckbox(n, 1, v, 0); },
     [](const std::string &n, const std::string &) { return Pair(n, "checkbox"); }},
    {"selection list",
     [](const char *n, const char *v) {
         const char *const options[] = {"first", v, nullptr};
         const unsigned char selected[] = {0, 1};
         HtmlSelect(n, selected, options, 0, 0);
     },
     [](const std::string &n, const std::string &v) { return Pair(n, Collapsed(v)); }},
    {"submit and reset buttons",
     [](const char *n, const char *v) {
         HtmlSubmit(n, v, 0);
         HtmlReset("r", v, 0);
     },
     [](const std::string &n, const std::string &v) {
         return Pair(n, v) + "&reset=" + Encoded(v);
     }},
};

// The page: one form per control and value, the form's action and the
// control's name both the value too (a name that is empty is sent by no
// browser, so the empty value has a name of its own). Returns the lines
// the reading scripts should print, one per form.
std::vector<std::string> WritePage(const std::string &path, std::vector<std::string> &names) {
    HtmlSetOutputFile(path.c_str());
    HtmlPrintf("<HTML><HEAD><META CHARSET=\"utf-8\"></HEAD><BODY>\n");
    std::vector<std::string> expected;
    for (const Control &control : CONTROLS) {
        for (const std::string &value : VALUES) {
            const std::string name = value.empty() ? "empty" : value;
            HtmlBeginForm(value.c_str(), 1);
            control.write(name.c_str(), value.c_str());
            HtmlEndForm();
            HtmlPrintf("\n");
            expected.push_back(Encoded(value) + " " + control.sent(name, value));
            names.push_back(std::string(control.kind) + " holding \"" + value + "\"");
        }
    }
    HtmlPrintf("</BODY></HTML>\n");
    HtmlSetOutputFile(nullptr);
    return expected;
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void ExpectSubmitted(const std::vector<std::string> &got, const std::vector<std::string> &expected,
                     const std::vector<std::string> &names) {
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(got[i], expected[i]);
    }
}

class FormValues : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = MakeTempDir();
        page = dir + "/forms.html";
        expected = WritePage(page, names);
    }
    void TearDown() override { RemoveTree(dir); }
    std::string dir, page;
    std::vector<std::string> expected, names;
};

TEST_F(FormValues, AnHtmlParserReadsBackEveryValueAsGiven) {
    if (std::string(PYTHON3).empty())
        GTEST_SKIP() << "Skipping: python3 is not installed";
    ProcessResult r = RunProcess({PYTHON3, FORMS_SOURCE_DIR "/submitted_values.py", page}, {}, "");
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    ExpectSubmitted(Lines(r.out), expected, names);
}

TEST_F(FormValues, ChromiumSubmitsEveryValueAsGiven) {
    const std::string modules = NODE_MODULES;
    if (std::string(CHROMIUM).empty() || std::string(NODE).empty() ||
        access((modules + "/puppeteer-core/package.json").c_str(), R_OK) != 0)
        GTEST_SKIP() << "Skipping: chromium, node or puppeteer-core (scripts/setup --test) is "
                        "not installed";
    ProcessResult r =
        RunProcess({NODE, FORMS_SOURCE_DIR "/submitted_values.cjs", page, dir + "/profile"},
                   {{"CHROMIUM", CHROMIUM},
                    {"NODE_PATH", modules},
                    {"HOME", dir},
                    {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"}},
                   "");
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    ExpectSubmitted(Lines(r.out), expected, names);
}

} // namespace
