#!/usr/bin/env python3
"""What a browser submits for each form of a page, read with an HTML parser.

    submitted_values.py PAGE

Prints one line per form: its ACTION attribute, a space, then the name=value
pairs the form would send with its submit button as the submitter (and the
captions of its reset buttons as reset=caption), each percent-encoded as
UTF-8 with only letters, digits and "_.-~" left as they are, line breaks as
CR LF. The parser's reading follows the browser's: line breaks of the
document read as LF, entities decoded, a text area's first line break behind
its opening tag dropped, a text or password input's value without line
breaks, an option without a VALUE sending its text with the white space
stripped and collapsed.
"""
import re
import sys
from html.parser import HTMLParser
from urllib.parse import quote


def crlf(text):
    return re.sub(r"\r\n|\r|\n", "\r\n", text)


def encoded(text):
    return quote(crlf(text).encode("utf-8", "surrogateescape"), safe="_.-~")


def collapsed(text):
    return " ".join(re.split(r"[\t\n\f\r ]+", text.strip("\t\n\f\r ")))


class Forms(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.forms = []
        self.area = None  # [name, text] of an open text area
        self.select = None  # [name, [[selected, text], ...]] of an open list

    def add(self, name, value):
        if self.forms and name:
            self.forms[-1][1].append((name, value))

    def close_select(self):
        name, options = self.select
        for selected, text in options:
            if selected:
                self.add(name, collapsed(text))
        self.select = None

    def handle_starttag(self, tag, attrs):
        a = {k: ("" if v is None else v) for k, v in attrs}
        if tag == "form":
            self.forms.append((a.get("action", ""), [], []))
        elif tag == "input":
            kind = a.get("type", "text").lower()
            name, value = a.get("name", ""), a.get("value")
            if kind == "hidden":
                self.add(name, value or "")
            elif kind in ("text", "password"):
                self.add(name, re.sub(r"[\r\n]", "", value or ""))
            elif kind in ("checkbox", "radio"):
                if "checked" in a:
                    self.add(name, "on" if value is None else value)
            elif kind == "submit":
                self.add(name, "Submit" if value is None else value)
            elif kind == "reset" and self.forms:
                self.forms[-1][2].append("Reset" if value is None else value)
        elif tag == "textarea":
            self.area = [a.get("name", ""), ""]
        elif tag == "select":
            self.select = [a.get("name", ""), []]
        elif tag == "option" and self.select:
            self.select[1].append(["selected" in a, ""])

    def handle_endtag(self, tag):
        if tag == "textarea" and self.area:
            name, text = self.area
            self.add(name, text[1:] if text.startswith("\n") else text)
            self.area = None
        elif tag == "select" and self.select:
            self.close_select()

    def handle_data(self, data):
        if self.area:
            self.area[1] += data
        elif self.select and self.select[1]:
            self.select[1][-1][1] += data


def main():
    with open(sys.argv[1], "rb") as page:
        text = page.read().decode("utf-8", "surrogateescape")
    # The browser's input stream: every line break is one LF.
    text = re.sub(r"\r\n?", "\n", text)
    forms = Forms()
    forms.feed(text)
    forms.close()
    for action, pairs, resets in forms.forms:
        sent = [encoded(n) + "=" + encoded(v) for n, v in pairs]
        sent += ["reset=" + encoded(caption) for caption in resets]
        print(encoded(action) + " " + "&".join(sent))


if __name__ == "__main__":
    main()
