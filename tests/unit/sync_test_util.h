// Helpers of the sync tests: computers held in memory, documents read the way
// the store hands them out, and a temp folder per test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json.h"
#include "state.h"

namespace qm::sync::testing {

inline json::Object parseObject(std::string_view text) {
    auto v = json::parseAll(text);
    EXPECT_TRUE(v.ok()) << text;
    return v.ok() && v->is<json::Object>() ? v->as<json::Object>() : json::Object{};
}

// The document `id` of `coll` as `s` would have the store hold it.
inline std::optional<json::Object> docOf(const SyncState& s, const std::string& coll, int64_t id) {
    for (auto& d : s.visible(coll))
        if (json::getID64(d, "id").first == id) return d;
    return std::nullopt;
}

// Changes a document as the page does: reads it, alters it, writes it whole.
template <class F>
bool edit(SyncState& s, const std::string& coll, int64_t id, F change, int64_t nowMs) {
    auto d = docOf(s, coll, id);
    if (!d) return false;
    change(*d);
    return s.localChange(coll, id, *d, nowMs);
}

inline void setValue(json::Object& item, const std::string& field, json::Value v) {
    if (!item["data"].is<json::Object>()) item["data"] = json::Object{};
    item["data"].as<json::Object>()[field] = std::move(v);
}

// Every document of every collection in its text form, the bin after them.
inline std::string everything(const SyncState& s) {
    std::string out;
    for (const char* c : {"lists", "fields", "items", "groups"}) {
        out += c;
        for (auto& d : s.visible(c)) out += "\n" + json::toText(d);
        out += "\n";
    }
    out += "bin";
    for (auto& [coll, id] : s.binned()) out += " " + coll + ":" + std::to_string(id);
    return out;
}

// Hands every batch `from` has not given out yet to `to` (in order).
inline void deliver(SyncState& from, SyncState& to) {
    std::vector<Batch> batches = from.outgoing();
    if (!batches.empty()) from.written(batches.back().origin.seq);
    for (const Batch& b : batches) {
        ASSERT_EQ(to.readiness(b), SyncState::Readiness::apply);
        to.applyBatch(b);
    }
}

inline std::filesystem::path tempFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    auto dir = std::filesystem::temp_directory_path() /
               ("qm-sync-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace qm::sync::testing
