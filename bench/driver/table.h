/*
 * A results table: a header and rows of text cells, written as a Markdown
 * table with its columns padded to their widest cell, as the results files
 * and the terminal show it.
 */
#ifndef ORVAK_BENCH_TABLE_H
#define ORVAK_BENCH_TABLE_H

#include <string>
#include <vector>

class Table {
  public:
    explicit Table(std::vector<std::string> header) : m_header(std::move(header)) {}

    // A row of as many cells as the header has (missing ones are "-").
    void Add(std::vector<std::string> cells);

    std::string Markdown() const;
    bool Empty() const { return m_rows.empty(); }

  private:
    std::vector<std::string> m_header;
    std::vector<std::vector<std::string>> m_rows;
};

#endif
