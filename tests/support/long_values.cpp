/*
 * Builds text values whose byte lengths and multi-byte characters sit on the edges of 255, 256 and
 * 512 bytes, then wraps each one in SQL. LongValues makes the list, LongValuesStatements turns it
 * into a CREATE TABLE followed by one INSERT per value, and LongValuesSql joins those statements
 * into a script. The order of the list decides the CustomerIDs, so inserting a value in the middle
 * renumbers the ones after it.
 */
#include "long_values.h"

namespace {

std::string Repeated(const std::string &piece, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

} // namespace

std::vector<std::string> LongValues() {
    const std::string e = "\xC3\xA9";            // two bytes
    const std::string euro = "\xE2\x82\xAC";     // three bytes
    const std::string clef = "\xF0\x9D\x84\x9E"; // four bytes
    // Lengths count bytes, not characters. 254 'c' plus the two bytes of e puts that character on
    // bytes 255 and 256, so a cut at 255 would split it. The "a" + e + euro + clef piece is 1 + 2
    // + 3 + 4 = 10 bytes, which makes 4000 when repeated 400 times.
    return {
        std::string(255, 'a'),
        std::string(256, 'b'),
        Repeated(e, 201),
        std::string(254, 'c') + e + "d",
        std::string(255, 'e') + euro,
        std::string(253, 'f') + clef + "g",
        std::string(511, 'h') + e,
        std::string(510, 'i') + euro + clef,
        Repeated("a" + e + euro + clef, 400),
        Repeated(euro, 2000),
    };
}

std::vector<std::string> LongValuesStatements(const std::string &table) {
    std::vector<std::string> statements = {
        "CREATE TABLE \"" + table +
        "\" (\"CustomerID\" INTEGER PRIMARY KEY, \"CompanyName\" TEXT, \"ContactFirstName\" "
        "VARCHAR(255), \"ContactLastName\" VARCHAR(255), \"BillingAddress\" VARCHAR(255), "
        "\"City\" VARCHAR(255), \"StateOrProvince\" VARCHAR(255), \"PostalCode\" "
        "VARCHAR(255), \"Country\" VARCHAR(255), \"ContactTitle\" VARCHAR(255), "
        "\"PhoneNumber\" VARCHAR(255), \"FaxNumber\" VARCHAR(255), \"EmailAddress\" "
        "VARCHAR(255), \"Notes\" TEXT, \"LevelOfExperience\" VARCHAR(255))"};
    int id = 0;
    // The INSERT names no columns, so its fifteen values must keep the order of the CREATE TABLE.
    // Values go between single quotes unescaped, so none in LongValues may contain one.
    for (const std::string &value : LongValues())
        statements.push_back("INSERT INTO \"" + table + "\" VALUES (" + std::to_string(++id) +
                             ", '" + value + "', 'F', 'L', 'A', 'C', 'LV', 'P', 'Y', 'T', 'N', " +
                             "NULL, 'E', '" + value + "', 'X')");
    return statements;
}

std::string LongValuesSql(const std::string &table) {
    std::string sql;
    for (const std::string &statement : LongValuesStatements(table))
        sql += statement + ";\n";
    return sql;
}
