/*
 * Pushes rows whose text is their own number, so reading a row back shows which push it came from
 * and whether the order survived. The marker's wording is checked separately, without a console.
 */
#include "platform/scrollback.h"

#include <gtest/gtest.h>

#include "platform/scrollback_view.h"

namespace platform {
namespace {

// Digits go in the even, character bytes; the rest stays zero, which is where Text stops.
Scrollback::Row Numbered(int n) {
    Scrollback::Row row{};
    const std::string text = std::to_string(n);
    for (std::size_t i = 0; i < text.size(); ++i) row[i * 2] = static_cast<std::uint8_t>(text[i]);
    return row;
}

std::string Text(const Scrollback::Row& row) {
    std::string text;
    for (std::size_t i = 0; i < row.size() && row[i] != 0; i += 2) text += static_cast<char>(row[i]);
    return text;
}

TEST(Scrollback, KeepsTheNewestRowsInOrderAndDropsTheOldestPastItsBound) {
    Scrollback history;
    EXPECT_TRUE(history.empty());
    for (int n = 1; n <= 3; ++n) history.Push(Numbered(n).data());
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(Text(history.at(0)), "1");
    EXPECT_EQ(Text(history.at(2)), "3");

    // 12,345 rows in all: the last 2,345 pushes overwrite the oldest, so index 0 must hold row
    // 2,346.
    const int pushed = static_cast<int>(Scrollback::kMaxRows) + 2'345;
    for (int n = 4; n <= pushed; ++n) history.Push(Numbered(n).data());
    ASSERT_EQ(history.size(), Scrollback::kMaxRows);
    EXPECT_EQ(Text(history.at(0)), std::to_string(pushed - static_cast<int>(Scrollback::kMaxRows) + 1));
    EXPECT_EQ(Text(history.at(Scrollback::kMaxRows - 1)), std::to_string(pushed));

    // Clearing a ring that has wrapped must leave it usable: the next push is index 0 again.
    history.Clear();
    EXPECT_TRUE(history.empty());
    history.Push(Numbered(7).data());
    EXPECT_EQ(Text(history.at(0)), "7");
}

TEST(Scrollback, TheMarkerCountsLinesWithThousandsSeparators) {
    EXPECT_EQ(ScrollbackView::Marker(1, 24), "-- line 1 of 24 --");
    EXPECT_EQ(ScrollbackView::Marker(120, 4031), "-- line 120 of 4,031 --");
    EXPECT_EQ(ScrollbackView::Marker(1000000, 1234567), "-- line 1,000,000 of 1,234,567 --");
}

}  // namespace
}  // namespace platform
