// The mail sender's order of calls, outcome codes and records, against small
// recording transports (recording_transport.cpp), where it finds its
// transport, and the module loader.

#include "cgi/mail.h"
#include "mail/module.h"

#include "mail_test_support.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <link.h>
#include <string>
#include <vector>

namespace {

using mailtest::Environment;
using mailtest::FileExists;
using mailtest::ReadLines;
using mailtest::TempFolder;

// The first word of each recorded line: which events took place, in order.
std::vector<std::string> Events(const std::vector<std::string> &records) {
    std::vector<std::string> events;
    // A line without a blank, such as "load", makes find return npos, and substr then keeps the
    // whole line.
    for (const std::string &line : records)
        events.push_back(line.substr(0, line.find(' ')));
    return events;
}

// Addresses are compared as text, so the expected lines have to use the same %p form as the
// record. How a null pointer prints is up to the C library, which is why the tests ask
// Pointer(nullptr) for it instead of spelling it out.
std::string Pointer(const void *p) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

// A folder for the record, and the settings that make the sender load
// `module` and the transport write its record there.
class RecordedRun {
  public:
    // Both settings have to be in place before CgiSendMail is called, so a test makes its
    // RecordedRun first and keeps it until the record has been read.
    explicit RecordedRun(const std::string &module) {
        env_.Set("ORVAK_MAIL_MODULE", module);
        env_.Set("ORVAK_TEST_MAIL_RECORD", folder_.path("record"));
    }
    std::string path(const std::string &name) const { return folder_.path(name); }
    // False means that no record file exists. The transports write "load" as their first line, so
    // the refusal tests take a missing file as a sign that no module was loaded.
    bool recorded() const { return FileExists(folder_.path("record")); }
    std::vector<std::string> records() const { return ReadLines(folder_.path("record")); }

  private:
    // Declared before env_ because the constructor needs the folder's path for a setting; in the
    // reverse order of destruction the settings go before the folder they point into.
    TempFolder folder_;
    Environment env_;
};

TEST(MailSenderLoading, OutcomeAndCallsFollowTheTransport) {
    struct Case {
        const char *name;
        std::string module; // MISSING or NOT_A_MODULE: made in a folder of the test
        int outcome;
        std::vector<std::string> events;
    };
    // Markers, not paths: the real paths are known only once a case has its own folder, so the
    // loop below swaps them for file names there.
    const std::string MISSING = "missing", NOT_A_MODULE = "not a module";
    // The expected events hold two pairings. A module that was loaded is unloaded on every
    // outcome, and a logoff follows only a logon that succeeded: "logon fails" goes straight from
    // logon to unload, while "send fails" still has its logoff. A transport lacking one of the
    // entry points is given up before any call is made to it.
    const std::vector<Case> cases = {
        {"no module at that path", MISSING, CGI_MAIL_NO_TRANSPORT, {}},
        {"file that is not a module", NOT_A_MODULE, CGI_MAIL_NO_TRANSPORT, {}},
        {"module without MAPILogoff",
         TRANSPORT_NO_LOGOFF,
         CGI_MAIL_NO_TRANSPORT,
         {"load", "unload"}},
        {"module without MAPILogon", TRANSPORT_NO_LOGON, CGI_MAIL_NO_TRANSPORT, {"load", "unload"}},
        {"logon fails", TRANSPORT_LOGON_FAILS, CGI_MAIL_LOGON_FAILED, {"load", "logon", "unload"}},
        {"send fails",
         TRANSPORT_SEND_FAILS,
         CGI_MAIL_SEND_FAILED,
         {"load", "logon", "send", "message", "recipient", "logoff", "unload"}},
        {"complete transport",
         TRANSPORT_COMPLETE,
         CGI_MAIL_SENT,
         {"load", "logon", "send", "message", "recipient", "logoff", "unload"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case, so that missing.so cannot have been left there by an
        // earlier one.
        TempFolder other;
        std::string module = c.module;
        if (module == MISSING) {
            module = other.path("missing.so");
        } else if (module == NOT_A_MODULE) {
            module = other.path("not-a-module.so");
            // This file exists and can be read but has no shared object format, so loading fails
            // at a later point than for a missing path; the outcome has to be the same.
            std::FILE *f = std::fopen(module.c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fputs("not a shared object\n", f);
            std::fclose(f);
        }
        // Made only after the path is settled, and anew for each case, so that one case's events
        // never run into the next one's.
        RecordedRun run(module);

        EXPECT_EQ(CgiSendMail("reader@example.org", "Subject", "Text\n"), c.outcome);
        // The first two cases expect an empty list, so ReadLines has to answer a record that was
        // never written with no lines.
        EXPECT_EQ(Events(run.records()), c.events);
    }
}

// Subject, text and recipient name are compared by address, not by content: the transport must be
// handed the caller's own pointers. The address travels a second time as text, with "SMTP:" put in
// front.
TEST(MailSenderRecords, CallsCarryTheAddressTwiceAndTheCallersTexts) {
    RecordedRun run(TRANSPORT_COMPLETE);
    // Kept in variables because the same pointers are needed for the call and for the expected
    // record; a second literal with equal text may lie at another address.
    const char *address = "reader@example.org";
    const char *subject = "Customer list";
    const char *text = "The list is ready.\n";

    ASSERT_EQ(CgiSendMail(address, subject, text), CGI_MAIL_SENT);

    const std::string nil = Pointer(nullptr);
    // The whole record is compared, so an additional call, a missing one or a changed order fails
    // as well as a wrong argument. The session value in the send line must come back in the logoff
    // line.
    const std::vector<std::string> expected = {
        "load",
        "logon ui=0 profile=" + nil + " password=" + nil + " flags=2 reserved=0",
        "send session=0x5e55 ui=0 flags=0 reserved=0",
        "message reserved=0 subject=" + Pointer(subject) + " text=" + Pointer(text) +
            " type=" + nil + " date=" + nil + " conversation=" + nil +
            " flags=0 originator=" + nil + " recipients=1 files=0 filelist=" + nil,
        "recipient reserved=0 class=1 name=" + Pointer(address) +
            " address=[SMTP:reader@example.org] eidsize=0 entryid=" + nil,
        "logoff session=0x5e55 ui=0 flags=0 reserved=0",
        "unload",
    };
    EXPECT_EQ(run.records(), expected);
}

TEST(MailSenderRecords, FailedSendStillLogsOffTheSameSession) {
    RecordedRun run(TRANSPORT_SEND_FAILS);

    ASSERT_EQ(CgiSendMail("reader@example.org", "Subject", "Text"), CGI_MAIL_SEND_FAILED);

    std::vector<std::string> records = run.records();
    // Stops here if a line is missing, since the fixed indexes below would read past the end. With
    // seven lines the order is load 0, logon 1, send 2, message 3, recipient 4, logoff 5, unload
    // 6.
    ASSERT_EQ(records.size(), 7u);
    EXPECT_EQ(records[2], "send session=0x5e55 ui=0 flags=0 reserved=0");
    EXPECT_EQ(records[5], "logoff session=0x5e55 ui=0 flags=0 reserved=0");
    EXPECT_EQ(records[6], "unload");
}

TEST(MailSenderRefusal, UnsafeAddressOrSubjectLoadsNothing) {
    struct Case {
        const char *name;
        const char *address;
        const char *subject;
    };
    const std::string tooLong = std::string(CGI_MAIL_ADDRESS_MAX - 11, 'a') + "@example.org";
    const std::string farTooLong = std::string(4000, 'a') + "@example.org";
    const std::vector<Case> cases = {
        {"null address", nullptr, "Subject"},
        {"empty address", "", "Subject"},
        {"address with CR", "reader@example.org\r", "Subject"},
        {"address with LF", "reader@example.org\n", "Subject"},
        {"address adding a command", "reader@example.org>\r\nRCPT TO:<other@example.org",
         "Subject"},
        {"address with tab", "reader\t@example.org", "Subject"},
        {"address with escape", "reader\x1b@example.org", "Subject"},
        {"address with DEL", "reader\x7f@example.org", "Subject"},
        {"address one longer than the buffer holds", tooLong.c_str(), "Subject"},
        {"address far longer than the buffer", farTooLong.c_str(), "Subject"},
        {"subject with CR", "reader@example.org", "Subject\r"},
        {"subject with LF", "reader@example.org", "Subject\nmore"},
        {"subject adding a header", "reader@example.org", "Hi\r\nBcc: other@example.org"},
        {"subject with tab", "reader@example.org", "Sub\tject"},
        {"subject with a control byte", "reader@example.org", "Sub\x01ject"},
        {"subject with DEL", "reader@example.org", "Subject\x7f"},
        // One mailbox as a command names it, nothing more.
        {"a list of two", "a@example.org, c@example.org", "Subject"},
        {"a list without a blank", "a@example.org,c@example.org", "Subject"},
        {"a list with ';'", "a@example.org;c@example.org", "Subject"},
        {"angle brackets", "<a@example.org>", "Subject"},
        {"a name and angle brackets", "Reader <a@example.org>", "Subject"},
        {"a blank", "a b@example.org", "Subject"},
        {"a quoted local part", "\"a\"@example.org", "Subject"},
        {"a comment", "a(comment)@example.org", "Subject"},
        {"a backslash", "a\\b@example.org", "Subject"},
        {"two '@'", "a@b@example.org", "Subject"},
    };
    ASSERT_EQ(tooLong.size(), static_cast<size_t>(CGI_MAIL_ADDRESS_MAX + 1));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordedRun run(TRANSPORT_COMPLETE);

        EXPECT_EQ(CgiSendMail(c.address, c.subject, "Text"), CGI_MAIL_REFUSED);
        EXPECT_FALSE(run.recorded()) << "the transport was loaded";
    }
}

// The subject and the text must be valid in their charset (UTF-8 unless
// another is named): a byte that is not gets its own code, and nothing is
// loaded; a charset the sender does not know is refused the same way.
TEST(MailSenderRefusal, TextNotValidInItsCharsetLoadsNothing) {
    struct Case {
        const char *name;
        const char *charset; // null: CgiSendMail
        const char *subject;
        const char *text;
        int outcome;
    };
    const std::vector<Case> cases = {
        {"Latin-1 byte as UTF-8 text", nullptr, "Subject", "Chlo\xE9 caf\xE9",
         CGI_MAIL_INVALID_TEXT},
        {"Latin-1 byte as UTF-8 subject", nullptr, "Caf\xE9", "Text", CGI_MAIL_INVALID_TEXT},
        {"a cut character", nullptr, "Subject", "Qu\xC3", CGI_MAIL_INVALID_TEXT},
        {"an overlong form", nullptr, "Subject", "\xC0\xAF", CGI_MAIL_INVALID_TEXT},
        {"a surrogate", nullptr, "Subject", "\xED\xA0\x80", CGI_MAIL_INVALID_TEXT},
        {"beyond U+10FFFF", nullptr, "Subject", "\xF4\x90\x80\x80", CGI_MAIL_INVALID_TEXT},
        {"UTF-8 named", "UTF-8", "Gr\xC3\xBC\xC3\x9F\x65", "\xF0\x9F\x98\x80", CGI_MAIL_SENT},
        {"8-bit byte in US-ASCII", "us-ascii", "Subject", "caf\xE9", CGI_MAIL_INVALID_TEXT},
        {"US-ASCII", "US-ASCII", "Subject", "plain", CGI_MAIL_SENT},
        {"Latin-1", "iso-8859-1", "Caf\xE9", "Chlo\xE9 \x85", CGI_MAIL_SENT},
        {"unassigned byte in windows-1252", "windows-1252", "Subject", "a\x81",
         CGI_MAIL_INVALID_TEXT},
        {"windows-1252", "cp1252", "Subject", "\x80 \x85", CGI_MAIL_SENT},
        {"unknown charset", "klingon", "Subject", "Text", CGI_MAIL_INVALID_TEXT},
        {"a charset name that would extend the type", "utf-8; x=y", "Subject", "Text",
         CGI_MAIL_INVALID_TEXT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordedRun run(TRANSPORT_COMPLETE);
        int outcome = c.charset
                          ? CgiSendMailCharset("reader@example.org", c.subject, c.text, c.charset)
                          : CgiSendMail("reader@example.org", c.subject, c.text);
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(run.recorded(), c.outcome == CGI_MAIL_SENT);
    }
}

// The accepted side of the same limits: here CGI_MAIL_ADDRESS_MAX - 12 + 12 is exactly the
// maximum. Subject and text may be null, and control bytes that are refused in a subject are
// allowed in the text.
TEST(MailSenderRefusal, TextsAtTheLimitsAreSent) {
    struct Case {
        const char *name;
        std::string address;
        const char *subject;
        const char *text;
    };
    // The letter e is written \x65 after another escape because a plain e is a hexadecimal digit
    // and would be read as part of that escape.
    const std::vector<Case> cases = {
        {"longest address", std::string(CGI_MAIL_ADDRESS_MAX - 12, 'a') + "@example.org", "Subject",
         "Text"},
        {"shortest address", "a", "Subject", "Text"},
        {"8-bit address and subject", "z\xc3\xb6\x65@example.org", "Gr\xc3\xbc\xc3\x9f\x65",
         "Text"},
        {"no subject", "reader@example.org", nullptr, "Text"},
        {"empty subject", "reader@example.org", "", "Text"},
        {"no text", "reader@example.org", "Subject", nullptr},
        {"text with line breaks and tabs", "reader@example.org", "Subject", "a\tb\r\nc\n"},
    };
    ASSERT_EQ(cases[0].address.size(), static_cast<size_t>(CGI_MAIL_ADDRESS_MAX));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordedRun run(TRANSPORT_COMPLETE);

        EXPECT_EQ(CgiSendMail(c.address.c_str(), c.subject, c.text), CGI_MAIL_SENT);
        std::vector<std::string> records = run.records();
        ASSERT_EQ(records.size(), 7u);
        // The blank at the end makes the whole pointer match and not just the beginning of a
        // longer one. A null subject has to arrive as null and an empty one as the caller's empty
        // string, so neither may be swapped for the other.
        EXPECT_NE(records[3].find(" subject=" + Pointer(c.subject) + " "), std::string::npos);
        EXPECT_NE(records[3].find(" text=" + Pointer(c.text) + " "), std::string::npos);
        // The closing bracket in the search text shows that even the longest address arrives
        // without being cut.
        EXPECT_NE(records[4].find(" address=[SMTP:" + c.address + "] "), std::string::npos);
    }
}

// The generic loader loads the module it is given and nothing else: where
// the mail transport lies is the mail sender's business.
TEST(MailModuleLoader, LoadsTheModuleItIsGiven) {
    HMODULE module = LoadLibraryA(TRANSPORT_COMPLETE);
    ASSERT_NE(module, nullptr);
    EXPECT_NE(GetProcAddress(module, "MAPILogon"), nullptr);
    EXPECT_NE(GetProcAddress(module, "MAPISendMail"), nullptr);
    EXPECT_NE(GetProcAddress(module, "MAPILogoff"), nullptr);
    // A name the module does not export gives null, as does a null name, instead of ending the
    // program.
    EXPECT_EQ(GetProcAddress(module, "MAPIReadMail"), nullptr);
    EXPECT_EQ(GetProcAddress(module, nullptr), nullptr);
    EXPECT_EQ(FreeLibrary(module), 1);

    Environment env;
    // The sender's setting is active while the loader is asked for the Windows library's name. A
    // loader that consulted the setting would return the complete transport here instead of null.
    env.Set("ORVAK_MAIL_MODULE", TRANSPORT_COMPLETE);
    for (const char *name : {"MAPI32.DLL", "mapi32.dll"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(LoadLibraryA(name), nullptr) << "the loader replaced a name it was given";
    }
}

// On glibc, dlopen answers a null or an empty path with a handle to the main program, so a loader
// built on it has to turn both away itself. FreeLibrary answers 0 for failure, against 1 in the
// test above.
TEST(MailModuleLoader, NullAndMissingAreAnsweredWithNull) {
    TempFolder folder;
    const std::string missing = folder.path("missing.so");
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
    EXPECT_EQ(LoadLibraryA(""), nullptr);
    EXPECT_EQ(LoadLibraryA(missing.c_str()), nullptr);
    EXPECT_EQ(GetProcAddress(nullptr, "MAPILogon"), nullptr);
    EXPECT_EQ(FreeLibrary(nullptr), 0);
}

// Where the sender finds its transport without help: a probe program that
// sends one message and exits with the outcome code is copied into a tree
// laid out as an installation, with transports that answer differently
// (so the code tells which one was loaded) in the places the sender looks.
// The probe's library module folder is LOOKUP_LIBRARY_FOLDER, as an
// installed library names its installation's.
TEST(MailTransportLookup, SettingThenLibraryFolderThenProgramFolders) {
    // EMPTY and MISSING have a meaning only in the setting column. place() does not know them and
    // would copy the transport whose send fails.
    enum Module { NONE, EMPTY, MISSING, NOT_A_MODULE, COMPLETE, LOGON_FAILS, SEND_FAILS };
    struct Case {
        const char *name;
        Module setting;   // ORVAK_MAIL_MODULE: unset, empty, or naming a file elsewhere
        Module library;   // in the library's module folder
        Module beside;    // beside the program
        Module installed; // in the module folder seen from the program's folder
        int outcome;
    };
    // Each case gives the place that should win an answer the other places would not give. In the
    // fourth, the library folder yields "send failed", the program's folder "sent" and the
    // installation "logon failed", so the exit code names the place used. Where nothing may be
    // substituted, the other folders hold working transports, and a fallback would show up as
    // CGI_MAIL_SENT.
    const std::vector<Case> cases = {
        {"the setting wins over every folder", COMPLETE, SEND_FAILS, LOGON_FAILS, LOGON_FAILS,
         CGI_MAIL_SENT},
        {"a setting naming no module is not replaced", MISSING, COMPLETE, COMPLETE, COMPLETE,
         CGI_MAIL_NO_TRANSPORT},
        {"an empty setting counts as none", EMPTY, SEND_FAILS, COMPLETE, NONE,
         CGI_MAIL_SEND_FAILED},
        {"the library's own folder comes first", NONE, SEND_FAILS, COMPLETE, LOGON_FAILS,
         CGI_MAIL_SEND_FAILED},
        {"then beside the program", NONE, NONE, COMPLETE, LOGON_FAILS, CGI_MAIL_SENT},
        {"then the installation seen from the program", NONE, NONE, NONE, LOGON_FAILS,
         CGI_MAIL_LOGON_FAILED},
        {"no module anywhere", NONE, NONE, NONE, NONE, CGI_MAIL_NO_TRANSPORT},
        {"a module found that cannot be loaded is not replaced", NONE, NOT_A_MODULE, COMPLETE,
         COMPLETE, CGI_MAIL_NO_TRANSPORT},
    };
    namespace fs = std::filesystem;
    // A fixed path outside the temporary tree, so it outlives a case and has to be emptied by
    // hand.
    const fs::path library = LOOKUP_LIBRARY_FOLDER;
    // Puts `module` at `path`; NONE leaves it out.
    auto place = [](Module module, const fs::path &path) {
        if (module == NONE)
            return;
        fs::create_directories(path.parent_path());
        if (module == NOT_A_MODULE) {
            // The temporary stream is closed at the end of this statement, so the text is on disk
            // before the probe runs.
            std::ofstream(path) << "not a shared object\n";
            return;
        }
        const char *built = module == COMPLETE      ? TRANSPORT_COMPLETE
                            : module == LOGON_FAILS ? TRANSPORT_LOGON_FAILS
                                                    : TRANSPORT_SEND_FAILS;
        fs::copy_file(built, path, fs::copy_options::overwrite_existing);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tree;
        // Clears what the previous case, or a run that was broken off, left behind; otherwise a
        // NONE in the library column would still find a module.
        fs::remove_all(library);
        // The probe is copied because the lookup starts from the folder the program lies in; run
        // from its build folder it would search there.
        const fs::path program = fs::path(tree.path()) / LOOKUP_CGI_DIR / "probe";
        fs::create_directories(program.parent_path());
        fs::copy_file(LOOKUP_PROBE, program);
        fs::permissions(program, fs::perms::owner_all);

        place(c.library, library / "orvak_mapi_smtp.so");
        place(c.beside, program.parent_path() / "orvak_mapi_smtp.so");
        place(c.installed, fs::path(tree.path()) / LOOKUP_MODULE_DIR / "orvak_mapi_smtp.so");
        ::Environment env;
        // NONE matches no branch, so the variable is not put into env at all; EMPTY puts it there
        // with no text.
        if (c.setting == EMPTY) {
            env["ORVAK_MAIL_MODULE"] = "";
        } else if (c.setting == MISSING) {
            env["ORVAK_MAIL_MODULE"] = tree.path("elsewhere/missing.so");
        } else if (c.setting != NONE) {
            // A folder of its own that is none of the searched places, so only the setting can
            // lead to this file.
            const std::string elsewhere = tree.path("elsewhere/transport.so");
            place(c.setting, elsewhere);
            env["ORVAK_MAIL_MODULE"] = elsewhere;
        }

        ProcessResult run = RunProcess({program.string()}, env);
        EXPECT_EQ(run.exitStatus, c.outcome) << run.err;
    }
    // Without this the last module would stay in the fixed folder and be found by later runs that
    // expect none there.
    fs::remove_all(library);
}

// A zero result tells dl_iterate_phdr to go on to the next object; the answer is handed back
// through `found`.
int FindCurl(struct dl_phdr_info *info, size_t, void *found) {
    if (info->dlpi_name && std::strstr(info->dlpi_name, "libcurl"))
        *static_cast<bool *>(found) = true;
    return 0;
}

// Covers every object loaded in this process, including those that came in only as a dependency of
// another, so an indirect link to libcurl is noticed too.
bool CurlIsLoaded() {
    bool found = false;
    dl_iterate_phdr(FindCurl, &found);
    return found;
}

// The sender and loader are linked as the program links them: the mail
// transport's dependencies come only with the transport.
TEST(MailModuleLoader, ProgramDoesNotCarryTheSmtpClient) {
    EXPECT_FALSE(CurlIsLoaded());
    RecordedRun run(TRANSPORT_COMPLETE);
    ASSERT_EQ(CgiSendMail("reader@example.org", "Subject", "Text"), CGI_MAIL_SENT);
    // Asked again after a full send, so that a client brought in by the sender or loader while
    // working would show as well.
    EXPECT_FALSE(CurlIsLoaded());
}

} // namespace
