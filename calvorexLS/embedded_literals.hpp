// Statements of the embedded inventory (SQLite through its ODBC driver) with
// their values written in as SQL text literals instead of bound.
//
// That driver reads the whole result of a statement with bound parameters
// into memory when it is executed (the result of a list of every asset is
// tens of megabytes, on each of the connections a list reads in parallel),
// while a statement without parameters is stepped through row by row. A
// literal holds the same text value a bound parameter would. Only values
// made of plain characters (letters, digits, space and % _ . - \ : /) are
// ever written in, so no value can end its quotes or mean anything to the
// driver; any other value keeps the statement bound. Only the statements
// over every asset (first value "%") are written so: theirs are the large
// results, while a lookup of one item keeps its values bound (and a failure
// of its rows still shows when it is executed). Other drivers (SQL
// Server's) keep binding every value.
#pragma once

#include <string>
#include <string_view>

#include "calvorexLS/odbc.hpp"
#include "calvorexLS/query_catalogue.hpp"

namespace Calvorex {

// Whether args are those of a statement over every asset: the first value "%".
inline bool ReadsEveryAsset(const QueryArgs& args) { return args.Arg1 == "%"; }

// Whether conn is a connection of SQLite's ODBC driver.
bool IsEmbeddedInventory(Odbc::Connection& conn);

// text with every $ARG1$ / $ARG2$ occurrence whose value is given replaced
// by that value as a SQL text literal, and every other character as it is
// (a marker without a value too, as FillPlaceholders leaves it). False, and
// sql untouched, when a value holds anything but plain characters (such a
// statement is bound instead).
bool FillLiterals(std::string_view text, const QueryArgs& args, std::string& sql);

}  // namespace Calvorex
