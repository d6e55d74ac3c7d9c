// A small CGI program over field iteration and validation: it reads the
// request the way the service does, runs the checks and lookups named in its
// environment and writes what they answered as a page.
//
//   PROBE_SKIP_INPUT    when set, the request is not read (no field block)
//   PROBE_BLANK_FORMAT  the blank-field format to set
//   PROBE_REQUIRED      required fields, "name:label" separated by '|'
//   PROBE_PRESENT       names for CgiFieldsPresent, separated by ','
//   PROBE_GETN          occurrence lookups, "name#n" separated by ','
//   PROBE_LOOKUP        names for CgiGetField, separated by ','
//   PROBE_ITERATE       when set, iterate over the fields twice
//   PROBE_FOOTER        footer text of the page

#include "cgi/html.h"
#include "cgi/input.h"
#include "visible_bytes.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Env(const char *name) {
    const char *value = std::getenv(name);
    return value ? value : "";
}

std::vector<std::string> Split(const std::string &text, char separator) {
    std::vector<std::string> parts;
    if (text.empty())
        return parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// A result as "[text]" with bytes outside printable ASCII as \xNN, or "(null)".
std::string Shown(const char *text) {
    return text ? "[" + VisibleBytes(text) + "]" : "(null)";
}

void IterateOnce() {
    std::string line = "round:";
    char *entry = CgiFirstField();
    line += " " + Shown(entry);
    if (entry && *entry) {
        while ((entry = CgiNextField()) != nullptr)
            line += " " + Shown(entry);
        line += " " + Shown(entry);
    }
    line += " " + Shown(CgiNextField()); // and again after the end
    HtmlPrintf("%s\n", line.c_str());
}

} // namespace

int main() {
    HtmlSetFooter(Env("PROBE_FOOTER").c_str());
    if (!std::getenv("PROBE_SKIP_INPUT"))
        CgiReadInput();

    // Kept for the whole run: the library keeps the format's pointer.
    static std::string blankFormat = Env("PROBE_BLANK_FORMAT");
    if (std::getenv("PROBE_BLANK_FORMAT"))
        CgiSetBlankMessage(blankFormat.c_str());

    std::vector<std::string> requiredText = Split(Env("PROBE_REQUIRED"), '|');
    std::vector<std::string> names, labels;
    for (const std::string &record : requiredText) {
        size_t colon = record.find(':');
        names.push_back(record.substr(0, colon));
        labels.push_back(colon == std::string::npos ? "" : record.substr(colon + 1));
    }
    std::vector<RequiredField> required;
    for (size_t i = 0; i < names.size(); ++i)
        required.push_back({names[i].c_str(), labels[i].c_str()});
    required.push_back({nullptr, "not read"});
    if (std::getenv("PROBE_REQUIRED"))
        CgiCheckRequired(required.data());

    HtmlBeginPage(nullptr, nullptr);
    if (std::getenv("PROBE_REQUIRED"))
        HtmlPrintf("required=>passed\n");

    if (std::getenv("PROBE_ITERATE")) {
        HtmlPrintf("before: %s\n", Shown(CgiNextField()).c_str());
        IterateOnce();
        IterateOnce();
    }

    for (const std::string &lookup : Split(Env("PROBE_GETN"), ',')) {
        size_t hash = lookup.find('#');
        std::string name = lookup.substr(0, hash);
        int n = std::atoi(lookup.substr(hash + 1).c_str());
        HtmlPrintf("%s#%d=>%s\n", name.c_str(), n, Shown(CgiGetFieldN(name.c_str(), n)).c_str());
    }

    for (const std::string &name : Split(Env("PROBE_LOOKUP"), ','))
        HtmlPrintf("%s=>%s\n", name.c_str(), Shown(CgiGetField(name.c_str())).c_str());

    if (std::getenv("PROBE_PRESENT")) {
        std::vector<std::string> presentText = Split(Env("PROBE_PRESENT"), ',');
        std::vector<const char *> present;
        for (const std::string &name : presentText)
            present.push_back(name.c_str());
        present.push_back(nullptr);
        const char *missing = CgiFieldsPresent(present.data());
        // Which element of the list came back, by pointer.
        int index = -1;
        for (size_t i = 0; missing && present[i]; ++i) {
            if (present[i] == missing)
                index = static_cast<int>(i);
        }
        HtmlPrintf("present=>%s #%d\n", Shown(missing).c_str(), index);
    }

    HtmlEndPage();
    return 0;
}
