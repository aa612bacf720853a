// The floor both bulk-read benchmarks compare against: what the engine does
// to hand out every item row's text, each byte touched once.
#pragma once

#include <sqlite3.h>

#include <cstdint>

// Adds every row's id and text bytes to `checksum`, so the scan is not
// optimised away.
inline void floorScan(sqlite3* db, uint64_t& checksum) {
    sqlite3_stmt* s;
    sqlite3_prepare_v2(db, "SELECT id, data FROM items", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
        checksum += sqlite3_column_int64(s, 0);
        const auto* p = sqlite3_column_text(s, 1);
        const int n = sqlite3_column_bytes(s, 1);
        for (int i = 0; i < n; ++i) checksum += p[i];
    }
    sqlite3_finalize(s);
}
