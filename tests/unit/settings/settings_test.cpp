// The settings parser: what each kind takes, what it refuses, and the line
// that names a refused setting.

#include "framework/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Drives SettingRead and SettingsValid through real environment variables: a test sets a variable,
// reads it through its Setting and checks the result, the value and the SettingProblem filled in.
// The three settings below, one for each kind tried here, are shared by all the tests. Because the
// environment belongs to the whole process, the fixture unsets their variables after each test.
// One test runs a table of single values, one pins the exact refusal text, and the last checks
// several settings together as a table.
const char *const STYLES[] = {"classic", "modern", nullptr};

// The three numbers are the default, the lowest and the highest value: unset reads as 10, 3600 is
// taken and 3601 is refused.
const Setting NUMBER = {"ORVAK_TEST_NUMBER", SettingKind::Number, 10, 0, 3600, nullptr, "a number"};
const Setting FLAG = {"ORVAK_TEST_FLAG", SettingKind::Flag, 0, 0, 1, nullptr, "a flag"};
// A choice reads as its position in STYLES, so "modern" gives 1 although both bounds here are 0.
const Setting CHOICE = {"ORVAK_TEST_CHOICE", SettingKind::Choice, 0, 0, 0, STYLES, "a choice"};

struct Case {
    const char *name;
    // A reference, not a copy, so that the address reported in a problem can be compared with the
    // setting that was read.
    const Setting &setting;
    const char *text; // null: unset
    bool taken;
    long value; // what is read (the default when refused)
};

class SettingsParser : public ::testing::Test {
  protected:
    // Also runs when an ASSERT ends a test early, so a refused value can't reach the next test;
    // the table test counts on starting with all three unset.
    void TearDown() override {
        for (const Setting *s : {&NUMBER, &FLAG, &CHOICE})
            unsetenv(s->name);
    }
};

TEST_F(SettingsParser, TakesWhatParsesAndRefusesTheRest) {
    const std::vector<Case> cases = {
        {"number unset is the default", NUMBER, nullptr, true, 10},
        {"number empty is the default", NUMBER, "", true, 10},
        {"number zero", NUMBER, "0", true, 0},
        {"number at its top", NUMBER, "3600", true, 3600},
        {"number with leading zeros", NUMBER, "0042", true, 42},
        {"number past its top", NUMBER, "3601", false, 10},
        {"number with a unit", NUMBER, "10x", false, 10},
        {"number as words", NUMBER, "abc", false, 10},
        {"number negative", NUMBER, "-3", false, 10},
        {"number with a plus", NUMBER, "+3", false, 10},
        {"number with a space before", NUMBER, " 3", false, 10},
        {"number with a space after", NUMBER, "3 ", false, 10},
        {"number too long for a long", NUMBER, "99999999999999999999999", false, 10},
        {"number with a fraction", NUMBER, "1.5", false, 10},
        {"flag 1", FLAG, "1", true, 1},
        {"flag 0", FLAG, "0", true, 0},
        {"flag on in capitals", FLAG, "ON", true, 1},
        {"flag yes", FLAG, "yes", true, 1},
        {"flag True", FLAG, "True", true, 1},
        {"flag off", FLAG, "off", true, 0},
        {"flag false", FLAG, "false", true, 0},
        {"flag 2", FLAG, "2", false, 0},
        {"flag a word", FLAG, "maybe", false, 0},
        {"flag with a space", FLAG, "1 ", false, 0},
        {"choice by name", CHOICE, "modern", true, 1},
        {"choice in any case", CHOICE, "Classic", true, 0},
        {"choice unknown", CHOICE, "fancy", false, 0},
        {"choice cut short", CHOICE, "mod", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Null and "" are separate rows: one removes the variable, the other sets it to an empty
        // value, and both must give the default.
        if (c.text)
            setenv(c.setting.name, c.text, 1);
        else
            unsetenv(c.setting.name);
        // No row expects -99, so a read that leaves the value untouched fails, even on a refusal,
        // where the default must be stored.
        long value = -99;
        // Made anew for each row, so a refusal in one row can't show up in the checks of a later
        // row that is taken.
        SettingProblem problem;
        EXPECT_EQ(SettingRead(c.setting, value, &problem), c.taken);
        EXPECT_EQ(value, c.value);
        if (c.taken) {
            EXPECT_EQ(problem.setting, nullptr);
            EXPECT_STREQ(problem.text, "");
        } else {
            EXPECT_EQ(problem.setting, &c.setting);
            EXPECT_NE(std::string(problem.text).find(c.setting.name), std::string::npos)
                << problem.text;
        }
    }
}

TEST_F(SettingsParser, TheReasonNamesTheSettingAndWhatItTakesOnOneLine) {
    setenv(NUMBER.name, "10x", 1);
    SettingProblem problem;
    long value = 0;
    ASSERT_FALSE(SettingRead(NUMBER, value, &problem));
    EXPECT_STREQ(problem.text,
                 "The setting ORVAK_TEST_NUMBER=\"10x\" is refused: a whole number from 0 to 3600");

    setenv(CHOICE.name, "x", 1);
    ASSERT_FALSE(SettingRead(CHOICE, value, &problem));
    EXPECT_STREQ(problem.text,
                 "The setting ORVAK_TEST_CHOICE=\"x\" is refused: one of classic modern");

    // Control and high bytes never reach a log line, and a long value is cut.
    setenv(FLAG.name, "a\nb\x1b[31m\xc3\xa9", 1);
    // The newline, the escape byte and both bytes of the UTF-8 letter each turn into one "?",
    // while the printable "[31m" stays.
    ASSERT_FALSE(SettingRead(FLAG, value, &problem));
    EXPECT_STREQ(problem.text, "The setting ORVAK_TEST_FLAG=\"a?b?[31m??\" is refused: 1 or 0");
    setenv(FLAG.name, std::string(100, 'y').c_str(), 1);
    ASSERT_FALSE(SettingRead(FLAG, value, &problem));
    // Of the 100 characters, 40 are kept and "..." marks the cut.
    EXPECT_EQ(std::string(problem.text),
              "The setting ORVAK_TEST_FLAG=\"" + std::string(40, 'y') + "...\" is refused: 1 or 0");
}

TEST_F(SettingsParser, ATableIsValidOnlyWhenEverySettingIs) {
    const Setting settings[] = {NUMBER, FLAG, CHOICE};
    const SettingsTable table = {settings, 3};
    SettingProblem problem;
    EXPECT_TRUE(SettingsValid(table, &problem));
    // Set in the reverse of table order: FLAG stands before CHOICE in the table, so naming FLAG
    // shows that the table's order decides.
    setenv(CHOICE.name, "fancy", 1);
    setenv(FLAG.name, "2", 1);
    EXPECT_FALSE(SettingsValid(table, &problem));
    // Stops here on null, as the next line dereferences the pointer.
    ASSERT_NE(problem.setting, nullptr);
    EXPECT_STREQ(problem.setting->name, FLAG.name) << "the first refused one is named";
}

} // namespace
