// The recordset base and the customer recordset over real ODBC drivers: the
// statement it builds, the bound parameter, moving through the result,
// reading values by name, every failure raised as CDBException, and an Open
// that waits out a server's restart. The tests of reading run on every data
// source (SQLite, PostgreSQL, MariaDB, PostgreSQL through pgbouncer),
// each with a connection per Open and with the connection kept across
// recordsets; a source whose server programs or driver are not installed is
// skipped.

#include "customerset.h"
#include "data_sources.h"
#include "long_values.h"
#include "sqlite_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// Longer than the 255 characters a recordset field holds but within the column's 400, so it is
// stored whole and read back cut.
const std::string LONG_NOTE(300, 'n');

// Rows of the table "Lengths", in CustomerID order: text values of lengths
// on both sides of the buffer sizes a driver may be given, a long value
// before a short one, past the bound length and NULL.
struct LengthsRow {
    int notes;   // -1: NULL
    int company; // at most 255, the column's size
};
const LengthsRow LENGTHS_ROWS[] = {
    {0, 1},   {1, 31},   {31, 32}, {32, 33},   {33, 64},  {64, 3}, {65, 255}, {5, 254}, {128, 65},
    {254, 0}, {255, 17}, {256, 2}, {400, 200}, {-1, 128}, {2, 31}, {300, 63}, {3, 1},
};

std::string LengthsText(int length, char letter) {
    std::string text;
    for (int i = 0; i < length; ++i)
        text += static_cast<char>(letter + i % 7);
    return text;
}

std::vector<std::string> LengthsStatements() {
    std::vector<std::string> statements = {
        "CREATE TABLE \"Lengths\" (\"CustomerID\" INTEGER PRIMARY KEY, \"CompanyName\" "
        "VARCHAR(255), \"ContactFirstName\" VARCHAR(255), \"ContactLastName\" VARCHAR(255), "
        "\"BillingAddress\" VARCHAR(255), \"City\" VARCHAR(255), \"StateOrProvince\" "
        "VARCHAR(255), \"PostalCode\" VARCHAR(255), \"Country\" VARCHAR(255), \"ContactTitle\" "
        "VARCHAR(255), \"PhoneNumber\" VARCHAR(255), \"FaxNumber\" VARCHAR(255), "
        "\"EmailAddress\" VARCHAR(255), \"Notes\" VARCHAR(400), \"LevelOfExperience\" "
        "VARCHAR(255))"};
    int id = 0;
    for (const LengthsRow &row : LENGTHS_ROWS) {
        const std::string notes = row.notes < 0 ? "NULL" : "'" + LengthsText(row.notes, 'a') + "'";
        statements.push_back("INSERT INTO \"Lengths\" VALUES (" + std::to_string(++id) + ", '" +
                             LengthsText(row.company, 'A') +
                             "', 'F', 'L', 'A', 'C', 'S', 'P', 'Y', 'T', 'N', NULL, 'E', " + notes +
                             ", 'X')");
    }
    return statements;
}

// The Customers table's CREATE comes first: MakeCustomers makes a database
// of it alone.
std::vector<std::string> FixtureStatements() {
    std::vector<std::string> statements = {
        "CREATE TABLE \"Customers\" (\"CustomerID\" INTEGER PRIMARY KEY, \"CompanyName\" "
        "VARCHAR(255), \"ContactFirstName\" VARCHAR(255), \"ContactLastName\" VARCHAR(255), "
        "\"BillingAddress\" VARCHAR(255), \"City\" VARCHAR(255), \"StateOrProvince\" "
        "VARCHAR(255), \"PostalCode\" VARCHAR(255), \"Country\" VARCHAR(255), \"ContactTitle\" "
        "VARCHAR(255), \"PhoneNumber\" VARCHAR(255), \"FaxNumber\" VARCHAR(255), "
        "\"EmailAddress\" VARCHAR(255), \"Notes\" VARCHAR(400), \"LevelOfExperience\" "
        "VARCHAR(255))",
        "INSERT INTO \"Customers\" VALUES (1, 'Alpha & Sons', 'Ann', 'Archer', '1 Main St', "
        "'Seattle', 'WA', '98101', 'USA', 'Owner', '(206) 555-0101', NULL, 'ann@alpha.example', "
        "'Net 30', 'Expert')",
        "INSERT INTO \"Customers\" VALUES (2, 'Bravo <Bikes>', 'Bob', 'Baker', '2 Oak Ave', "
        "'Vancouver', 'BC', 'V6B 1A1', 'Canada', 'Buyer', '(604) 555-0102', '(604) 555-0199', "
        "NULL, NULL, 'Beginner')",
        "INSERT INTO \"Customers\" VALUES (3, 'Charlie''s Cafe', 'Cy', 'Carter', '3 Pine Rd', "
        "'Spokane', 'WA', '99201', 'USA', NULL, '(509) 555-0103', NULL, NULL, NULL, NULL)",
        "INSERT INTO \"Customers\" VALUES (4, 'Delta Docks', 'Di', 'Dunn', '4 Quay', "
        "'Brisbane', 'Q''Land', '4000', 'Australia', 'Manager', '555-0104', NULL, NULL, NULL, "
        "'Advanced')",
        "INSERT INTO \"Customers\" VALUES (5, 'Echo Electric', NULL, 'Evans', '5 Elm St', "
        "'Toronto', 'ON', 'M5V 2T6', 'Canada', 'Owner', '(416) 555-0105', NULL, NULL, '" +
            LONG_NOTE + "', 'Intermediate')",
        // The customers of an older layout, without StateOrProvince.
        "CREATE TABLE \"Narrow\" (\"CustomerID\" INTEGER PRIMARY KEY, \"CompanyName\" "
        "VARCHAR(255), \"ContactFirstName\" VARCHAR(255), \"ContactLastName\" VARCHAR(255), "
        "\"BillingAddress\" VARCHAR(255), \"City\" VARCHAR(255), \"PostalCode\" VARCHAR(255), "
        "\"Country\" VARCHAR(255), \"ContactTitle\" VARCHAR(255), \"PhoneNumber\" "
        "VARCHAR(255), \"FaxNumber\" VARCHAR(255), \"EmailAddress\" VARCHAR(255), \"Notes\" "
        "VARCHAR(400), \"LevelOfExperience\" VARCHAR(255))",
        "INSERT INTO \"Narrow\" VALUES (1, 'Alpha & Sons', 'Ann', 'Archer', '1 Main St', "
        "'Seattle', '98101', 'USA', 'Owner', '(206) 555-0101', NULL, NULL, NULL, NULL)",
    };
    std::vector<std::string> lengths = LengthsStatements();
    statements.insert(statements.end(), lengths.begin(), lengths.end());
    // The long values of the listing tests, as CompanyName and as Notes.
    std::vector<std::string> longValues = LongValuesStatements("LongValues");
    statements.insert(statements.end(), longValues.begin(), longValues.end());
    return statements;
}

// Every call that waits on a data source is bounded by this (the recordset
// reads the setting once, before its first Open).
const int STATEMENT_TIMEOUT_SECONDS = 2;
// An Open whose server cannot be reached tries again for this long (the
// default, set so that the test's environment cannot change it).
const int CONNECT_RETRY_SECONDS = 2;

// GoogleTest owns the registered object and runs SetUp before the first test and TearDown after
// the last. The servers are not started here but by the first test that needs them.
class DataSourceEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        // Set before any test runs, since the first Open reads the settings and MakePgbouncer
        // copies the timeout into its role. The final 1 replaces a value already in the
        // environment.
        setenv("ORVAK_STATEMENT_TIMEOUT", std::to_string(STATEMENT_TIMEOUT_SECONDS).c_str(), 1);
        setenv("ORVAK_CONNECT_RETRY", std::to_string(CONNECT_RETRY_SECONDS).c_str(), 1);
        source.reset(new SqliteDataSource(FixtureStatements()));
    }
    void TearDown() override {
        ReleaseDataSources();
        source.reset();
    }
    // Static, so that tests can ask it for the paths of its databases; it is null before SetUp and
    // after TearDown.
    static std::unique_ptr<SqliteDataSource> source;
};
std::unique_ptr<SqliteDataSource> DataSourceEnvironment::source;
::testing::Environment *const dataSource =
    ::testing::AddGlobalTestEnvironment(new DataSourceEnvironment);

// A customer recordset that connects with another connect string and reads
// another table.
class OtherSourceCustomerset : public CCustomerset {
  public:
    // The columns and the parameter still come from CCustomerset, so the table has to offer all of
    // its columns or Open raises, as it does for [Narrow].
    OtherSourceCustomerset(const char *connect, const char *table)
        : m_connect(connect), m_table(table) {}
    CString GetDefaultConnect() override { return m_connect; }
    CString GetDefaultSQL() override { return m_table; }

  private:
    CString m_connect;
    CString m_table;
};

// Call it before Open. The parameter count has to agree with the single ? in the filter, and the
// state stays in its member instead of becoming part of the SQL text.
void FilterByState(CCustomerset &set, const char *state) {
    set.m_strStateParam = state;
    set.m_nParams = 1;
    set.m_strFilter = "[StateOrProvince] = ?";
}

// The customer numbers from the current record to the end.
std::vector<int> RemainingIds(CRecordset &set, std::int32_t &id) {
    // `id` must be a reference to the set's own m_CustomerID: MoveNext writes the next number
    // there, and a copy would repeat the first one. From record 3 of five the result is {3, 4, 5},
    // and the set is left at its end.
    std::vector<int> ids;
    while (!set.IsEOF()) {
        ids.push_back(id);
        set.MoveNext();
    }
    return ids;
}

// A NULL comes back as an empty string, and a name the result lacks raises CDBException. The text
// is copied out before the local CString goes.
std::string Value(CRecordset &set, const char *name) {
    CString value;
    set.GetFieldValue(name, value);
    return static_cast<const char *>(value);
}

// The tests that run on each data source; the parameter names the source
// and whether the connection is kept across recordsets.
class CustomerRecordsetOn : public ::testing::TestWithParam<std::tuple<std::string, bool>> {
  protected:
    // A skip or a failed assertion here keeps GoogleTest from running the test body, so in every
    // body `source` is set and its connect string usable. The statements are passed each time but
    // make the table only on the first request.
    void SetUp() override {
        const DataSource &found = GetDataSource(SourceName(), FixtureStatements());
        if (!found.skipReason.empty())
            GTEST_SKIP() << "Skipping the " << SourceName() << " source: " << found.skipReason;
        ASSERT_EQ(found.problem, "");
        source = &found;
        CRecordset::KeepConnection(Kept());
    }
    // Runs after a skipped SetUp too, so that keeping does not carry over into the next test.
    void TearDown() override { CRecordset::KeepConnection(false); }

    const std::string &SourceName() const { return std::get<0>(GetParam()); }
    bool Kept() const { return std::get<1>(GetParam()); }

    // Standard SQL text with the source's identifier quote.
    std::string Quoted(std::string sql) const {
        // Replaces every double quote, so "City" becomes `City` for MariaDB. The text must
        // therefore not hold a double quote that means anything else.
        for (char &c : sql) {
            if (c == '"')
                c = source->expect.quote;
        }
        return sql;
    }

    const DataSource *source = nullptr;
};

// The customer recordset on the test's data source.
class SourceCustomerset : public CCustomerset {
  public:
    // Only the connect string is taken from the source; the table stays the default [Customers].
    explicit SourceCustomerset(const DataSource *source) : m_connect(source->connect.c_str()) {}
    CString GetDefaultConnect() override { return m_connect; }

  private:
    CString m_connect;
};

// Compared character by character with GetSQL, so the order of the columns and the missing blanks
// after the commas matter.
const char SELECT_LIST[] =
    "SELECT \"CustomerID\",\"CompanyName\",\"ContactFirstName\",\"ContactLastName\","
    "\"BillingAddress\",\"City\",\"StateOrProvince\",\"PostalCode\",\"Country\","
    "\"ContactTitle\",\"PhoneNumber\",\"FaxNumber\",\"EmailAddress\",\"Notes\","
    "\"LevelOfExperience\" FROM \"Customers\"";

// The leading blank lets it follow SELECT_LIST directly.
const char FILTER[] = " WHERE \"StateOrProvince\" = ?";

TEST(CustomerRecordset, FreshObjectIsClosedWithItsInitialValues) {
    CCustomerset set(nullptr);
    EXPECT_EQ(set.m_CustomerID, 0);
    // The first fourteen are the text columns, which with m_CustomerID make the 15 fields expected
    // below.
    for (const CString *text :
         {&set.m_CompanyName, &set.m_ContactFirstName, &set.m_ContactLastName,
          &set.m_BillingAddress, &set.m_City, &set.m_StateOrProvince, &set.m_PostalCode,
          &set.m_Country, &set.m_ContactTitle, &set.m_PhoneNumber, &set.m_FaxNumber,
          &set.m_EmailAddress, &set.m_Notes, &set.m_LevelOfExperience, &set.m_strStateParam,
          &set.m_strFilter, &set.m_strSort})
        EXPECT_TRUE(text->IsEmpty());
    EXPECT_EQ(set.m_nFields, 15u);
    EXPECT_EQ(set.m_nParams, 0u);
    EXPECT_EQ(set.m_nDefaultType, CRecordset::snapshot);
    EXPECT_FALSE(set.IsOpen());
    // A recordset that was never opened counts as at its end, so a loop such as the one in
    // RemainingIds stops at once.
    EXPECT_TRUE(set.IsEOF());
    EXPECT_STREQ(set.GetSQL(), "");
}

TEST(CustomerRecordset, CarriesItsRunTimeClass) {
    CCustomerset set;
    EXPECT_STREQ(set.GetRuntimeClass()->m_lpszClassName, "CCustomerset");
    // Compares addresses, which shows CRecordset to be the direct base; IsKindOf below also
    // accepts bases further up.
    EXPECT_EQ(set.GetRuntimeClass()->m_pBaseClass, RUNTIME_CLASS(CRecordset));
    EXPECT_TRUE(set.IsKindOf(RUNTIME_CLASS(CRecordset)));
    EXPECT_TRUE(set.IsKindOf(RUNTIME_CLASS(CObject)));
}

TEST(CustomerRecordset, NamesTheDataSourceAndTableOnEveryCall) {
    CCustomerset set;
    // Asked twice to show that the first call leaves nothing behind that changes the second
    // answer.
    for (int call = 0; call < 2; ++call) {
        EXPECT_STREQ(set.GetDefaultConnect(), "ODBC;DSN=ORVAK");
        EXPECT_STREQ(set.GetDefaultSQL(), "[Customers]");
    }
}

struct StatementCase {
    const char *name;
    const char *state; // null: no filter
    const char *sort;
    std::string statement;
    std::vector<int> ids;
};

TEST_P(CustomerRecordsetOn, BuildsTheStatementWithTheSourcesQuoting) {
    const std::string all = SELECT_LIST;
    // The sorted numbers follow from the fixture: Brisbane 4, Seattle 1, Spokane 3, Toronto 5 and
    // Vancouver 2 give {4, 1, 3, 5, 2}.
    const std::vector<StatementCase> cases = {
        {"no filter, no sort", nullptr, "", all, {1, 2, 3, 4, 5}},
        {"filter only", "WA", "", all + " WHERE \"StateOrProvince\" = ?", {1, 3}},
        {"sort only", nullptr, "[City]", all + " ORDER BY \"City\"", {4, 1, 3, 5, 2}},
        {"filter and sort",
         "WA",
         "[CompanyName]",
         all + " WHERE \"StateOrProvince\" = ? ORDER BY \"CompanyName\"",
         {1, 3}},
    };
    for (const StatementCase &c : cases) {
        SCOPED_TRACE(c.name);
        SourceCustomerset set(source);
        if (c.state)
            FilterByState(set, c.state);
        set.m_strSort = c.sort;
        set.Open(AFX_DB_USE_DEFAULT_TYPE, nullptr, 0);
        // The brackets of the filter and the sort come out as the driver's own quotes, and the ?
        // stays in the text in place of the value.
        EXPECT_EQ(std::string(set.GetSQL()), Quoted(c.statement));
        EXPECT_EQ(RemainingIds(set, set.m_CustomerID), c.ids);
    }
}

struct StateCase {
    const char *name;
    const char *state;
    std::vector<int> ids;
};

TEST_P(CustomerRecordsetOn, StateTravelsAsPlainTextParameter) {
    // Named, so that the pointer taken from it below stays valid through the loop.
    const std::string longState(300, 'W');
    // Pasted into the SQL, "WA' OR '1'='1" would match all five customers; as a parameter it
    // matches none. MariaDB's usual collations ignore case, accents and trailing blanks, so "wa",
    // "WA " and the UTF-8 text W with an accented A would find customers 1 and 3 there unless the
    // comparison is exact. The value of 300 characters must give an empty result and no error.
    const std::vector<StateCase> cases = {
        {"plain value", "BC", {2}},
        {"quote inside the value", "Q'Land", {4}},
        {"quote that would end a literal", "WA' OR '1'='1", {}},
        {"comparison is exact", "wa", {}},
        {"trailing blank counts", "WA ", {}},
        {"accent counts", "W\xc3\x81", {}},
        {"empty value", "", {}},
        {"value longer than the column's length", longState.c_str(), {}},
    };
    for (const StateCase &c : cases) {
        SCOPED_TRACE(c.name);
        SourceCustomerset set(source);
        FilterByState(set, c.state);
        set.Open();
        // The text is the same for every value, the empty one included: an empty state still
        // filters and does not list everyone.
        EXPECT_EQ(std::string(set.GetSQL()), Quoted(std::string(SELECT_LIST) + FILTER));
        EXPECT_EQ(RemainingIds(set, set.m_CustomerID), c.ids);
    }
}

TEST_P(CustomerRecordsetOn, MoveFirstRightAfterOpenStaysOnTheFirstRecord) {
    SourceCustomerset set(source);
    set.m_strSort = "[CustomerID]";
    set.Open();
    ASSERT_FALSE(set.IsEOF());
    EXPECT_EQ(set.m_CustomerID, 1);
    // Nothing has been passed yet, so this must neither skip the first row nor repeat it, which
    // the full list below confirms.
    set.MoveFirst();
    EXPECT_EQ(set.m_CustomerID, 1);
    EXPECT_EQ(RemainingIds(set, set.m_CustomerID), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST_P(CustomerRecordsetOn, MoveFirstAfterMovesReadsTheResultAgain) {
    SourceCustomerset set(source);
    FilterByState(set, "WA");
    set.Open();
    set.MoveNext();
    EXPECT_EQ(set.m_CustomerID, 3);
    // MariaDB's connect string asks for a forward-only result, where the first row cannot be
    // reached by scrolling back.
    set.MoveFirst();
    EXPECT_EQ(set.m_CustomerID, 1);
    EXPECT_EQ(RemainingIds(set, set.m_CustomerID), (std::vector<int>{1, 3}));
    set.MoveFirst(); // from the end as well
    EXPECT_FALSE(set.IsEOF());
    EXPECT_EQ(RemainingIds(set, set.m_CustomerID), (std::vector<int>{1, 3}));
}

// A result left before its end (a client that went away) is never where the
// next read starts: not after MoveFirst, and not for the next Open of the
// same statement, which a kept connection may serve from a kept statement.
TEST_P(CustomerRecordsetOn, ResultLeftBeforeItsEndStartsAgainFromTheFirstRecord) {
    const std::vector<int> all = {1, 2, 3, 4, 5};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        SourceCustomerset set(source);
        set.m_strSort = "[CustomerID]";
        set.Open();
        set.MoveNext();
        set.MoveNext();
        EXPECT_EQ(set.m_CustomerID, 3);
        // Both rounds stand on record 3 with 4 and 5 unread. Round 0 goes back within the open
        // recordset, and round 1 closes it and opens it again.
        if (round == 0) {
            set.MoveFirst();
            EXPECT_EQ(RemainingIds(set, set.m_CustomerID), all);
        } else {
            set.Close();
            set.Open();
            EXPECT_EQ(RemainingIds(set, set.m_CustomerID), all);
        }
    }
    // A new object with the same statement text, so on a kept connection it may meet whatever the
    // earlier recordsets left there.
    SourceCustomerset again(source);
    again.m_strSort = "[CustomerID]";
    again.Open();
    EXPECT_EQ(RemainingIds(again, again.m_CustomerID), all);
}

TEST_P(CustomerRecordsetOn, MovingPastTheEndRaises) {
    SourceCustomerset set(source);
    FilterByState(set, "BC");
    set.Open();
    // BC matches customer 2 alone, so this move reaches the end without raising; only a further
    // move from the end raises.
    set.MoveNext();
    ASSERT_TRUE(set.IsEOF());
    EXPECT_THROW(set.MoveNext(), CDBException);
}

TEST_P(CustomerRecordsetOn, EmptyResultIsAtTheEndRightAfterOpen) {
    SourceCustomerset set(source);
    FilterByState(set, "ZZ");
    set.Open();
    EXPECT_TRUE(set.IsOpen());
    EXPECT_TRUE(set.IsEOF());
    // Allowed on an empty result, unlike MoveNext at the end. The read below raises although the
    // column exists, because there is no current record.
    set.MoveFirst();
    EXPECT_TRUE(set.IsEOF());
    CString value;
    EXPECT_THROW(set.GetFieldValue("CompanyName", value), CDBException);
}

TEST_P(CustomerRecordsetOn, MembersHoldTheCurrentRecord) {
    SourceCustomerset set(source);
    set.m_strSort = "[CustomerID]";
    set.Open();
    EXPECT_EQ(set.m_CustomerID, 1);
    EXPECT_STREQ(set.m_CompanyName, "Alpha & Sons");
    EXPECT_STREQ(set.m_StateOrProvince, "WA");
    EXPECT_STREQ(set.m_FaxNumber, ""); // NULL
    // Covers both changes between a value and NULL: the fax goes from NULL to a number, and the
    // notes from 'Net 30' to NULL. Text left over from the first record would show in m_Notes.
    set.MoveNext();
    EXPECT_STREQ(set.m_CompanyName, "Bravo <Bikes>");
    EXPECT_STREQ(set.m_FaxNumber, "(604) 555-0199");
    EXPECT_STREQ(set.m_Notes, "");
}

struct FieldCase {
    const char *name;
    const char *column;
    std::string value;
};

TEST_P(CustomerRecordsetOn, GetFieldValueReadsByResultSetName) {
    const std::vector<FieldCase> cases = {
        {"exact name", "CompanyName", "Echo Electric"},
        {"any case", "companyNAME", "Echo Electric"},
        {"number as decimal text", "CustomerID", "5"},
        {"NULL as empty text", "ContactFirstName", ""},
        {"value past the bound length whole", "Notes", LONG_NOTE},
    };
    SourceCustomerset set(source);
    FilterByState(set, "ON");
    set.Open();
    ASSERT_FALSE(set.IsEOF());
    for (const FieldCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Value(set, c.column), c.value);
    }
    EXPECT_EQ(set.m_Notes.Str(), LONG_NOTE);
}

// Every text value reads whole, past the bound length too, whatever the lengths
// of the values before it, in the first run of the statement and in a later
// one (which a kept connection runs on the statement it kept).
TEST_P(CustomerRecordsetOn, TextValuesOfEveryLengthReadWhole) {
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        OtherSourceCustomerset set(source->connect.c_str(), "[Lengths]");
        set.m_strSort = "[CustomerID]";
        set.Open();
        for (const LengthsRow &row : LENGTHS_ROWS) {
            SCOPED_TRACE("customer " + std::to_string(set.m_CustomerID));
            ASSERT_FALSE(set.IsEOF());
            const std::string notes = row.notes < 0 ? "" : LengthsText(row.notes, 'a');
            const std::string company = LengthsText(row.company, 'A');
            EXPECT_EQ(set.m_Notes.Str(), notes);
            EXPECT_EQ(Value(set, "Notes"), notes);
            EXPECT_EQ(set.m_CompanyName.Str(), company);
            EXPECT_EQ(Value(set, "CompanyName"), company);
            EXPECT_STREQ(set.m_LevelOfExperience, "X");
            EXPECT_STREQ(set.m_FaxNumber, "");
            set.MoveNext();
        }
        EXPECT_TRUE(set.IsEOF());
        // Read again from the first row, with the buffers as they grew.
        set.MoveFirst();
        EXPECT_EQ(set.m_CustomerID, 1);
        EXPECT_EQ(set.m_CompanyName.Str(), LengthsText(LENGTHS_ROWS[0].company, 'A'));
    }
}

// Values longer than their buffer (multi-byte characters across its edge
// among them) read whole into the members and by name, with the members
// filled and without, in a first run of the statement and in a later one
// (a kept statement on a kept connection), by name in and out of the
// result's order.
TEST_P(CustomerRecordsetOn, LongValuesReadWholeIntoMembersAndByName) {
    const std::vector<std::string> values = LongValues();
    for (bool fill : {true, false}) {
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(std::string(fill ? "members filled" : "by name only") + ", run " +
                         std::to_string(run));
            OtherSourceCustomerset set(source->connect.c_str(), "[LongValues]");
            set.FillMembers(fill);
            set.m_strSort = "[CustomerID]";
            set.Open();
            for (size_t i = 0; i < values.size(); ++i) {
                SCOPED_TRACE("customer " + std::to_string(i + 1));
                ASSERT_FALSE(set.IsEOF());
                const std::string &value = values[i];
                if (fill) {
                    EXPECT_EQ(set.m_CompanyName.Str(), value);
                    EXPECT_EQ(set.m_Notes.Str(), value);
                }
                // Notes comes after CompanyName in the result; odd records
                // ask for it first.
                if (i % 2 == 1) {
                    EXPECT_EQ(Value(set, "Notes"), value);
                }
                EXPECT_EQ(Value(set, "CompanyName"), value);
                EXPECT_EQ(Value(set, "Notes"), value);
                EXPECT_EQ(Value(set, "CompanyName"), value); // asked again on the record
                set.MoveNext();
            }
            EXPECT_TRUE(set.IsEOF());
        }
    }
}

// Members of a recordset that does not fill them: emptied when filling is
// turned off and never written while it stays off, whatever is read by
// name; filled from the current record when it is turned on again; the
// setting kept across Close and Open. Values by name are the current
// record's throughout, columns asked for on one record and not the next
// included.
TEST_P(CustomerRecordsetOn, UnreadMembersStayEmptyUntilFillingIsTurnedOn) {
    SourceCustomerset set(source);
    EXPECT_TRUE(set.FillsMembers());
    set.m_strSort = "[CustomerID]";
    set.Open();
    EXPECT_STREQ(set.m_CompanyName, "Alpha & Sons");
    set.FillMembers(false);
    EXPECT_FALSE(set.FillsMembers());

    struct Step {
        int id;
        const char *column; // read by name on this record
        const char *value;
    };
    const std::vector<Step> steps = {
        {1, "City", "Seattle"},
        {2, "ContactLastName", "Baker"},
        {2, "CompanyName", "Bravo <Bikes>"},
        {3, "PhoneNumber", "(509) 555-0103"},
        {3, "City", "Spokane"},
        {4, "StateOrProvince", "Q'Land"},
        {4, "CustomerID", "4"},
    };
    int at = 1;
    for (const Step &step : steps) {
        SCOPED_TRACE(std::to_string(step.id) + " " + step.column);
        while (at < step.id) {
            set.MoveNext();
            ++at;
        }
        EXPECT_EQ(Value(set, step.column), step.value);
        EXPECT_EQ(set.m_CustomerID, 0);
        for (const CString *member : {&set.m_CompanyName, &set.m_City, &set.m_ContactLastName,
                                      &set.m_StateOrProvince, &set.m_PhoneNumber})
            EXPECT_STREQ(*member, "");
    }
    set.FillMembers(true);
    EXPECT_EQ(set.m_CustomerID, 4);
    EXPECT_STREQ(set.m_CompanyName, "Delta Docks");
    EXPECT_STREQ(set.m_City, "Brisbane");
    set.MoveNext();
    EXPECT_EQ(set.m_CustomerID, 5);
    EXPECT_STREQ(set.m_Notes, LONG_NOTE.c_str());
    set.FillMembers(false);
    EXPECT_EQ(set.m_CustomerID, 0);
    EXPECT_STREQ(set.m_Notes, "");

    // Opened again with filling off: nothing is written, from the first record on.
    set.Close();
    FilterByState(set, "WA");
    set.Open();
    EXPECT_FALSE(set.FillsMembers());
    EXPECT_EQ(set.m_CustomerID, 0);
    EXPECT_EQ(Value(set, "CustomerID"), "1");
    set.MoveNext();
    EXPECT_EQ(Value(set, "CompanyName"), "Charlie's Cafe");
    EXPECT_EQ(set.m_CustomerID, 0);
    EXPECT_STREQ(set.m_CompanyName, "");
    set.MoveNext();
    EXPECT_TRUE(set.IsEOF());
    set.FillMembers(true); // at the end: nothing to read
    EXPECT_EQ(set.m_CustomerID, 0);
}

TEST_P(CustomerRecordsetOn, GetFieldValueRaisesForNamesTheResultLacks) {
    SourceCustomerset set(source);
    set.Open();
    // Brackets belong to the names in a statement and not to those of the result. "CompanyNam"
    // shows that the beginning of a name is no match.
    for (const char *name : {"NoSuchColumn", "[CompanyName]", "", "CompanyNam"}) {
        SCOPED_TRACE(name);
        CString value = "kept";
        EXPECT_THROW(set.GetFieldValue(name, value), CDBException);
    }
}

TEST_P(CustomerRecordsetOn, ClosedRecordsetCanBeOpenedAgain) {
    SourceCustomerset set(source);
    set.Open();
    set.Close();
    EXPECT_FALSE(set.IsOpen());
    EXPECT_TRUE(set.IsEOF());
    // Set between the two opens, which shows that Open takes the filter and the parameter as they
    // are at that moment.
    FilterByState(set, "BC");
    set.Open();
    EXPECT_EQ(RemainingIds(set, set.m_CustomerID), (std::vector<int>{2}));
}

struct FailureCase {
    const char *name;
    const char *connect;
    const char *table;
    const char *sqlState; // expected SQLSTATE
    const char *words;    // part of the driver's message
};

// Opens the set and checks the state, the driver's words and how the message begins. ADD_FAILURE
// does not leave the function, so the closing checks run whether or not Open raised.
void ExpectRaises(CRecordset &set, const char *sqlState, const char *words) {
    try {
        set.Open();
        ADD_FAILURE() << "Open did not raise";
    } catch (const CDBException &e) {
        EXPECT_STREQ(e.SqlState(), sqlState);
        EXPECT_NE(std::string(e.what()).find(words), std::string::npos) << e.what();
        // rfind from position 0 can match only at the beginning, so this asks whether the message
        // starts with, for example, "SQLSTATE 42P01".
        EXPECT_EQ(std::string(e.what()).rfind(std::string("SQLSTATE ") + sqlState, 0), 0u)
            << e.what();
    }
    EXPECT_FALSE(set.IsOpen());
    EXPECT_TRUE(set.IsEOF());
}

TEST(CustomerRecordset, DataSourceNamesTheDriverManagerLacksRaise) {
    // IM002 comes from the driver manager before a driver is involved, so these cases need no run
    // on each data source. The second shows that a connect string without "ODBC;" gets as far as
    // the same lookup.
    const std::vector<FailureCase> cases = {
        {"no such data source", "ODBC;DSN=ORVAK_NOT_DEFINED", "[Customers]", "IM002",
         "Data source name not found"},
        {"connect string without the prefix", "DSN=ORVAK_NOT_DEFINED", "[Customers]", "IM002",
         "Data source name not found"},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        OtherSourceCustomerset set(c.connect, c.table);
        ExpectRaises(set, c.sqlState, c.words);
    }
}

TEST_P(CustomerRecordsetOn, DataSourceFailuresRaiseWithTheDriversMessage) {
    const DataSourceExpectations &expect = source->expect;
    // The first case may take as long as the connect retry, since a server that refuses the
    // connection is tried again until that time is up. With keeping on, its different connect
    // string must not be answered by a connection kept for the working source.
    const std::vector<FailureCase> cases = {
        {"source that cannot be reached", source->unreachableConnect.c_str(), "[Customers]",
         expect.downState, expect.downWords},
        {"statement the source rejects", source->connect.c_str(), "[NoSuchTable]",
         expect.noTableState, expect.noTableWords},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        OtherSourceCustomerset set(c.connect, c.table);
        ExpectRaises(set, c.sqlState, c.words);
    }
    if (SourceName() == "sqlite") {
        struct stat info;
        // SQLite by default creates a database file that is missing, and a file made here would
        // let a later open of the same source succeed.
        EXPECT_NE(stat(DataSourceEnvironment::source->MissingDatabase().c_str(), &info), 0)
            << "the driver created the missing database";
    }
}

// FailingTable builds its select list from these, so they have to cover every column the customer
// recordset reads.
const char *const COLUMN_NAMES[] = {
    "CustomerID",  "CompanyName",     "ContactFirstName", "ContactLastName", "BillingAddress",
    "City",        "StateOrProvince", "PostalCode",       "Country",         "ContactTitle",
    "PhoneNumber", "FaxNumber",       "EmailAddress",     "Notes",           "LevelOfExperience",
};

// The customers as a table text whose CompanyName fails to evaluate on the
// third customer, so that reading it breaks off there (or, on a source that
// reads the whole result at once, its Open fails).
std::string FailingTable(const DataSource &source) {
    // The names stay in brackets for the recordset to quote. Customers 1 and 2 take the ELSE
    // branch and read normally, and 3 evaluates the failing value. The closing alias is needed
    // because MariaDB demands one for a subquery in FROM.
    std::string table = "(SELECT ";
    for (const char *name : COLUMN_NAMES) {
        // Comparing pointers is enough here: the loop hands out the array's own pointers, and only
        // the first element must go without a comma.
        if (name != COLUMN_NAMES[0])
            table += ", ";
        if (std::strcmp(name, "CompanyName") == 0)
            table += std::string("CASE WHEN [CustomerID] = 3 THEN ") + source.expect.failingValue +
                     " ELSE [CompanyName] END AS [CompanyName]";
        else
            table += std::string("[") + name + "]";
    }
    return table + " FROM [Customers]) AS [Failing]";
}

// What a second recordset on the same data source does while the first
// one is reading.
enum class Second { failsToOpen, failsMidRead, readsToTheEnd, closesMidRead, destroyedMidRead };

struct TwoRecordsetCase {
    const char *name;
    Second second;
};

TEST_P(CustomerRecordsetOn, AnotherRecordsetNeverCutsTheRowsOfOneThatReads) {
    const std::vector<TwoRecordsetCase> cases = {
        {"the other fails to open", Second::failsToOpen},
        {"the other fails while reading", Second::failsMidRead},
        {"the other reads to the end and closes", Second::readsToTheEnd},
        {"the other closes after its first row", Second::closesMidRead},
        {"the other is destroyed after its first row", Second::destroyedMidRead},
    };
    const std::vector<int> all = {1, 2, 3, 4, 5};
    const std::string failing = FailingTable(*source);
    for (const TwoRecordsetCase &c : cases) {
        SCOPED_TRACE(c.name);
        SourceCustomerset reader(source);
        reader.m_strSort = "[CustomerID]";
        reader.Open();
        ASSERT_FALSE(reader.IsEOF());
        std::vector<int> seen;
        // Notes the current number before moving on, so `seen` shows a lost row as a gap and a
        // repeated one as a double.
        auto step = [&] {
            seen.push_back(reader.m_CustomerID);
            reader.MoveNext();
        };
        step();
        {
            // Decides which outcome is right: a case that should fail must end in the catch below,
            // and the others must not.
            const bool fails = c.second == Second::failsToOpen || c.second == Second::failsMidRead;
            OtherSourceCustomerset other(source->connect.c_str(),
                                         c.second == Second::failsToOpen    ? "[NoSuchTable]"
                                         : c.second == Second::failsMidRead ? failing.c_str()
                                                                            : "[Customers]");
            // The failing table is read unsorted, since a sort would have to evaluate all rows,
            // the failing one included, before it gave the first.
            other.m_strSort = fails ? "" : "[CustomerID]";
            try {
                other.Open();
                // The reader moves while the other recordset is open. If the other's Open raised,
                // this step is passed over and the remaining rows are read after the block, so
                // `seen` still has to come to {1, 2, 3, 4, 5}.
                step();
                if (c.second == Second::readsToTheEnd) {
                    EXPECT_EQ(RemainingIds(other, other.m_CustomerID), all);
                    other.Close();
                } else {
                    // For destroyedMidRead this is the last call on the other recordset, and the
                    // end of the block destroys it while it is still open.
                    other.MoveNext();
                    if (c.second == Second::closesMidRead)
                        other.Close();
                    // Only the failing table is read on here, until customer 3 raises. For the
                    // other cases `fails` is false and the loop does not start.
                    while (fails && !other.IsEOF())
                        other.MoveNext();
                }
                EXPECT_FALSE(fails) << "the other recordset read all its rows";
            } catch (const CDBException &e) {
                EXPECT_TRUE(fails) << e.what();
            }
        }
        // By now the other recordset is destroyed, so these rows are read after all it could do to
        // a shared connection.
        std::vector<int> rest = RemainingIds(reader, reader.m_CustomerID);
        seen.insert(seen.end(), rest.begin(), rest.end());
        EXPECT_EQ(seen, all);
        reader.Close();

        // And the next recordset reads as ever.
        SourceCustomerset next(source);
        next.m_strSort = "[CustomerID]";
        next.Open();
        EXPECT_EQ(RemainingIds(next, next.m_CustomerID), all);
    }
}

struct KeepOffCase {
    const char *name;
    bool keepAgain; // keeping turned on again, and another recordset opened
    bool close;     // closed after reading; else destroyed while open
};

TEST_P(CustomerRecordsetOn, KeepingTurnedOffWhileOpenLeavesTheRecordsetReading) {
    const std::vector<KeepOffCase> cases = {
        {"read on and closed", false, true},
        {"destroyed while open", false, false},
        {"kept again, another one opened, then read on", true, true},
        {"kept again, another one opened, then destroyed", true, false},
    };
    for (const KeepOffCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Turned on whatever the test's parameter says, because the case needs a kept connection
        // to turn off; the last line of the test restores the parameter's choice.
        CRecordset::KeepConnection(true);
        // Held by pointer so that the test chooses when it is destroyed, ahead of the last change
        // of keeping in each round.
        std::unique_ptr<SourceCustomerset> set(new SourceCustomerset(source));
        set->m_strSort = "[CustomerID]";
        set->Open();
        set->MoveNext();
        ASSERT_EQ(set->m_CustomerID, 2);
        // The set is open on record 2 with three more rows to come, and it must not lose them with
        // the connection no longer kept.
        CRecordset::KeepConnection(false);
        if (c.keepAgain) {
            // The other recordset opens and reads all its rows while the first is still open, and
            // is gone again before the first reads on.
            CRecordset::KeepConnection(true);
            SourceCustomerset another(source);
            another.m_strSort = "[CustomerID]";
            another.Open();
            EXPECT_EQ(RemainingIds(another, another.m_CustomerID),
                      (std::vector<int>{1, 2, 3, 4, 5}));
        }
        if (c.close) {
            EXPECT_EQ(RemainingIds(*set, set->m_CustomerID), (std::vector<int>{2, 3, 4, 5}));
            set->Close();
            EXPECT_FALSE(set->IsOpen());
        }
        // Where the case did not close the set, it is still open here and its destructor has to
        // end the read.
        set.reset();
        CRecordset::KeepConnection(false);
    }
    CRecordset::KeepConnection(Kept());
}

struct MissingColumnCase {
    const char *name;
    const char *state; // null: no filter
};

TEST_P(CustomerRecordsetOn, TableLackingABoundColumnRaisesNamingIt) {
    // SQLite can take a double-quoted name that matches no column as a text literal.
    // "StateOrProvince" = ? would then compare that text with the parameter, which is the same
    // word in the third case, and the row would be found as if the column existed.
    const std::vector<MissingColumnCase> cases = {
        {"listing", nullptr},
        {"sorted", nullptr},
        {"state that is the missing column's name", "StateOrProvince"},
    };
    for (const MissingColumnCase &c : cases) {
        SCOPED_TRACE(c.name);
        OtherSourceCustomerset set(source->connect.c_str(), "[Narrow]");
        if (c.state)
            FilterByState(set, c.state);
        // City exists in [Narrow], so the missing state column remains the only reason to fail.
        if (std::strcmp(c.name, "sorted") == 0)
            set.m_strSort = "[City]";
        try {
            set.Open();
            ADD_FAILURE() << "opened; the first row's state is " << set.m_StateOrProvince.Str();
        } catch (const CDBException &e) {
            // Only the column's name is looked for, because the SQLSTATE and the wording differ
            // between drivers.
            EXPECT_NE(std::string(e.what()).find("StateOrProvince"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(set.IsOpen());
    }
    // A correct table opens as before, on the same connection or a new one.
    SourceCustomerset set(source);
    FilterByState(set, "WA");
    set.Open();
    EXPECT_EQ(RemainingIds(set, set.m_CustomerID), (std::vector<int>{1, 3}));
}

TEST_P(CustomerRecordsetOn, StatementRunningPastTheTimeoutRaises) {
    // SQLite has no pausing table and returns in both variants; MariaDB returns only in the one
    // without a kept connection.
    const DataSourceExpectations &expect = source->expect;
    // Not skipped (a skip would mark a server source's whole group so):
    // where the driver bounds nothing, there is nothing to see.
    if (!expect.pausingTable || (expect.boundedOnlyWhenKept && !Kept()))
        return;
    char table[256];
    // The pause is 3 * 2 = 6 seconds against a bound of 2. The source's text serves as the format,
    // so it must hold one %d and no other percent sign.
    std::snprintf(table, sizeof table, expect.pausingTable, 3 * STATEMENT_TIMEOUT_SECONDS);
    OtherSourceCustomerset slow(source->connect.c_str(), table);
    try {
        slow.Open();
        ADD_FAILURE() << "a statement of " << 3 * STATEMENT_TIMEOUT_SECONDS
                      << " s ran to its end under a timeout of " << STATEMENT_TIMEOUT_SECONDS
                      << " s";
    } catch (const CDBException &e) {
        // The driver's own bound ends it (PostgreSQL cancels the statement,
        // the MariaDB connector stops reading), before the recordset's.
        EXPECT_STRNE(e.SqlState(), "HYT00") << e.what();
    }
    EXPECT_FALSE(slow.IsOpen());
    // And the next Open reads as ever.
    SourceCustomerset set(source);
    FilterByState(set, "WA");
    set.Open();
    EXPECT_EQ(RemainingIds(set, set.m_CustomerID), (std::vector<int>{1, 3}));
}

struct RestartCase {
    const char *name;
    bool readBefore; // a recordset read from the source before the server stopped
};

TEST_P(CustomerRecordsetOn, OpenWaitsOutAServerRestart) {
    // SetUp has made the source by now, so an empty switch means that it has no server.
    const ServerSwitch server = ServerOf(SourceName());
    // Not skipped (a skip would mark a server source's whole group so): a
    // source without a server has nothing to show.
    if (!server.stop)
        return;
    const std::vector<RestartCase> cases = {
        {"server down before the first connection", false},
        {"server restarted after a read (under the kept connection when kept)", true},
    };
    for (const RestartCase &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.readBefore) {
            SourceCustomerset before(source);
            FilterByState(before, "WA");
            before.Open();
            EXPECT_EQ(RemainingIds(before, before.m_CustomerID), (std::vector<int>{1, 3}));
        }
        ASSERT_TRUE(server.stop());
        // The open runs on a thread of its own while this one starts the
        // server again, well within the retry time (a server may be tied to
        // the thread that starts it).
        std::thread open([&] {
            SourceCustomerset set(source);
            FilterByState(set, "WA");
            // Caught inside the thread, because an exception leaving a thread's function ends the
            // whole program.
            try {
                set.Open();
                EXPECT_EQ(RemainingIds(set, set.m_CustomerID), (std::vector<int>{1, 3}));
            } catch (const CDBException &e) {
                ADD_FAILURE() << "the open did not wait out the restart: " << e.what();
            }
        });
        // Gives the open time to meet the stopped server first. Of the 2 seconds of retrying about
        // 1.7 are left, and the restart has to fit into them.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::string problem;
        // Kept and asserted only after the join: a failed ASSERT returns at once, and destroying a
        // thread that is not joined ends the program.
        const bool restarted = server.restart(problem);
        open.join();
        ASSERT_TRUE(restarted) << problem;
    }
}

// A SQLite database at `path` (replacing any) with customers of these numbers.
void MakeCustomers(const std::string &path, const std::vector<int> &ids) {
    // An old file would make CREATE TABLE fail. That there may be none to remove does not matter.
    std::remove(path.c_str());
    // Only the customers table is made. The rows set two columns and leave the others NULL, which
    // is enough for reading the numbers.
    std::vector<std::string> statements = {FixtureStatements().front()};
    for (int id : ids)
        statements.push_back("INSERT INTO \"Customers\" (\"CustomerID\", \"CompanyName\") "
                             "VALUES (" +
                             std::to_string(id) + ", 'Company " + std::to_string(id) + "')");
    MakeSqliteDatabase(path, statements);
    // Sets the mode whatever the umask is, so each new file starts out readable.
    chmod(path.c_str(), 0644);
}

// Uses a recordset of its own for each call and destroys it on return, so two calls in a row share
// a connection only if one is kept. A failing Open raises through to the caller.
std::vector<int> IdsFrom(const std::string &connect) {
    OtherSourceCustomerset set(connect.c_str(), "[Customers]");
    set.m_strSort = "[CustomerID]";
    set.Open();
    return RemainingIds(set, set.m_CustomerID);
}

// The message of the failing Open, or "opened".
std::string FailureOf(const std::string &connect) {
    // The numbers are dropped, as only success or failure counts. A failure while reading on is
    // reported as well as one in Open.
    try {
        IdsFrom(connect);
    } catch (const CDBException &e) {
        return e.what();
    }
    return "opened";
}

// Gives the message to measure a kept connection against. It leaves keeping turned on whatever it
// was before, so call it only where it should be on.
std::string FreshFailureOf(const std::string &connect) {
    CRecordset::KeepConnection(false);
    std::string failure = FailureOf(connect);
    CRecordset::KeepConnection(true);
    return failure;
}

struct FileSourceCase {
    const char *name;
    std::string connect;
};

TEST(KeptSqliteConnection, FollowsTheFileItsDataSourceNames) {
    const std::string path = DataSourceEnvironment::source->SwapDatabase();
    // Both cases work on the same file. NoCreat=1 keeps the driver from making a new one once the
    // file has been removed.
    const std::vector<FileSourceCase> cases = {
        {"file named by the DSN", "ODBC;DSN=ORVAK_SWAP"},
        {"file named by the connect string",
         "ODBC;DRIVER=SQLite3;Database=" + path + ";StepAPI=1;NoCreat=1"},
    };
    for (const FileSourceCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each file holds different numbers, {1, 2}, then {7}, then {8}, so the result tells which
        // file was read.
        MakeCustomers(path, {1, 2});
        CRecordset::KeepConnection(true);
        EXPECT_EQ(IdsFrom(c.connect), (std::vector<int>{1, 2}));

        // Replaced by a rename, as a new database is put in place.
        MakeCustomers(path + ".new", {7});
        // An open connection still holds the old file after the rename, so one kept without a look
        // at the path would go on answering {1, 2}.
        ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
        EXPECT_EQ(IdsFrom(c.connect), (std::vector<int>{7}));
        // Read twice: the first Open has to notice the change, and the second has to work with
        // what that one left.
        EXPECT_EQ(IdsFrom(c.connect), (std::vector<int>{7}));

        // Removed: the failure of a fresh connect.
        ASSERT_EQ(unlink(path.c_str()), 0);
        // The fresh failure is taken first and must be a real one, so the comparison below cannot
        // pass with both sides saying "opened".
        const std::string fresh = FreshFailureOf(c.connect);
        EXPECT_NE(fresh, "opened");
        EXPECT_EQ(FailureOf(c.connect), fresh);

        // Made unreadable (root reads it all the same).
        MakeCustomers(path, {8});
        // Reads the new file once before its mode changes. Permissions are checked when a file is
        // opened, so a connection already holding it could go on reading.
        EXPECT_EQ(IdsFrom(c.connect), (std::vector<int>{8}));
        ASSERT_EQ(chmod(path.c_str(), 0), 0);
        if (geteuid() != 0) {
            const std::string unreadable = FreshFailureOf(c.connect);
            EXPECT_NE(unreadable, "opened");
            EXPECT_EQ(FailureOf(c.connect), unreadable);
        } else {
            EXPECT_EQ(IdsFrom(c.connect), (std::vector<int>{8}));
        }
        // With the mode restored the same file must be readable again, so the failure just seen
        // must not stick.
        chmod(path.c_str(), 0644);
        EXPECT_EQ(IdsFrom(c.connect), (std::vector<int>{8}));
        // Turns keeping off and removes the file, so the next case starts without either.
        CRecordset::KeepConnection(false);
        unlink(path.c_str());
    }
}

struct MessageCase {
    const char *name;
    unsigned size;
    int result;
    std::string copied;
};

TEST(DatabaseException, GetErrorMessageCutsToTheBuffer) {
    const CDBException e("HY000", "SQLSTATE HY000: disk full");
    // The message has 25 characters, so 26 bytes hold it with its terminator and 25 bytes hold
    // only 24 of them. A size of 1 still counts as success with an empty text, while 0 returns 0
    // and writes nothing.
    const std::vector<MessageCase> cases = {
        {"room to spare", 64, 1, "SQLSTATE HY000: disk full"},
        {"exactly the length and the terminator", 26, 1, "SQLSTATE HY000: disk full"},
        {"one short", 25, 1, "SQLSTATE HY000: disk ful"},
        {"only the terminator", 1, 1, ""},
        {"no room at all", 0, 0, "untouched"},
    };
    for (const MessageCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Filled beforehand, so the case of size 0 can show that the buffer was left alone.
        char buffer[64] = "untouched";
        // Starts at 99 to show that the call sets it to 0, even where there is no room for the
        // message.
        unsigned help = 99;
        EXPECT_EQ(e.GetErrorMessage(buffer, c.size, &help), c.result);
        EXPECT_EQ(std::string(buffer), c.copied);
        EXPECT_EQ(help, 0u);
    }
}

// "sqlite", "sqlite_kept", "postgres", ...
INSTANTIATE_TEST_SUITE_P(DataSources, CustomerRecordsetOn,
                         ::testing::Combine(::testing::ValuesIn(DataSourceNames()),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<std::string, bool>> &info) {
                             // The four sources with keeping off and on give eight runs of each
                             // test. GoogleTest needs these names to be unique and free of blanks
                             // and dashes, so ("pgbouncer", true) becomes "pgbouncer_kept".
                             return std::get<0>(info.param) +
                                    (std::get<1>(info.param) ? "_kept" : "");
                         });

} // namespace
