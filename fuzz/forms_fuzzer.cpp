// Fuzz target: the form controls and the radio group with outside texts as
// names, values, labels, captions, the form's action and list entries.
//
// Each input is rendered twice into a scratch file: once with its texts and
// once with every text replaced by "x". Both renderings must have the same
// tags with the same attributes in the same order (a line-break tag from an
// escaped line break aside) and the same number of double quotes: a text
// that could close an attribute or open a tag would change them. With memory
// running out at a chosen escaped copy, both renderings must give the same
// results, and a single control that reports 1 must have written nothing.
//
// Input: byte 0 flags (bit 0 checked, 1 paragraph, 2 post, 3 numbered,
// 4 password; bits 5-7 n > 0 make the escaped copy n - 1 fail), byte 1 the
// checked position, byte 2 the size, bytes 3 and 4 rows and columns, byte 5
// the selected options; then NUL-separated texts: name, value, label, text,
// caption, action, and up to eight list entries. A text "\x01" or a missing
// one is absent where the control allows that, else empty.

#include "cgi/html.h"
#include "cgi_internal.h"
#include "expected_escape.h"
#include "scratch.h"
#include "visible_bytes.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Texts {
    const char *name, *value, *label, *text, *caption, *action;
    std::vector<const char *> list; // null-terminated
};

struct Settings {
    int checked, paragraph, post, numbered, password;
    int checkedPosition, size, rows, cols;
    unsigned char selected[8];
};

struct Rendering {
    std::string out;
    std::vector<int> results;          // of the controls that report one, in call order
    std::vector<std::string> segments; // what each call wrote
};

int copies = 0;  // escaped copies asked for so far
int failAt = -1; // the copy that finds no memory, or -1

void *CountingMalloc(size_t size) {
    return copies++ == failAt ? nullptr : std::malloc(size);
}

Rendering Render(const Texts &t, const Settings &s, const std::string &path) {
    Rendering r;
    HtmlSetOutputFile(path.c_str());
    FILE *out = HtmlPageStream();
    long mark = std::ftell(out);
    auto step = [&](int result) {
        long now = std::ftell(out);
        std::fflush(out);
        r.results.push_back(result);
        r.segments.push_back(std::to_string(mark) + ":" + std::to_string(now));
        mark = now;
    };
    copies = 0;
    HtmlEscapeMalloc = CountingMalloc;
    HtmlBeginForm(t.action, s.post);
    step(0);
    step(HtmlCheckbox(t.name, s.checked, t.label, s.paragraph));
    step(HtmlRadio(t.name, t.value ? t.value : "", s.checked, t.label, s.paragraph));
    step(HtmlRadioGroup(t.name, s.numbered, s.checkedPosition, t.list.data(), s.paragraph));
    step(HtmlTextArea(t.name, t.text, s.rows, s.cols, s.paragraph));
    step(HtmlInput(t.name, t.value, s.size, s.paragraph, s.password));
    step(HtmlTextInput(t.name, t.value, s.size, s.paragraph));
    step(HtmlPasswordInput(t.name, t.value, s.size, s.paragraph));
    HtmlHidden(t.name, t.value);
    step(0);
    step(HtmlSelect(t.name, s.selected, t.list.data(), s.size, s.paragraph));
    HtmlSubmit(t.name, t.caption, s.paragraph);
    step(0);
    HtmlReset(t.name, t.caption, s.paragraph);
    step(0);
    HtmlEndForm();
    step(0);
    HtmlEscapeMalloc = std::malloc;
    HtmlSetOutputFile(nullptr); // closes the file
    r.out = ReadWholeFile(path);
    return r;
}

// The tags of `html` with their attribute names, one line each; line-break
// tags left out. An attribute value that never closes ends the list.
std::vector<std::string> Skeleton(const std::string &html) {
    std::vector<std::string> tags;
    auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
    };
    auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    size_t i = 0, n = html.size();
    while (i < n) {
        if (html[i] != '<' || i + 1 >= n || !(isLetter(html[i + 1]) || html[i + 1] == '/')) {
            ++i;
            continue;
        }
        std::string tag;
        for (++i; i < n && !isSpace(html[i]) && html[i] != '>'; ++i)
            tag += html[i];
        while (i < n && html[i] != '>') {
            if (isSpace(html[i]) || html[i] == '/') {
                ++i;
                continue;
            }
            std::string attr;
            for (; i < n && !isSpace(html[i]) && html[i] != '=' && html[i] != '>'; ++i)
                attr += html[i];
            tag += " " + attr;
            if (i < n && html[i] == '=') {
                ++i;
                if (i < n && (html[i] == '"' || html[i] == '\'')) {
                    size_t close = html.find(html[i], i + 1);
                    if (close == std::string::npos) {
                        tags.push_back(tag + " [unclosed value]");
                        return tags;
                    }
                    i = close + 1;
                } else {
                    while (i < n && !isSpace(html[i]) && html[i] != '>')
                        ++i;
                }
            }
        }
        ++i;
        if (tag != "BR")
            tags.push_back(tag);
    }
    return tags;
}

size_t Quotes(const std::string &s) {
    size_t count = 0;
    for (char c : s)
        count += c == '"';
    return count;
}

[[noreturn]] void Fail(const char *what, const Rendering &got, const Rendering &fixed) {
    std::fprintf(stderr,
                 "\n*** forms fuzzer: %s\n*** markup: \"%s\"\n*** with \"x\" texts: \"%s\"\n", what,
                 VisibleBytes(got.out).c_str(), VisibleBytes(fixed.out).c_str());
    std::abort();
}

// The segment of call `i` is empty.
bool WroteNothing(const Rendering &r, size_t i) {
    const std::string &s = r.segments[i];
    size_t colon = s.find(':');
    return s.substr(0, colon) == s.substr(colon + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    const size_t HEADER = 6;
    if (size < HEADER)
        return 0;
    Settings s;
    s.checked = bytes[0] & 1;
    s.paragraph = bytes[0] & 2;
    s.post = bytes[0] & 4;
    s.numbered = bytes[0] & 8;
    s.password = bytes[0] & 16;
    int failing = bytes[0] >> 5;
    s.checkedPosition = static_cast<int8_t>(bytes[1]);
    s.size = static_cast<int8_t>(bytes[2]);
    s.rows = static_cast<int8_t>(bytes[3]);
    s.cols = static_cast<int8_t>(bytes[4]);
    for (int i = 0; i < 8; ++i)
        s.selected[i] = (bytes[5] >> i) & 1;

    std::vector<std::string> pieces;
    std::string rest(reinterpret_cast<const char *>(bytes) + HEADER, size - HEADER);
    for (size_t at = 0; at <= rest.size() && pieces.size() < 14;) {
        size_t end = rest.find('\0', at);
        if (end == std::string::npos)
            end = rest.size();
        pieces.push_back(rest.substr(at, end - at));
        at = end + 1;
    }
    auto optional = [&](size_t i) -> const char * {
        return i < pieces.size() && pieces[i] != "\x01" ? pieces[i].c_str() : nullptr;
    };
    auto required = [&](size_t i) -> const char * {
        const char *t = optional(i);
        return t ? t : "";
    };
    Texts t{required(0), optional(1), optional(2), optional(3), optional(4), required(5), {}};
    for (size_t i = 6; i < pieces.size(); ++i)
        t.list.push_back(pieces[i].c_str());
    t.list.push_back(nullptr);

    const char *x = "x";
    Texts fixedTexts{x,
                     t.value ? x : nullptr,
                     t.label ? x : nullptr,
                     t.text ? x : nullptr,
                     t.caption ? x : nullptr,
                     x,
                     {}};
    fixedTexts.list.assign(t.list.size() - 1, x);
    fixedTexts.list.push_back(nullptr);

    failAt = failing - 1;
    static const std::string path = ScratchPath("form.html");
    Rendering got = Render(t, s, path);
    Rendering fixed = Render(fixedTexts, s, path);

    if (got.results != fixed.results)
        Fail("results depend on the texts", got, fixed);
    if (Skeleton(got.out) != Skeleton(fixed.out))
        Fail("texts changed the tags or attributes", got, fixed);
    if (Quotes(got.out) != Quotes(fixed.out))
        Fail("texts added double quotes", got, fixed);
    // The single controls (calls 1, 2 and 4 to 7) write nothing when they
    // report that no escaped copy could be had.
    for (size_t i : {1, 2, 4, 5, 6, 7}) {
        if (got.results[i] == 1 && !WroteNothing(got, i))
            Fail("a control that reported 1 wrote markup", got, fixed);
    }
    if (failAt < 0 && got.results != std::vector<int>(got.results.size(), 0))
        Fail("a control reported 1 with memory to spare", got, fixed);
    return 0;
}
