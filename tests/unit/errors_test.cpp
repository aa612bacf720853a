// Errors with kinds: what the store's failures are, and the one mapping of
// kinds to HTTP statuses.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <string>

#include "response.h"
#include "sql.h"
#include "store.h"
#include "store_fixture.h"

namespace qm {
namespace {

TEST(ErrorKinds, AnErrorWithoutAKindIsInternalAndAKindTravelsWithTheMessage) {
    Status plain = Error{"x"};
    EXPECT_EQ(plain.kind(), ErrorKind::internal);
    Status found = Error{"gone", ErrorKind::notFound};
    // A Result built from a failed Status takes over its kind and message, so a function can hand
    // a failure on under another return type.
    Result<int> r(found);
    EXPECT_EQ(r.kind(), ErrorKind::notFound);
    EXPECT_EQ(r.message(), "gone");
    EXPECT_EQ(r.status().kind(), ErrorKind::notFound);
    EXPECT_EQ(Status(r.error()).error().kind, ErrorKind::notFound);
    // A default Status reports internal as well, so that kind alone does not show that an Error
    // was given.
    EXPECT_EQ(Status().kind(), ErrorKind::internal);
}

// Each failure as it happens, with the text it has always had.
TEST_F(StoreTest, FailuresCarryTheirKind) {
    // This single insert puts the feed's head at 1, which is where the "between 0 and 1" in the
    // expected message comes from. The items collection stays empty, so item 9 is missing.
    ASSERT_TRUE(store->insert(Collection::lists, {{"name", "L"}}).ok());
    // `run` is a function so that each failure happens inside the loop, under its own trace, and
    // not while the table is being built.
    struct Case {
        const char* what;
        std::function<Status()> run;
        ErrorKind kind;
        std::string message;  // "" when the engine's words are not fixed here
    };
    const Case cases[] = {
        {"a missing row", [&] { return store->getByID(Collection::items, 9).status(); }, ErrorKind::notFound,
         "sql: no rows in result set"},
        {"an update without an id",
         [&] {
             // The object has no "id" key, so there is no row to aim at.
             return store->update(Collection::lists, {{"name", "M"}});
         },
         ErrorKind::badInput, "missing id"},
        {"a feed position past the head", [&] { return store->feedAcknowledge("sync", 5); }, ErrorKind::badInput,
         "feed position 5 is not between 0 and 1"},
        {"changes no longer kept", [&] { return store->changesSince(7, 10).status(); }, ErrorKind::gone,
         "the changes after 7 are no longer kept"},
        {"a row id taken twice",
         [&] {
             return store->replaceContents([](Store::Refill& r) -> Status {
                 // The first insert under id 3 has to succeed for the second to collide with it.
                 // The error returned by the callback comes out of replaceContents().
                 if (Status s = r.insert(Collection::lists, 3, {{"name", "a"}}); !s) return s;
                 return r.insert(Collection::lists, 3, {{"name", "b"}});
             });
         },
         ErrorKind::conflict, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Status s = c.run();
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.kind(), c.kind) << s.message();
        if (!c.message.empty()) {
            EXPECT_EQ(s.message(), c.message);
        }
    }

    // Another process holds the write lock and this one may not wait.
    sqlite3* holder = openRaw();
    // IMMEDIATE takes the write lock at once, without waiting for the first write.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3* waiter = openRaw();
    // A timeout of 0 makes the second BEGIN fail straight away instead of retrying while the
    // holder keeps the lock.
    sqlite3_busy_timeout(waiter, 0);
    ASSERT_NE(sqlite3_exec(waiter, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // Read right after the failed statement, since later calls on this connection could replace
    // its last error.
    EXPECT_EQ(sql::engineError(waiter).kind, ErrorKind::busy);
    sqlite3_close(waiter);
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);

    // A file that is not a database.
    const std::string garbage = (dir / "garbage.db").string();
    // 8192 bytes of 'x' have no SQLite header. The temporary stream is closed at the end of the
    // statement, so the file is complete when it is opened.
    std::ofstream(garbage) << std::string(8192, 'x');
    auto opened = Store::openStore(garbage);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.kind(), ErrorKind::damaged) << opened.message();
}

TEST(ErrorKinds, MapToHttpStatusesInOnePlace) {
    using http::Statuses;
    struct Case {
        ErrorKind kind;
        int byKind;
    };
    for (const Case& c : {Case{ErrorKind::badInput, 400}, Case{ErrorKind::notFound, 404},
                          Case{ErrorKind::conflict, 409}, Case{ErrorKind::gone, 410}, Case{ErrorKind::busy, 503},
                          Case{ErrorKind::damaged, 500}, Case{ErrorKind::internal, 500}}) {
        // Without a second argument the status follows the kind: gone gives 410 here, but 500
        // under all500 below. The cast prints the kind as a number when a case fails.
        EXPECT_EQ(http::httpStatus(c.kind), c.byKind) << static_cast<int>(c.kind);
        // The first version's routes answer every failure of the store with 500.
        EXPECT_EQ(http::httpStatus(c.kind, Statuses::all500), 500) << static_cast<int>(c.kind);
    }
}

}  // namespace
}  // namespace qm
