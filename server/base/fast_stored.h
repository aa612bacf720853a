// The fast path for reading a stored document back: see FastStored.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json_scan.h"

namespace qm::json {

// The common case of a stored document: text this program wrote is compact,
// sorted and escaped already, with integers that a float gives back
// unchanged, so the document read back is the same text with the row id
// spliced in. This pass only checks that (and finds where the id goes); on
// anything it is not sure of (blanks, escapes, other numbers, unsorted keys,
// errors) it gives up, and the caller takes the general path, which handles
// every input.
class FastStored {
public:
    explicit FastStored(std::string_view in) : in_(in), frames_(scratch()) { frames_.clear(); }

    // Appends the document with `id` to `out`; false (and `out` untouched)
    // when the text needs the general path.
    bool run(int64_t id, std::string& out, bool* archived) {
        if (!scan()) return false;
        char digits[24];
        const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, id);
        const std::string_view idText(digits, end - digits);
        if (idValue_.first != std::string_view::npos) {
            // Replace the value of the stored "id" member.
            out.append(in_.data(), idValue_.first);
            out.append(idText);
            out.append(in_.substr(idValue_.second));
        } else {
            out.append(in_.data(), idAt_);
            if (idAt_ + 1 == in_.size() && topMembers_ > 0) out += ',';  // after the last member
            out += "\"id\":";
            out.append(idText);
            if (idAt_ + 1 != in_.size()) out += ',';  // before a member
            out.append(in_.substr(idAt_));
        }
        if (archived) *archived = archived_;
        return true;
    }

private:
    struct Frame {
        bool isObject;
        bool empty = true;
        std::string_view lastKey;
    };

    static std::vector<Frame>& scratch() {
        thread_local std::vector<Frame> frames;  // reused: no allocation per document
        return frames;
    }

    bool at(char c) const { return pos_ < in_.size() && in_[pos_] == c; }

    // a < b by bytes, as std::string_view compares, for the short keys of
    // documents without a library call per key.
    static bool keyLess(std::string_view a, std::string_view b) {
        const size_t n = std::min(a.size(), b.size());
        for (size_t k = 0; k < n; ++k) {
            const auto x = static_cast<unsigned char>(a[k]), y = static_cast<unsigned char>(b[k]);
            if (x != y) return x < y;
        }
        return a.size() < b.size();
    }
    static bool keyIs(std::string_view key, std::string_view name) {
        if (key.size() != name.size()) return false;
        for (size_t k = 0; k < key.size(); ++k) {
            if (key[k] != name[k]) return false;
        }
        return true;
    }

    bool scan() {
        if (!at('{')) return false;
        ++pos_;
        frames_.push_back({true, true, {}});
        idAt_ = std::string_view::npos;
        while (!frames_.empty()) {
            Frame& f = frames_.back();
            const bool top = frames_.size() == 1;
            if (at(f.isObject ? '}' : ']')) {
                if (top && idAt_ == std::string_view::npos) idAt_ = pos_;
                ++pos_;
                frames_.pop_back();
                continue;
            }
            const bool first = f.empty;
            if (!first) {
                if (!at(',')) return false;
                ++pos_;
            }
            f.empty = false;
            if (f.isObject) {
                const size_t keyStart = pos_;
                if (!plainString()) return false;
                const std::string_view key = in_.substr(keyStart + 1, pos_ - keyStart - 2);
                if (!first && !keyLess(f.lastKey, key)) return false;
                f.lastKey = key;
                if (!at(':')) return false;
                ++pos_;
                if (top) {
                    ++topMembers_;
                    if (idAt_ == std::string_view::npos && !keyLess(key, "id")) idAt_ = keyStart;
                    if (keyIs(key, "id")) {
                        const size_t valueStart = pos_;
                        if (!scalarInteger()) return false;  // anything else: general path
                        idValue_ = {valueStart, pos_};
                        continue;
                    }
                    if (keyIs(key, "archived") && in_.substr(pos_, 4) == "true") archived_ = true;
                }
            }
            if (!value()) return false;
        }
        return pos_ == in_.size();
    }

    bool value() {
        if (pos_ >= in_.size()) return false;
        switch (in_[pos_]) {
            case '{':
            case '[':
                if (frames_.size() >= kMaxDepth) return false;
                frames_.push_back({in_[pos_] == '{', true, {}});
                ++pos_;
                return true;
            case '"': return valueString();
            case 't': return word("true");
            case 'f': return word("false");
            case 'n': return word("null");
            default: return scalarInteger();
        }
    }

    bool word(std::string_view w) {
        if (in_.substr(pos_, w.size()) != w) return false;
        pos_ += w.size();
        return true;
    }

    // An integer that a float prints back with the same digits.
    bool scalarInteger() {
        const size_t start = pos_;
        if (at('-')) ++pos_;
        const size_t first = pos_;
        size_t end = first;  // a local, which the loop keeps in a register
        while (end < in_.size() && static_cast<unsigned char>(in_[end] - '0') <= 9) ++end;
        pos_ = end;
        const size_t n = end - first;
        if (n == 0 || n > 15) return false;
        if (in_[first] == '0' && n > 1) return false;
        if (pos_ < in_.size() && (in_[pos_] == '.' || in_[pos_] == 'e' || in_[pos_] == 'E')) return false;
        return pos_ > start;
    }

    // Steps over a key that needs no change when written back. Keys with
    // escapes take the general path: their order is checked on raw bytes.
    bool plainString() {
        if (!at('"')) return false;
        const size_t end = plainRunEnd(in_, pos_ + 1);
        if (end == in_.size() || in_[end] != '"') return false;
        pos_ = end + 1;
        return true;
    }
    // Steps over a string value (at its quote) that needs no change when
    // written back: escapes as writeString writes them are kept too.
    bool valueString() {
        size_t end = plainRunEnd(in_, pos_ + 1);
        if (end < in_.size() && in_[end] == '\\') end = writtenRunEnd(in_, end);
        if (end == in_.size() || in_[end] != '"') return false;
        pos_ = end + 1;
        return true;
    }

    std::string_view in_;
    std::vector<Frame>& frames_;
    size_t pos_ = 0;
    size_t idAt_ = std::string_view::npos;  // where the id member goes: a key's quote, or the closing brace
    std::pair<size_t, size_t> idValue_{std::string_view::npos, 0};
    size_t topMembers_ = 0;
    bool archived_ = false;
};

}  // namespace qm::json
