// /favicon.ico: the tray's own drawing as a multi-size icon, so the browser
// tab shows the same blue check mark as the notification area.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"
#include "icon.h"

namespace qmtest {
namespace {

uint32_t le(const std::string& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
    return v;
}

TEST(FaviconTest, ServesTheTrayDrawingAtThreeSizes) {
    FreshServer fresh;
    ASSERT_GT(fresh.port(), 0) << fresh.server->stderrText();
    Reply r = request(fresh.port(), "GET", "/favicon.ico");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "image/x-icon");
    const std::vector<uint8_t> drawn = qm::iconFile(std::array{16, 32, 48});
    EXPECT_TRUE(r.body == std::string(drawn.begin(), drawn.end())) << "not the tray's drawing";

    // An ICO directory of three images, 16, 32 and 48 pixels square, each
    // lying inside the file.
    ASSERT_GE(r.body.size(), 6u + 3 * 16);
    EXPECT_EQ(le(r.body, 0, 2), 0u);
    EXPECT_EQ(le(r.body, 2, 2), 1u);
    ASSERT_EQ(le(r.body, 4, 2), 3u);
    const int sizes[] = {16, 32, 48};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(sizes[i]);
        const size_t entry = 6 + 16 * i;
        EXPECT_EQ(static_cast<uint8_t>(r.body[entry]), sizes[i]);
        EXPECT_EQ(static_cast<uint8_t>(r.body[entry + 1]), sizes[i]);
        EXPECT_LE(le(r.body, entry + 12, 4) + le(r.body, entry + 8, 4), r.body.size());
    }

    // HEAD answers the same headers and no body; other methods still reach
    // the file handler, which has no such file.
    Connection c(fresh.port());
    c.sendRaw(requestText(fresh.port(), "HEAD", "/favicon.ico"));
    Reply head = c.read(true);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Type"), "image/x-icon");
    EXPECT_TRUE(c.quiet(std::chrono::milliseconds(200))) << "HEAD sent a body";
    EXPECT_EQ(request(fresh.port(), "POST", "/favicon.ico").status, 404);
}

}  // namespace
}  // namespace qmtest
