/*
 * Write SQL that fills the Customers table with `count` customers of
 * realistic, varied values: names with accents and apostrophes, companies
 * with "&", addresses whose city, state, postal code and country agree,
 * optional fax numbers and notes (some with line breaks or markup-like
 * text), so that escaping and text conversion do real work.
 *
 *   gen_customers COUNT > rows.sql
 *
 * The output is deterministic for a given count (fixed seed). It holds the
 * INSERT statements inside one transaction, then the index the State page
 * reads by (made when it is missing, as data/customers.sql makes it); the
 * table must exist.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Every random choice in the program draws from this one state, so adding, dropping or reordering
   a draw changes all values that follow it. The seed must not be zero: shifts and xors of zero
   give zero, and every draw would then be 0. */
static uint64_t rngState = 0x9E3779B97F4A7C15ull;

/* The three shift-and-xor steps advance the state and can't turn a nonzero value into zero. The
   multiplication scrambles only the returned number and isn't stored back. */
static uint64_t Next(void) {
    /* xorshift64* */
    rngState ^= rngState >> 12;
    rngState ^= rngState << 25;
    rngState ^= rngState >> 27;
    return rngState * 0x2545F4914F6CDD1Dull;
}

/* Yields 0 to n - 1 by taking the remainder of one draw; n must not be 0, since that would divide
   by zero. */
static unsigned Below(unsigned n) {
    return (unsigned)(Next() % n);
}

/* Works on true arrays only; given a pointer, sizeof would measure the pointer instead of the
   table. */
#define COUNT_OF(a) (sizeof(a) / sizeof((a)[0]))
/* One expansion makes exactly one draw, as sizeof doesn't evaluate its operand. Separate uses are
   independent, so two picks from the same table can give the same entry. */
#define PICK(a) ((a)[Below(COUNT_OF(a))])

static const char *const firstNames[] = {
    "James",    "Mary",      "Robert",  "Patricia", "John",    "Jennifer", "Michael", "Linda",
    "David",    "Elizabeth", "William", "Barbara",  "Richard", "Susan",    "Joseph",  "Jessica",
    "Thomas",   "Sarah",     "Carlos",  "Karen",    "Daniel",  "Nancy",    "Matthew", "Lisa",
    "José",     "Zoë",       "André",   "Chloé",    "Mei",     "Hiroshi",  "Priya",   "Anil",
    "Olga",     "Sven",      "Ingrid",  "Fatima",   "Omar",    "Siobhán",  "Seán",    "Renée",
    "François", "Björn",     "Ana",     "Luis",     "Grace",   "Kevin",    "Emily",   "Jamal"};

/* The names with apostrophes or spaces exercise both PutSqlText and MailPart: "O'Brien" is written
   as O''Brien in the SQL and becomes "obrien" in the e-mail address. */
static const char *const lastNames[] = {
    "Smith",     "Johnson",    "Williams",     "Brown",      "Jones",     "Garcia",   "Miller",
    "Davis",     "Rodriguez",  "Martinez",     "Hernandez",  "Lopez",     "Gonzalez", "Wilson",
    "Anderson",  "Thomas",     "Taylor",       "Moore",      "Jackson",   "Martin",   "Lee",
    "O'Brien",   "O'Neill",    "D'Angelo",     "Nguyen",     "Kim",       "Patel",    "Müller",
    "Schröder",  "Åberg",      "Novák",        "Kowalski",   "Ivanova",   "Tanaka",   "Chen",
    "MacDonald", "Fitzgerald", "van der Berg", "de la Cruz", "St. James", "Okafor",   "Haddad"};

static const char *const companyWords[] = {
    "Northwind", "Blue Ridge", "Summit",    "Evergreen", "Pioneer",     "Harbor",   "Cascade",
    "Granite",   "Silver Oak", "Redwood",   "Lakeside",  "Prairie",     "Coastal",  "Frontier",
    "Maple",     "Cedar",      "Riverside", "Highland",  "Golden Gate", "Atlas",    "Beacon",
    "Keystone",  "Liberty",    "Meridian",  "Orchard",   "Pinnacle",    "Sterling", "Union"};

static const char *const companyKinds[] = {
    "Traders",   "Supply",     "Foods",       "Hardware", "Consulting", "Logistics", "Imports",
    "Bakery",    "Outfitters", "Electronics", "Books",    "Pharmacy",   "Motors",    "Designs",
    "Analytics", "Builders",   "Textiles",    "Media",    "Systems",    "Gardens"};

/* Suffixes bring their own leading space, because the format in Customer puts none between kind
   and suffix. */
static const char *const companySuffixes[] = {"",     "",      "",       " Inc.",  " LLC",
                                              " Co.", " Ltd.", " Corp.", " Group", " & Co."};

static const char *const streets[] = {"Main",
                                      "Oak",
                                      "Pine",
                                      "Maple",
                                      "Cedar",
                                      "Elm",
                                      "Washington",
                                      "Lake",
                                      "Hill",
                                      "Park",
                                      "Sunset",
                                      "Lincoln",
                                      "Jackson",
                                      "Church",
                                      "Market",
                                      "Broadway",
                                      "King",
                                      "Queen",
                                      "Rue Sainte-Catherine",
                                      "Granville",
                                      "Willow",
                                      "Mill",
                                      "River",
                                      "Highland",
                                      "Spring",
                                      "Ridge",
                                      "Valley"};

static const char *const streetTypes[] = {"St.", "Ave.", "Rd.", "Blvd.", "Dr.",
                                          "Ln.", "Way",  "Ct.", "Pl."};

/* City, state, country, postal pattern and area code sit in one row so that a single pick keeps a
   customer's address and phone numbers consistent. */
struct Place {
    const char *city;
    const char *state; /* null where the country has none in use */
    const char *country;
    const char *postalPattern; /* '#' a digit, '@' a capital letter */
    const char *areaCode;
    /* Share of customers relative to the sum of all weights, which is 121 for this table:
       Seattle's 9 means about 9 customers in 121. A weight of 0 would keep a place from being
       picked. */
    unsigned weight;
};

/* Weighted so that a few states carry many customers, as real lists do. */
static const struct Place places[] = {
    {"Seattle", "WA", "USA", "981##", "206", 9},
    {"Spokane", "WA", "USA", "992##", "509", 2},
    {"Portland", "OR", "USA", "972##", "503", 4},
    {"San Francisco", "CA", "USA", "941##", "415", 8},
    {"Los Angeles", "CA", "USA", "900##", "213", 9},
    {"San Diego", "CA", "USA", "921##", "619", 5},
    {"Sacramento", "CA", "USA", "958##", "916", 3},
    {"New York", "NY", "USA", "100##", "212", 9},
    {"Buffalo", "NY", "USA", "142##", "716", 2},
    {"Austin", "TX", "USA", "787##", "512", 5},
    {"Houston", "TX", "USA", "770##", "713", 6},
    {"Dallas", "TX", "USA", "752##", "214", 5},
    {"Chicago", "IL", "USA", "606##", "312", 6},
    {"Boston", "MA", "USA", "021##", "617", 4},
    {"Denver", "CO", "USA", "802##", "303", 3},
    {"Phoenix", "AZ", "USA", "850##", "602", 3},
    {"Miami", "FL", "USA", "331##", "305", 4},
    {"Orlando", "FL", "USA", "328##", "407", 2},
    {"Atlanta", "GA", "USA", "303##", "404", 3},
    {"Minneapolis", "MN", "USA", "554##", "612", 2},
    {"Anchorage", "AK", "USA", "995##", "907", 1},
    {"Honolulu", "HI", "USA", "968##", "808", 1},
    {"Vancouver", "BC", "Canada", "V#@ #@#", "604", 4},
    {"Toronto", "ON", "Canada", "M#@ #@#", "416", 5},
    {"Montréal", "QC", "Canada", "H#@ #@#", "514", 3},
    {"Calgary", "AB", "Canada", "T#@ #@#", "403", 2},
    {"Halifax", "NS", "Canada", "B#@ #@#", "902", 1},
    {"Ciudad de México", "CDMX", "Mexico", "06###", "55", 2},
    {"London", NULL, "UK", "EC#@ #@@", "20", 3},
    {"Dublin", NULL, "Ireland", "D0# @#@#", "1", 1},
    {"München", "Bayern", "Germany", "80###", "89", 2},
    {"São Paulo", "SP", "Brazil", "01###-###", "11", 2},
};

static const char *const titles[] = {"Owner",
                                     "Purchasing Manager",
                                     "Sales Representative",
                                     "Accounting Manager",
                                     "Marketing Manager",
                                     "Order Administrator",
                                     "Sales Associate",
                                     "President",
                                     "Vice President, Sales",
                                     "Operations Director",
                                     "Office Manager",
                                     "Buyer"};

static const char *const levels[] = {"Beginner", "Intermediate", "Advanced", "Expert"};

/* Customer joins up to three of these in a buffer of 600 bytes without checking lengths. The
   longest has 47 characters, so three with two separators need at most 146 bytes with the NUL;
   longer or more parts must be checked against that buffer. */
static const char *const noteParts[] = {
    "Prefers e-mail over phone.",
    "Net 30 terms approved.",
    "Ships to a warehouse, not the billing address.",
    "Call before 10 a.m. Pacific.",
    "Asked about volume discounts (>500 units).",
    "Tax-exempt certificate on file.",
    "Uses \"Rush\" delivery for every order.",
    "Contact's assistant handles invoices & returns.",
    "Referred by a trade show booth <Booth 14>.",
    "Second location opening next spring.",
    "Annual contract renews in March.",
    "Requires PO number on every invoice.",
};

/* Write `text` as the inside of an SQL string literal. */
static void PutSqlText(const char *text) {
    for (; *text; ++text) {
        /* A quote inside an SQL literal is written twice, otherwise it would end the literal
           early. Other bytes pass unchanged, including UTF-8 sequences and line breaks. */
        if (*text == '\'')
            putchar('\'');
        putchar(*text);
    }
}

static void PutQuoted(const char *text) {
    /* A null pointer becomes the bare keyword NULL; within quotes it would be stored as a
       four-letter text. */
    if (!text) {
        fputs("NULL", stdout);
        return;
    }
    putchar('\'');
    PutSqlText(text);
    putchar('\'');
}

/* Copies the pattern one character for one, so `out` needs room for its length plus the NUL. For
   example, "V#@ #@#" can become "V5K 0A1", with the letter V and the space kept as they are. */
static void Pattern(char *out, const char *pattern) {
    for (; *pattern; ++pattern, ++out) {
        if (*pattern == '#')
            *out = (char)('0' + Below(10));
        else if (*pattern == '@')
            *out = (char)('A' + Below(26));
        else
            *out = *pattern;
    }
    *out = '\0';
}

/* Lower-case ASCII letters and digits of `text`, the rest dropped. */
static void MailPart(char *out, size_t size, const char *text) {
    size_t n = 0;
    /* Stopping at n + 1 < size keeps one byte for the NUL, so a long text is cut short; `size`
       must be at least 1. Bytes of accented letters match none of the ranges and vanish: "José"
       gives "jos". */
    for (; *text && n + 1 < size; ++text) {
        char c = *text;
        if (c >= 'A' && c <= 'Z')
            out[n++] = (char)(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out[n++] = c;
    }
    out[n] = '\0';
}

static const struct Place *PickPlace(void) {
    static unsigned total = 0;
    /* The sum is taken on the first call only; zero marks it as not yet computed. */
    if (!total)
        for (size_t i = 0; i < COUNT_OF(places); ++i)
            total += places[i].weight;
    unsigned r = Below(total);
    for (size_t i = 0; i < COUNT_OF(places); ++i) {
        /* Walks the table as if each place filled `weight` slots. With r = 10, Seattle (9) doesn't
           match and leaves r = 1, which is below Spokane's 2, so Spokane is returned. Subtracting
           only after the test has failed keeps the unsigned r from wrapping. */
        if (r < places[i].weight)
            return &places[i];
        r -= places[i].weight;
    }
    /* Not reached while r starts below the total; it gives the function a value on every path. */
    return &places[0];
}

/* Makes all the values first, then prints one parenthesised row without a separator, which main
   adds. The fifteen values must stay in the order of the column list in main's INSERT. */
static void Customer(long id) {
    const char *first = PICK(firstNames);
    const char *last = PICK(lastNames);
    char company[160];
    /* Half of the companies take the default form; the two built from last names get a quarter
       each and supply many of the "&" and apostrophe cases. */
    switch (Below(4)) {
    case 0:
        snprintf(company, sizeof company, "%s & %s", PICK(lastNames), PICK(lastNames));
        break;
    case 1:
        snprintf(company, sizeof company, "%s's %s", PICK(lastNames), PICK(companyKinds));
        break;
    default:
        snprintf(company, sizeof company, "%s %s%s", PICK(companyWords), PICK(companyKinds),
                 PICK(companySuffixes));
    }
    char address[200];
    /* One address in five has a suite. House numbers run from 1 to 9899 and suites from 100 to
       999. */
    if (Below(5) == 0)
        snprintf(address, sizeof address, "%u %s %s, Suite %u", 1 + Below(9899), PICK(streets),
                 PICK(streetTypes), 100 + Below(900));
    else
        snprintf(address, sizeof address, "%u %s %s", 1 + Below(9899), PICK(streets),
                 PICK(streetTypes));
    const struct Place *place = PickPlace();
    char postal[32];
    Pattern(postal, place->postalPattern);
    char phone[40], fax[40];
    /* Padding to four digits keeps the number's length fixed: a draw of 7 prints as 0007. */
    snprintf(phone, sizeof phone, "(%s) 555-%04u", place->areaCode, Below(10000));
    snprintf(fax, sizeof fax, "(%s) 555-%04u", place->areaCode, Below(10000));
    char userPart[64], firstPart[64], domainPart[64], email[200];
    MailPart(firstPart, sizeof firstPart, first);
    MailPart(userPart, sizeof userPart, last);
    MailPart(domainPart, sizeof domainPart, company);
    /* The company's letters and digits form the domain label, cut to 24 characters: "O'Brien &
       Smith" gives obriensmith.example.com. Addresses may repeat, as nothing here makes them
       unique. */
    snprintf(email, sizeof email, "%s.%s@%.24s.example.com", firstPart, userPart, domainPart);
    char notes[600] = "";
    unsigned parts = Below(4); /* 0 parts: NULL notes */
    for (unsigned i = 0; i < parts; ++i) {
        /* The separator goes before each part except the first, so notes never start or end with
           one. About one in three is a line break. */
        if (i)
            strcat(notes, Below(3) == 0 ? "\r\n" : " ");
        strcat(notes, PICK(noteParts));
    }

    printf("(%ld,", id);
    PutQuoted(company);
    putchar(',');
    PutQuoted(first);
    putchar(',');
    PutQuoted(last);
    putchar(',');
    PutQuoted(address);
    putchar(',');
    PutQuoted(place->city);
    putchar(',');
    PutQuoted(place->state);
    putchar(',');
    PutQuoted(postal);
    putchar(',');
    PutQuoted(place->country);
    putchar(',');
    PutQuoted(PICK(titles));
    putchar(',');
    PutQuoted(phone);
    putchar(',');
    /* Two customers in five get NULL here, though the fax number was already drawn above. */
    PutQuoted(Below(5) < 2 ? NULL : fax);
    putchar(',');
    PutQuoted(email);
    putchar(',');
    PutQuoted(parts ? notes : NULL);
    putchar(',');
    PutQuoted(PICK(levels));
    putchar(')');
}

int main(int argc, char **argv) {
    if (argc != 2 || atol(argv[1]) <= 0) {
        fprintf(stderr, "usage: gen_customers COUNT\n");
        return 2;
    }
    long count = atol(argv[1]);
    const long perStatement = 500;
    puts("BEGIN;");
    for (long id = 1; id <= count; ++id) {
        /* Starts a new INSERT at ids 1, 501, 1001 and so on, which bounds the length of one
           statement for large counts. */
        if ((id - 1) % perStatement == 0)
            fputs("INSERT INTO \"Customers\" (\"CustomerID\",\"CompanyName\",\"ContactFirstName\","
                  "\"ContactLastName\",\"BillingAddress\",\"City\",\"StateOrProvince\","
                  "\"PostalCode\",\"Country\",\"ContactTitle\",\"PhoneNumber\",\"FaxNumber\","
                  "\"EmailAddress\",\"Notes\",\"LevelOfExperience\") VALUES\n",
                  stdout);
        Customer(id);
        /* A row ends its statement when it is the 500th in it or the last of all; otherwise a
           comma follows. With a count of 1200 the statements hold 500, 500 and 200 rows. */
        fputs(id % perStatement == 0 || id == count ? ";\n" : ",\n", stdout);
    }
    puts("COMMIT;");
    /* Coming after the inserts, a missing index is built once over the finished rows instead of
       being updated for each one. */
    puts("CREATE INDEX IF NOT EXISTS \"CustomersByState\" ON \"Customers\" (\"StateOrProvince\");");
    /* The stream remembers an earlier write error, so one test here covers the unchecked output
       calls above. */
    return ferror(stdout) ? 1 : 0;
}
