// Reading connect strings and the odbc.ini and odbcinst.ini entries they name.

#include "connect_text.h"
#include "framework/ascii.h"

#include <odbcinst.h>

#include <cstring>

std::string ConnectStringOf(const std::string &given) {
    return given.compare(0, 5, "ODBC;") == 0 ? given.substr(5) : given;
}

bool ConnectAttribute(const std::string &connect, const char *keyword, std::string &value) {
    bool found = false;
    size_t at = 0;
    while (at < connect.size()) {
        size_t equals = connect.find('=', at);
        size_t semicolon = connect.find(';', at);
        if (equals == std::string::npos || semicolon < equals) {
            // A piece without a value (or an empty one): skip it.
            if (semicolon == std::string::npos)
                break;
            at = semicolon + 1;
            continue;
        }
        size_t keyStart = at, keyEnd = equals;
        while (keyStart < keyEnd && connect[keyStart] == ' ')
            ++keyStart;
        while (keyEnd > keyStart && connect[keyEnd - 1] == ' ')
            --keyEnd;
        std::string key = connect.substr(keyStart, keyEnd - keyStart);
        std::string text;
        size_t next = equals + 1;
        if (next < connect.size() && connect[next] == '{') {
            for (++next; next < connect.size(); ++next) {
                if (connect[next] == '}') {
                    if (next + 1 < connect.size() && connect[next + 1] == '}') {
                        text += '}';
                        ++next;
                        continue;
                    }
                    ++next;
                    break;
                }
                text += connect[next];
            }
            next = connect.find(';', next);
        } else {
            next = connect.find(';', next);
            text = connect.substr(equals + 1, next == std::string::npos ? std::string::npos
                                                                        : next - equals - 1);
        }
        // The first occurrence counts, as in the driver manager.
        if (!found && AsciiEqualNoCase(key.c_str(), keyword)) {
            value = text;
            found = true;
        }
        if (next == std::string::npos)
            break;
        at = next + 1;
    }
    return found;
}

std::string DsnOf(const std::string &connect) {
    std::string dsn;
    if (ConnectAttribute(connect, "DSN", dsn))
        return dsn;
    std::string driver;
    if (ConnectAttribute(connect, "DRIVER", driver) || ConnectAttribute(connect, "FILEDSN", driver))
        return std::string();
    return "DEFAULT";
}

bool ProfileAttribute(const char *file, const std::string &section, const char *keyword,
                      std::string &value) {
    if (section.empty())
        return false;
    char text[1024] = "";
    int length = SQLGetPrivateProfileString(section.c_str(), keyword, "", text, sizeof text, file);
    if (length <= 0 || text[0] == '\0')
        return false;
    value = text;
    return true;
}

bool DataSourceAttribute(const std::string &connect, const char *keyword, std::string &value) {
    if (ConnectAttribute(connect, keyword, value))
        return true;
    return ProfileAttribute("odbc.ini", DsnOf(connect), keyword, value);
}

bool DriverLibraryOf(const std::string &connect, std::string &library) {
    std::string driver;
    if (!ConnectAttribute(connect, "DRIVER", driver) &&
        !ProfileAttribute("odbc.ini", DsnOf(connect), "Driver", driver))
        return false;
    if (driver.find('/') != std::string::npos) {
        library = driver;
        return true;
    }
    return ProfileAttribute("odbcinst.ini", driver, "Driver", library);
}
