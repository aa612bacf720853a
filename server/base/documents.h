// A read result of the store: documents in the JSON text form, kept back to
// back in one JSON array text, so a large read makes one buffer rather than
// one per document and a response body is that buffer.
//
// The buffer of a large read, once its answer is sent, is kept for the next
// large read (at most one, see recycle): filling memory already faulted in
// costs a fraction of fresh memory, which the system hands out zeroed page
// by page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.h"

namespace qm {

// One document of a read result, in the text form with `id` set from the row.
struct DocView {
    std::string_view text;
};

class Documents {
public:
    // `expectedBytes`: room to reserve for the text up front.
    explicit Documents(size_t expectedBytes = 0);
    size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    size_t textSize() const { return text_.size(); }
    DocView operator[](size_t i) const {
        const size_t start = startOf(i);
        return {std::string_view(text_).substr(start, ends_[i] - start)};
    }

    class iterator {
    public:
        iterator(const Documents* d, size_t i) : d_(d), i_(i) {}
        DocView operator*() const { return (*d_)[i_]; }
        iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator!=(const iterator& o) const { return i_ != o.i_; }

    private:
        const Documents* d_;
        size_t i_;
    };
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, size()}; }

    // The array text, "[]" when empty; the result is left empty.
    std::string takeArrayText() {
        text_ += ']';
        ends_.clear();
        return std::move(text_);
    }

    // Takes back the buffer of a text that takeArrayText gave, when it is
    // done with, for a later read of about that size.
    static void recycle(std::string text);

    // Appends a stored text as read back with row id `id` (json::appendStored);
    // on failure nothing is appended.
    Status append(std::string_view stored, int64_t id, bool* archivedTrue);
    void dropLast();

    // Rows left out of a read because their stored text cannot be read
    // ("items id=5"): one such row must not keep every other from the page.
    void skip(std::string row) { skipped_.push_back(std::move(row)); }
    const std::vector<std::string>& skipped() const { return skipped_; }

private:
    void makeRoom(size_t bytes);
    void reserveText(size_t bytes);
    // Where document i starts: after the '[' or the ',' that follows the one
    // before it.
    size_t startOf(size_t i) const { return i == 0 ? 1 : ends_[i - 1] + 1; }

    std::string text_;
    // Where each document ends in text_: the only index a read keeps, as
    // small as it can be, since a large read's index is fresh memory too.
    std::vector<size_t> ends_;
    std::vector<std::string> skipped_;
};

}  // namespace qm
