#pragma once
// Making the empty work database file. The build does this once with its own
// small program (tools/create_work_database.cpp) and ships the file; users
// can do it with `mirvel workdb create`. The converter never creates or alters it.

#include <filesystem>

namespace mirvel {

// Creates `file` with the embedded engine: SQL dialect 1, default character set
// SJIS_0208, page size 8192, and the table CUSTOMERS (without an index: files
// that earlier builds made have a unique one on CUSTCODE, which nothing
// reads; they work as they are, their next run only slower by collecting
// the index entries of the rows the close deleted). Raises DatabaseError
// when the file exists already.
void CreateWorkDatabase(const std::filesystem::path &file);

} // namespace mirvel
