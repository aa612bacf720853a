#include "documents.h"

#include <algorithm>
#include <mutex>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include "json.h"

namespace qm {

namespace {

// Smaller buffers are not worth keeping: their reads are quick either way.
constexpr size_t kKeepFrom = 1 << 20;

struct Spare {
    std::mutex mu;
    std::string text;
};

Spare& spare() {
    static Spare s;
    return s;
}

// A kept buffer's pages stay where they are, but the system may take them
// back when it runs short of memory (they read as zeros then, and every
// read writes before it reads).
void lendPages(std::string& text) {
#ifdef __linux__
    constexpr uintptr_t kPage = 4096;
    const auto begin = (reinterpret_cast<uintptr_t>(text.data()) + kPage - 1) & ~(kPage - 1);
    const auto end = (reinterpret_cast<uintptr_t>(text.data()) + text.capacity()) & ~(kPage - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_FREE);
#else
    (void)text;
#endif
}

}  // namespace

Documents::Documents(size_t expectedBytes) {
    if (expectedBytes >= kKeepFrom) {
        Spare& s = spare();
        std::lock_guard lock(s.mu);
        text_.swap(s.text);  // grown below if short: never two large buffers at once
    }
    text_.assign(1, '[');
    if (expectedBytes) reserveText(expectedBytes);
    // Room for documents of 128 bytes on average, so that a large read does
    // not grow its index in steps (the reserved part it does not fill is
    // never touched).
    if (expectedBytes >= kKeepFrom) ends_.reserve(expectedBytes / 128);
}

void Documents::recycle(std::string text) {
    if (text.capacity() < kKeepFrom) return;
    lendPages(text);
    Spare& s = spare();
    std::lock_guard lock(s.mu);
    if (text.capacity() > s.text.capacity()) s.text.swap(text);
}

Status Documents::append(std::string_view stored, int64_t id, bool* archivedTrue) {
    makeRoom(stored.size() + 64);
    const size_t mark = text_.size();
    if (!ends_.empty()) text_ += ',';
    if (Status s = json::appendStored(text_, stored, id, archivedTrue); !s) {
        text_.resize(mark);
        return s;
    }
    ends_.push_back(text_.size());
    return {};
}

// Grows the buffer four times over when it runs short, so a large read
// copies little of what it has written.
void Documents::makeRoom(size_t bytes) {
    if (text_.capacity() - text_.size() >= bytes) return;
    reserveText(std::max<size_t>((text_.size() + bytes) * 4, 16 << 10));
}

void Documents::reserveText(size_t want) {
    text_.reserve(want);
#ifdef __linux__
    // A large buffer is fresh memory, and faulting it in 4 KiB pages costs more
    // than filling it; huge pages (where the system allows them) cut that.
    constexpr uintptr_t kHuge = 2u << 20;
    if (want >= 4 * kHuge) {
        const auto begin = (reinterpret_cast<uintptr_t>(text_.data()) + kHuge - 1) & ~(kHuge - 1);
        const auto end = (reinterpret_cast<uintptr_t>(text_.data()) + want) & ~(kHuge - 1);
        if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#endif
}

void Documents::dropLast() {
    text_.resize(startOf(ends_.size() - 1) - (ends_.size() > 1 ? 1 : 0));
    ends_.pop_back();
}

}  // namespace qm
