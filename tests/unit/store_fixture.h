// A store over a real database file in a fresh temp folder, with a second,
// raw connection for looking at what was written.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "store.h"

namespace qm {

class StoreTest : public ::testing::Test {
protected:
    // The process id and test names keep runs at the same time in separate folders. Anything left
    // there by an earlier process with the same id is removed first.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = std::filesystem::temp_directory_path() /
              ("qm-store-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        path = (dir / "todo.db").string();
        reopen();
    }
    // The store goes first so that its database is closed before the folder is deleted.
    void TearDown() override {
        store.reset();
        std::filesystem::remove_all(dir);
    }

    // The old store is released before the same file is opened again. If opening fails, the ASSERT
    // leaves only this function and store stays null.
    void reopen() {
        store.reset();
        auto s = Store::openStore(path);
        ASSERT_TRUE(s.ok()) << s.message();
        store = std::move(*s);
    }

    // The caller must close the handle. It waits up to 5 seconds for a lock held by the store.
    sqlite3* openRaw() {
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sqlite3_busy_timeout(db, 5000);
        return db;
    }

    // First column of the first row as text; "" when there is no row.
    std::string rawQuery(const std::string& sql) {
        sqlite3* db = openRaw();
        sqlite3_stmt* s = nullptr;
        std::string out;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW &&
            sqlite3_column_text(s, 0))
            out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        // The text belongs to the statement, so it is copied into out before this.
        sqlite3_finalize(s);
        sqlite3_close(db);
        return out;
    }

    // Takes several statements separated by semicolons.
    void rawExec(const std::string& sql) {
        sqlite3* db = openRaw();
        char* err = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
        sqlite3_free(err);
        sqlite3_close(db);
    }

    std::string pragma(const std::string& name) { return rawQuery("PRAGMA " + name); }

    std::filesystem::path dir;
    std::string path;
    std::unique_ptr<Store> store;
};

}  // namespace qm
