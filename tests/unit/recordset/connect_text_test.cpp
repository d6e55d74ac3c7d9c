// Reading connect texts, and the driver library a connect text leads to
// through odbc.ini and odbcinst.ini: the one parser the connection, its
// driver's options and the SQLite set-up all read with.

#include "connect_text.h"
#include "process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Two tables drive the parser: one looks up single attributes with ConnectAttribute, the other
// follows a connect text to a library file name with DriverLibraryOf. Each function answers
// through a bool and an output string, and every row checks both, so a failed lookup must also
// leave the string empty. The second test depends on ini files in a temporary folder and on two
// environment variables that must point there before the first lookup.
TEST(ConnectText, AttributesAreReadAsTheDriverManagerReadsThem) {
    struct Case {
        const char *name;
        const char *connect;
        const char *keyword;
        bool found;
        const char *value;
    };
    const std::vector<Case> cases = {
        {"plain", "DSN=ORVAK;UID=a", "DSN", true, "ORVAK"},
        {"keyword in another case", "dsn=ORVAK", "DSN", true, "ORVAK"},
        {"spaces around the keyword", " UID =a;PWD=b", "UID", true, "a"},
        {"last attribute", "DSN=x;PWD=secret", "PWD", true, "secret"},
        {"braced value with a semicolon", "PWD={a;b};UID=c", "PWD", true, "a;b"},
        {"a doubled brace is one", "PWD={a}}b};UID=c", "PWD", true, "a}b"},
        {"text after a braced value is dropped", "DRIVER={/lib/x.so}junk;DSN=y", "DRIVER", true,
         "/lib/x.so"},
        {"the first occurrence counts", "UID=a;UID=b", "UID", true, "a"},
        {"empty value", "UID=;PWD=x", "UID", true, ""},
        {"a piece without a value is skipped", "junk;UID=a", "UID", true, "a"},
        {"missing", "DSN=x", "UID", false, ""},
        {"empty text", "", "DSN", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string value;
        EXPECT_EQ(ConnectAttribute(c.connect, c.keyword, value), c.found);
        EXPECT_EQ(value, c.value);
    }
    // A leading "ODBC;" is removed, and a text without it comes back unchanged.
    EXPECT_EQ(ConnectStringOf("ODBC;DSN=ORVAK"), "DSN=ORVAK");
    EXPECT_EQ(ConnectStringOf("DSN=ORVAK"), "DSN=ORVAK");
}

TEST(ConnectText, TheDriverLibraryIsFoundThroughTheDsnAndTheDriverSection) {
    TempFolder folder;
    // The Empty section has a Setup entry but no Driver, which makes it a known section that still
    // leads to no file.
    WriteFileBytes(folder.path("odbcinst.ini"),
                   "[Lite]\nDriver=/usr/lib/lite.so\n[Empty]\nSetup=/usr/lib/setup.so\n");
    // A Driver entry may be a section name or a path. ORVAK takes two steps, through Lite to
    // /usr/lib/lite.so, while BYFILE gives /opt/x.so directly. DEFAULT serves texts with neither
    // DSN nor driver.
    WriteFileBytes(folder.path("odbc.ini"), "[ORVAK]\nDriver=Lite\n[BYFILE]\nDriver=/opt/x.so\n"
                                            "[DEFAULT]\nDriver=Lite\n[NODRIVER]\nDatabase=a\n");
    // This variable names the folder that holds odbcinst.ini, whereas ODBCINI names the file
    // itself.
    setenv("ODBCSYSINI", folder.path().c_str(), 1);
    setenv("ODBCINI", folder.path("odbc.ini").c_str(), 1);
    struct Case {
        const char *name;
        const char *connect;
        bool found;
        const char *library;
    };
    const std::vector<Case> cases = {
        {"a DSN naming a driver section", "DSN=ORVAK", true, "/usr/lib/lite.so"},
        {"a DSN naming a file", "DSN=BYFILE", true, "/opt/x.so"},
        {"a driver section named in the text", "DRIVER=Lite;Database=a", true, "/usr/lib/lite.so"},
        {"a braced file named in the text", "DRIVER={/lib/x.so}junk", true, "/lib/x.so"},
        {"the text's driver wins over its DSN's", "DSN=ORVAK;DRIVER=/lib/y.so", true, "/lib/y.so"},
        {"no DSN and no driver: DEFAULT", "UID=a", true, "/usr/lib/lite.so"},
        {"an unknown DSN", "DSN=NOSUCH", false, ""},
        {"a DSN without a driver", "DSN=NODRIVER", false, ""},
        {"a section without a file", "DRIVER=Empty", false, ""},
        {"an unknown section", "DRIVER=Nosuch", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string library;
        // Only names are compared; the test creates none of these libraries.
        EXPECT_EQ(DriverLibraryOf(c.connect, library), c.found);
        EXPECT_EQ(library, c.library);
    }
    // The folder goes away with this test, so later tests in the same process must not be sent to
    // it.
    unsetenv("ODBCSYSINI");
    unsetenv("ODBCINI");
}

} // namespace
