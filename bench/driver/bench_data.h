/*
 * The data of a run, made once and kept between runs while its sources are
 * unchanged: SQLite databases of 100 to 1,000,000 generated customers (and
 * a copy of the 100,000 without the State index), their data sources, the
 * drivers' odbcinst.ini, and the form body the decoders read.
 */
#ifndef ORVAK_BENCH_BENCH_DATA_H
#define ORVAK_BENCH_BENCH_DATA_H

#include "bench.h"

#include <string>

// The sizes of the SQLite databases.
extern const long CUSTOMER_SIZES[4];

// The 100,000-customer database without the State index, and its odbc.ini.
std::string NoIndexDb(const Bench &bench);
std::string NoIndexIni(const Bench &bench);

// Make what is missing or stale; fails when a tool fails.
void PrepareData(Bench &bench);

// The generated customers of `count` as SQL (INSERTs, then the State index).
std::string GeneratedCustomers(const Bench &bench, long count);

// The table of data/customers.sql emptied and filled with `count`
// generated customers.
std::string CustomersSql(const Bench &bench, long count);

// The most common and the rarest state of a SQLite database, with its rows.
struct StatePick {
    std::string state;
    int rows = 0;
};
StatePick CommonState(const std::string &db);
StatePick RareState(const std::string &db);

// The form body of the decoding rows.
struct Form {
    std::string path;
    long size = 8L * 1024 * 1024;
    int fields = 100000;
    std::string lookup = "f099990";
};
Form FormBody(const Bench &bench);

#endif
