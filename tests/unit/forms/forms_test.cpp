// Form controls: the exact markup of every control, quoting of attribute
// values, and what is written when escaping runs out of memory. The page
// output is pointed at a temporary file and read back after each case.

#include "cgi/html.h"
#include "cgi_internal.h"
#include "process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// Allocations that succeed before every later one fails; negative for none
// failing. Malloc and realloc count alike.
int allocationsLeft = -1;

// Spends one unit of the budget per request. With a budget of 1 the first request takes it to 0
// and succeeds, and the second finds 0 and is refused.
bool AllocationAllowed() {
    // The count stays at 0 once it is used up, so every later request fails too, until RunCases
    // sets a new budget.
    if (allocationsLeft == 0)
        return false;
    // Only a positive count goes down. A negative one stays as it is, and 0 cannot slip to -1,
    // which would lift the limit.
    if (allocationsLeft > 0)
        --allocationsLeft;
    return true;
}

void *LimitedMalloc(size_t size) {
    return AllocationAllowed() ? std::malloc(size) : nullptr;
}

// A refused request leaves the old block allocated and unchanged, as a failing std::realloc does,
// so the caller still owns it and has to free it.
void *LimitedRealloc(void *block, size_t size) {
    return AllocationAllowed() ? std::realloc(block, size) : nullptr;
}

// One call of a control and all that can be observed of it. The cases are written as brace lists
// in member order, so a new member belongs at the end with a default, as allocations has.
struct FormCase {
    const char *name;
    std::function<int()> write; // the control; void controls answer 0
    int result;
    std::string markup;   // everything the call wrote
    int allocations = -1; // allocations that succeed, -1 for all
};

// Routes the escaping code's allocations through the limited functions for the length of a test,
// and gives each test its own directory for the page file.
class FormControls : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = MakeTempDir();
        path_ = dir_ + "/page.html";
        // These hooks are globals shared with the code under test, so they outlive the fixture
        // object unless TearDown puts the standard functions back.
        HtmlEscapeMalloc = LimitedMalloc;
        HtmlEscapeRealloc = LimitedRealloc;
    }

    void TearDown() override {
        // RunCases resets the output and the budget itself, but a control that throws would skip
        // that. The output is let go of before its directory is removed.
        HtmlSetOutputFile(nullptr);
        allocationsLeft = -1;
        HtmlEscapeMalloc = std::malloc;
        HtmlEscapeRealloc = std::realloc;
        RemoveTree(dir_);
    }

    // Runs each case on its own: output on, budget set, control called, budget lifted, output off,
    // then the comparison. The expectations do not stop the loop, so one failing case still lets
    // the later ones run, and the trace names the case that failed.
    void RunCases(const std::vector<FormCase> &cases) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            // All cases use the same path, while the expected markup covers one case alone, so the
            // comparison relies on this call starting the file afresh.
            HtmlSetOutputFile(path_.c_str());
            // Set right before the control and lifted right after it, so that the budget is spent
            // by this one call and not by the code around it.
            allocationsLeft = c.allocations;
            int result = c.write();
            allocationsLeft = -1;
            // The output has to be ended before the file is read, or bytes still held in a buffer
            // could be missing from the comparison.
            HtmlSetOutputFile(nullptr);
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(ReadFileBytes(path_), c.markup);
        }
    }

  private:
    std::string dir_;
    std::string path_;
};

// Label and option lists end with a null pointer instead of carrying a count, so this one is a
// valid list of length zero.
const char *const NO_LABELS[] = {nullptr};
const char *const THREE_LABELS[] = {"Red", "Green", "Blue", nullptr};

// Expected markup of one button in a group named "colour" without a paragraph. The arguments are
// pasted in as they are, so a value or label with reserved characters would have to be passed
// already escaped. Button("0", "", "Red") ends in VALUE="0">Red and a line break.
std::string Button(const std::string &value, const std::string &checked, const std::string &label) {
    return "<INPUT TYPE=\"radio\" NAME=\"colour\" VALUE=\"" + value + "\"" + checked + ">" + label +
           "\n";
}
// The leading space parts it from the closing quote of VALUE. An empty string in its place gives
// an unchecked button.
const std::string CHECKED = " CHECKED=\"true\"";

// These controls return nothing, so each lambda answers 0 and the markup alone decides the case.
TEST_F(FormControls, FormTagsHiddenFieldsAndButtons) {
    RunCases({
        {"form with GET, action escaped",
         [] {
             HtmlBeginForm("list.cgi?a=1&b=<2>", 0);
             return 0;
         },
         0, "<FORM ACTION=\"list.cgi?a=1&amp;b=&lt;2&gt;\" METHOD=GET>\n"},
        {"form with POST",
         [] {
             // The method is a flag, not a code: 0 gives GET and a nonzero value such as 9 gives
             // POST. An empty action is still written as an attribute.
             HtmlBeginForm("", 9);
             return 0;
         },
         0, "<FORM ACTION=\"\" METHOD=POST>\n"},
        {"end of form, then text on the same line",
         [] {
             HtmlEndForm();
             // The extra text shows that no line break follows the closing tag; a stray one would
             // stand before "after".
             HtmlPrintf("after");
             return 0;
         },
         0, "</FORM>after"},
        {"hidden field escaped, then text on the same line",
         [] {
             HtmlHidden("h", "1&2 <b>");
             HtmlPrintf("after");
             return 0;
         },
         0, "<INPUT TYPE=\"hidden\" NAME=\"h\" VALUE=\"1&amp;2 &lt;b&gt;\">after"},
        {"hidden field without a value",
         [] {
             // A null value still gives an empty VALUE here, unlike in a text input, where null
             // leaves the attribute out.
             HtmlHidden("h", nullptr);
             return 0;
         },
         0, "<INPUT TYPE=\"hidden\" NAME=\"h\" VALUE=\"\">"},
        {"submit without a caption",
         [] {
             // A null caption falls back to a fixed word, "Submit" here and "Reset" for the other
             // button.
             HtmlSubmit("go", nullptr, 0);
             return 0;
         },
         0, "<INPUT NAME=\"go\" TYPE=\"submit\" VALUE=\"Submit\">\n"},
        {"submit with a caption in a paragraph",
         [] {
             HtmlSubmit("go", "Find & show", 1);
             return 0;
         },
         0, "<P><INPUT NAME=\"go\" TYPE=\"submit\" VALUE=\"Find &amp; show\"></P>\n"},
        {"reset without a caption in a paragraph",
         [] {
             // The last argument asks for a paragraph; 3 stands for any nonzero value. The line
             // break then comes after the closing P.
             HtmlReset("r", nullptr, 3);
             return 0;
         },
         0, "<P><INPUT NAME=\"r\" TYPE=\"reset\" VALUE=\"Reset\"></P>\n"},
        {"reset with a caption",
         [] {
             HtmlReset("r", "Clear", 0);
             return 0;
         },
         0, "<INPUT NAME=\"r\" TYPE=\"reset\" VALUE=\"Clear\">\n"},
    });
}

// The label is shown text, so a line break in it becomes <BR>, as in "Line<BR>break". A null label
// and an empty one both add nothing after the tag. The checkbox sends the fixed value "checkbox",
// whereas the radio button takes its value from the caller.
TEST_F(FormControls, CheckboxesAndRadioButtons) {
    RunCases({
        {"checked checkbox without label or paragraph",
         [] { return HtmlCheckbox("c", 1, nullptr, 0); }, 0,
         "<INPUT TYPE=\"checkbox\" NAME=\"c\" VALUE=\"checkbox\" CHECKED=\"true\">\n"},
        {"unchecked checkbox with an escaped label in a paragraph",
         [] { return HtmlCheckbox("c", 0, "Tick <me> & go", 1); }, 0,
         "<P><INPUT TYPE=\"checkbox\" NAME=\"c\" VALUE=\"checkbox\">Tick &lt;me&gt; &amp; "
         "go</P>\n"},
        {"any nonzero flag checks", [] { return HtmlCheckbox("c", -5, "", 0); }, 0,
         "<INPUT TYPE=\"checkbox\" NAME=\"c\" VALUE=\"checkbox\" CHECKED=\"true\">\n"},
        {"checked radio with a label in a paragraph",
         [] { return HtmlRadio("r", "v", 1, "Line\nbreak", 1); }, 0,
         "<P><INPUT TYPE=\"radio\" NAME=\"r\" VALUE=\"v\" CHECKED=\"true\">Line<BR>break</P>\n"},
        {"unchecked radio without a label", [] { return HtmlRadio("r", "a&b", 0, nullptr, 0); }, 0,
         "<INPUT TYPE=\"radio\" NAME=\"r\" VALUE=\"a&amp;b\">\n"},
    });
}

// The checked position counts from 1 but numbered values count from 0, so position 2 checks the
// button with value "1", Green. Position 0 and those outside the list, 4 and -1 for three labels,
// check nothing and are no error: the result stays 0.
TEST_F(FormControls, RadioGroups) {
    RunCases({
        {"numbered: values from 0, positions from 1",
         [] { return HtmlRadioGroup("colour", 1, 2, THREE_LABELS, 0); }, 0,
         Button("0", "", "Red") + Button("1", CHECKED, "Green") + Button("2", "", "Blue")},
        {"numbered, first position", [] { return HtmlRadioGroup("colour", 1, 1, THREE_LABELS, 0); },
         0, Button("0", CHECKED, "Red") + Button("1", "", "Green") + Button("2", "", "Blue")},
        {"unnumbered: the label is the value",
         [] { return HtmlRadioGroup("colour", 0, 3, THREE_LABELS, 0); }, 0,
         Button("Red", "", "Red") + Button("Green", "", "Green") + Button("Blue", CHECKED, "Blue")},
        {"position 0 marks none", [] { return HtmlRadioGroup("colour", 1, 0, THREE_LABELS, 0); }, 0,
         Button("0", "", "Red") + Button("1", "", "Green") + Button("2", "", "Blue")},
        {"position past the end marks none",
         [] { return HtmlRadioGroup("colour", 1, 4, THREE_LABELS, 0); }, 0,
         Button("0", "", "Red") + Button("1", "", "Green") + Button("2", "", "Blue")},
        {"negative position marks none",
         [] { return HtmlRadioGroup("colour", 1, -1, THREE_LABELS, 0); }, 0,
         Button("0", "", "Red") + Button("1", "", "Green") + Button("2", "", "Blue")},
        {"label with '&' is the value, escaped in both",
         [] {
             // The raw label serves twice, as value and as shown text, and each use is escaped
             // once. Escaping an already escaped copy would give "A&amp;amp;B".
             static const char *const labels[] = {"A&B", nullptr};
             return HtmlRadioGroup("colour", 0, 1, labels, 1);
         },
         0,
         "<P><INPUT TYPE=\"radio\" NAME=\"colour\" VALUE=\"A&amp;B\" "
         "CHECKED=\"true\">A&amp;B</P>\n"},
        {"no labels writes nothing", [] { return HtmlRadioGroup("colour", 1, 1, NO_LABELS, 1); }, 0,
         ""},
    });
}

// A browser drops one line break directly after the TEXTAREA tag, so text that starts with one
// needs another in front: "\nx" is written as "\n\nx", and "\r\nx" as "\n\r\nx". Sizes are written
// as given, even 0 and -1. For inputs, a null value leaves VALUE out, while an empty one is kept.
TEST_F(FormControls, TextAreasAndInputs) {
    RunCases({
        {"text area with escaped text", [] { return HtmlTextArea("t", "a<b\r\nc\"", 4, 40, 0); }, 0,
         "<TEXTAREA NAME=\"t\" ROWS=\"4\" COLS=\"40\">a&lt;b\r\nc&quot;</TEXTAREA>\n"},
        // What the visitor typed comes back as typed: line breaks are no
        // "<BR>" inside a text area.
        {"text area keeps every kind of line break",
         [] { return HtmlTextArea("t", "1\n2\r3\n\r4\r\n&\n", 2, 3, 0); }, 0,
         "<TEXTAREA NAME=\"t\" ROWS=\"2\" COLS=\"3\">1\n2\r3\n\r4\r\n&amp;\n</TEXTAREA>\n"},
        {"text area text that starts with a line break gets one more",
         [] { return HtmlTextArea("t", "\nx", 1, 1, 0); }, 0,
         "<TEXTAREA NAME=\"t\" ROWS=\"1\" COLS=\"1\">\n\nx</TEXTAREA>\n"},
        {"text area text that starts with a carriage return",
         [] { return HtmlTextArea("t", "\r\nx", 1, 1, 0); }, 0,
         "<TEXTAREA NAME=\"t\" ROWS=\"1\" COLS=\"1\">\n\r\nx</TEXTAREA>\n"},
        {"text area without text in a paragraph",
         [] { return HtmlTextArea("t", nullptr, 0, -1, 1); }, 0,
         "<P><TEXTAREA NAME=\"t\" ROWS=\"0\" COLS=\"-1\"></TEXTAREA></P>\n"},
        {"text input with an escaped value", [] { return HtmlTextInput("n", "\"q\" & r", 20, 0); },
         0, "<INPUT NAME=\"n\" TYPE=\"text\" VALUE=\"&quot;q&quot; &amp; r\" SIZE=\"20\">\n"},
        {"line breaks in an input's value stay line breaks",
         [] { return HtmlTextInput("n", "a\nb\r\nc&", 2, 0); }, 0,
         "<INPUT NAME=\"n\" TYPE=\"text\" VALUE=\"a\nb\r\nc&amp;\" SIZE=\"2\">\n"},
        {"text input without a value has no VALUE, size 0 is written",
         [] { return HtmlTextInput("n", nullptr, 0, 0); }, 0,
         "<INPUT NAME=\"n\" TYPE=\"text\" SIZE=\"0\">\n"},
        {"an empty value is still a VALUE", [] { return HtmlTextInput("n", "", 5, 0); }, 0,
         "<INPUT NAME=\"n\" TYPE=\"text\" VALUE=\"\" SIZE=\"5\">\n"},
        {"password input in a paragraph", [] { return HtmlPasswordInput("p", "x", 8, 1); }, 0,
         "<P><INPUT NAME=\"p\" TYPE=\"password\" VALUE=\"x\" SIZE=\"8\"></P>\n"},
        {"input with any nonzero password flag", [] { return HtmlInput("p", nullptr, -3, 0, 2); },
         0, "<INPUT NAME=\"p\" TYPE=\"password\" SIZE=\"-3\">\n"},
        {"input with password off", [] { return HtmlInput("n", "v", 1, 1, 0); }, 0,
         "<P><INPUT NAME=\"n\" TYPE=\"text\" VALUE=\"v\" SIZE=\"1\"></P>\n"},
    });
}

// A size of 0 leaves SIZE out, while any other, even -2, is written as given. A null array of
// flags means that nothing is selected.
TEST_F(FormControls, SelectionLists) {
    RunCases({
        {"empty list reads no selected byte",
         [] { return HtmlSelect("s", nullptr, NO_LABELS, 0, 1); }, 0,
         "<P><SELECT NAME=\"s\">\n</SELECT></P>\n"},
        {"several selected, with a size",
         [] {
             static const char *const options[] = {"One", "Two & Three", "<Four>", nullptr};
             // The flags run parallel to the options, one byte each and without an end mark, so
             // the array must be as long as the list. Any nonzero byte selects: bytes 0 and 2 mark
             // "One" and "<Four>".
             static const unsigned char selected[] = {1, 0, 0xFF};
             return HtmlSelect("s", selected, options, 3, 0);
         },
         0,
         "<SELECT SIZE=\"3\" NAME=\"s\">\n<OPTION SELECTED>One\n<OPTION>Two &amp; Three\n"
         "<OPTION SELECTED>&lt;Four&gt;\n</SELECT>\n"},
        {"line breaks in an option's text stay line breaks",
         [] {
             static const char *const options[] = {"a\nb", "c\r\n\"d\"", nullptr};
             return HtmlSelect("s", nullptr, options, 0, 0);
         },
         0, "<SELECT NAME=\"s\">\n<OPTION>a\nb\n<OPTION>c\r\n&quot;d&quot;\n</SELECT>\n"},
        {"none selected, negative size, in a paragraph",
         [] {
             // Three flags for the three labels. All zero gives the same plain options as a null
             // array would.
             static const unsigned char selected[] = {0, 0, 0};
             return HtmlSelect("s", selected, THREE_LABELS, -2, 1);
         },
         0,
         "<P><SELECT SIZE=\"-2\" NAME=\"s\">\n<OPTION>Red\n<OPTION>Green\n<OPTION>Blue\n"
         "</SELECT></P>\n"},
    });
}

// A value written into an attribute cannot end it, and a browser reads it
// back as given: "&", "<", ">" and the double quote are entities.
TEST_F(FormControls, AttributeValuesCannotLeaveTheirQuotes) {
    RunCases({
        {"form action",
         [] {
             // Left unescaped, the first quote would close ACTION and turn the rest into an
             // onsubmit attribute of its own. As entities, the whole text stays one value.
             HtmlBeginForm("x\" onsubmit=\"y", 1);
             return 0;
         },
         0, "<FORM ACTION=\"x&quot; onsubmit=&quot;y\" METHOD=POST>\n"},
        {"checkbox name, the apostrophe unchanged",
         [] { return HtmlCheckbox("a\"<b>&'c", 0, nullptr, 0); }, 0,
         "<INPUT TYPE=\"checkbox\" NAME=\"a&quot;&lt;b&gt;&amp;'c\" VALUE=\"checkbox\">\n"},
        {"radio name and value", [] { return HtmlRadio("r\"", "v\" x=\"", 0, "\"", 0); }, 0,
         "<INPUT TYPE=\"radio\" NAME=\"r&quot;\" VALUE=\"v&quot; x=&quot;\">&quot;\n"},
        {"radio group label as value",
         [] {
             // Position 0 leaves the button unchecked. With no line break in the label, the value
             // and the shown text come out identical.
             static const char *const labels[] = {"Say \"hi\" & <go>", nullptr};
             return HtmlRadioGroup("g", 0, 0, labels, 0);
         },
         0,
         "<INPUT TYPE=\"radio\" NAME=\"g\" VALUE=\"Say &quot;hi&quot; &amp; &lt;go&gt;\">"
         "Say &quot;hi&quot; &amp; &lt;go&gt;\n"},
        {"text area name", [] { return HtmlTextArea("t\"", nullptr, 1, 2, 0); }, 0,
         "<TEXTAREA NAME=\"t&quot;\" ROWS=\"1\" COLS=\"2\"></TEXTAREA>\n"},
        {"input name", [] { return HtmlTextInput("\"n\"", "\"", 1, 0); }, 0,
         "<INPUT NAME=\"&quot;n&quot;\" TYPE=\"text\" VALUE=\"&quot;\" SIZE=\"1\">\n"},
        {"hidden name and value",
         [] {
             // The quote and the ">" would otherwise end the tag and open a script element. The
             // name is escaped in the same way as the value.
             HtmlHidden("h\"", "\"><script>");
             return 0;
         },
         0, "<INPUT TYPE=\"hidden\" NAME=\"h&quot;\" VALUE=\"&quot;&gt;&lt;script&gt;\">"},
        {"select name", [] { return HtmlSelect("s\"", nullptr, NO_LABELS, 0, 0); }, 0,
         "<SELECT NAME=\"s&quot;\">\n</SELECT>\n"},
        {"submit name and caption",
         [] {
             HtmlSubmit("g\"", "Go \"now\"", 0);
             return 0;
         },
         0, "<INPUT NAME=\"g&quot;\" TYPE=\"submit\" VALUE=\"Go &quot;now&quot;\">\n"},
        {"reset caption",
         [] {
             HtmlReset("r", "\"", 0);
             return 0;
         },
         0, "<INPUT NAME=\"r\" TYPE=\"reset\" VALUE=\"&quot;\">\n"},
    });
}

// A result of 1 reports the failure. Where a single text is escaped, the copy has to be made
// before the first byte goes out, so even the opening P is absent. Groups and lists escape one
// label at a time and so can stop half way, with the earlier part already on the page.
TEST_F(FormControls, NoMemoryForAnEscapedCopyWritesNothingOfTheControl) {
    // The copy starts at 64 bytes and asks for 128 next, so a budget of 1 lets the first request
    // through and refuses the growth. The lambdas hold this string by reference, which is fine
    // because RunCases calls them before it returns.
    const std::string longLabel(100, 'x'); // outgrows the first 64 bytes
    RunCases({
        {"checkbox label", [] { return HtmlCheckbox("c", 1, "L", 1); }, 1, "", 0},
        {"checkbox label that needs to grow",
         [&longLabel] { return HtmlCheckbox("c", 1, longLabel.c_str(), 1); }, 1, "", 1},
        {"radio label", [] { return HtmlRadio("r", "v", 0, "L", 1); }, 1, "", 0},
        {"text area text", [] { return HtmlTextArea("t", "x", 1, 1, 1); }, 1, "", 0},
        {"text input value", [] { return HtmlTextInput("n", "x", 1, 1); }, 1, "", 0},
        {"password input value", [] { return HtmlPasswordInput("p", "x", 1, 1); }, 1, "", 0},
        {"input value that needs to grow",
         [&longLabel] { return HtmlInput("n", longLabel.c_str(), 1, 0, 0); }, 1, "", 1},
        {"radio group keeps the buttons before the failing one",
         [] { return HtmlRadioGroup("colour", 1, 1, THREE_LABELS, 0); }, 1,
         Button("0", CHECKED, "Red"), 1},
        {"radio group failing at the first label",
         [] { return HtmlRadioGroup("colour", 1, 1, THREE_LABELS, 1); }, 1, "", 0},
        {"selection list stays open after the failing option",
         [] {
             // The single allocation goes to "Red", and "Green" is refused. Neither closing tag
             // follows, although the P was opened, so a caller that gets 1 is left with an open
             // list.
             static const unsigned char selected[] = {1, 1, 1};
             return HtmlSelect("s", selected, THREE_LABELS, 0, 1);
         },
         1, "<P><SELECT NAME=\"s\">\n<OPTION SELECTED>Red\n", 1},
        {"selection list failing at the first option",
         [] {
             // The opening tag needs no escaped copy in memory and goes out before the first
             // option is tried, so it is on the page even with a budget of 0.
             static const unsigned char selected[] = {0, 0, 0};
             return HtmlSelect("s", selected, THREE_LABELS, 2, 0);
         },
         1, "<SELECT SIZE=\"2\" NAME=\"s\">\n", 0},
    });
}

// Every case here has a budget of 0, so a single request through the hooks would fail. The quotes
// in the radio value show that such an attribute is escaped without a copy in memory. A text
// input's value is different: the test above expects it to fail with the same budget.
TEST_F(FormControls, ControlsWithoutAShownTextNeedNoMemory) {
    RunCases({
        {"checkbox without a label", [] { return HtmlCheckbox("c", 0, nullptr, 0); }, 0,
         "<INPUT TYPE=\"checkbox\" NAME=\"c\" VALUE=\"checkbox\">\n", 0},
        {"radio without a label", [] { return HtmlRadio("r", "\"v\"", 0, nullptr, 0); }, 0,
         "<INPUT TYPE=\"radio\" NAME=\"r\" VALUE=\"&quot;v&quot;\">\n", 0},
        {"text area without text", [] { return HtmlTextArea("t", nullptr, 1, 1, 0); }, 0,
         "<TEXTAREA NAME=\"t\" ROWS=\"1\" COLS=\"1\"></TEXTAREA>\n", 0},
        {"input without a value", [] { return HtmlPasswordInput("p", nullptr, 4, 0); }, 0,
         "<INPUT NAME=\"p\" TYPE=\"password\" SIZE=\"4\">\n", 0},
        {"empty selection list", [] { return HtmlSelect("s", nullptr, NO_LABELS, 1, 0); }, 0,
         "<SELECT SIZE=\"1\" NAME=\"s\">\n</SELECT>\n", 0},
        {"form, hidden field and buttons",
         [] {
             // These functions cannot report a failure, so complete markup is the only proof that
             // none of them needed memory. Neither the hidden field nor the end tag adds a line
             // break, which is why the P follows the hidden field directly.
             HtmlBeginForm("f\"", 0);
             HtmlHidden("h", "\"");
             HtmlSubmit("s", nullptr, 1);
             HtmlReset("r", "\"", 0);
             HtmlEndForm();
             return 0;
         },
         0,
         "<FORM ACTION=\"f&quot;\" METHOD=GET>\n<INPUT TYPE=\"hidden\" NAME=\"h\" VALUE=\"&quot;\">"
         "<P><INPUT NAME=\"s\" TYPE=\"submit\" VALUE=\"Submit\"></P>\n"
         "<INPUT NAME=\"r\" TYPE=\"reset\" VALUE=\"&quot;\">\n</FORM>",
         0},
    });
}

} // namespace
