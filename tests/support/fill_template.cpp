#include "fill_template.h"

#include <stdexcept>

std::string FillTemplate(const std::string &text,
                         const std::map<std::string, std::string> &values) {
    std::string out = text;
    for (const auto &[name, value] : values) {
        const std::string key = "@" + name + "@";
        for (size_t at = out.find(key); at != std::string::npos;
             at = out.find(key, at + value.size()))
            out.replace(at, key.size(), value);
    }
    for (size_t at = out.find('@'); at != std::string::npos; at = out.find('@', at + 1)) {
        size_t end = out.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_", at + 1);
        if (end != std::string::npos && end > at + 1 && out[end] == '@')
            throw std::runtime_error("template placeholder " + out.substr(at, end - at + 1) +
                                     " is not filled");
    }
    return out;
}
