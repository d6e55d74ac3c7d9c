#include "table.h"

#include <algorithm>

void Table::Add(std::vector<std::string> cells) {
    cells.resize(m_header.size(), "-");
    m_rows.push_back(std::move(cells));
}

std::string Table::Markdown() const {
    std::vector<size_t> width(m_header.size());
    for (size_t i = 0; i < m_header.size(); ++i) {
        width[i] = m_header[i].size();
        for (const std::vector<std::string> &row : m_rows)
            width[i] = std::max(width[i], row[i].size());
    }
    auto line = [&](const std::vector<std::string> &cells) {
        std::string text = "|";
        for (size_t i = 0; i < cells.size(); ++i)
            text += " " + cells[i] + std::string(width[i] - cells[i].size(), ' ') + " |";
        return text + "\n";
    };
    std::string out = line(m_header) + "|";
    for (size_t w : width)
        out += std::string(w + 2, '-') + "|";
    out += "\n";
    for (const std::vector<std::string> &row : m_rows)
        out += line(row);
    return out;
}
