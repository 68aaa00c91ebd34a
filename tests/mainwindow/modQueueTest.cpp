/*
 * Checks the figures a transfer display shows: elapsed or remaining time, amounts, speed,
 * percentage and a running total. The functions build on each other, as when the seconds from
 * SecondsAt go into ConvertTime and the text from AddToTotal goes into TotalSizeText. Locales are
 * passed in, so decimal signs can be checked on any machine.
 */
#include "mainwindow/modQueue.h"

#include <gtest/gtest.h>

using namespace velquin;
using namespace velquin::QueueFigures;

// 3725 seconds split into 1 hour, 2 minutes and 5 seconds. 90061 gives 25 hours, since days are
// not split off.
TEST(modQueue, ConvertTime)
{
    const std::pair<double, const char*> cases[] = {
        {0, "00:00:00"},    {59, "00:00:59"},    {60, "00:01:00"},   {61, "00:01:01"},
        {3599, "00:59:59"}, {3600, "01:00:00"},  {3725, "01:02:05"}, {90061, "25:01:01"}, // no wrap past a day
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(ConvertTime(seconds), QString::fromLatin1(text)) << seconds;
}

TEST(modQueue, ProgressFigures)
{
    const QLocale c = QLocale::c();
    // 5,000 of 10,000 bytes at 2 KB/s.
    EXPECT_EQ(TransferedText(5000, 10000), QStringLiteral("4 KB of  9 KB Transfered"));
    // 5000 bytes are about 4.88 KB, which take 2.44 seconds at 2 KB/s, given as 2.
    EXPECT_EQ(SecondsAt(10000 - 5000, 2.0), 2);
    EXPECT_EQ(ConvertTime(double(SecondsAt(10000 - 5000, 2.0))), QStringLiteral("00:00:02"));
    EXPECT_EQ(SecondsAt(100, 0), -1); // no rate yet: the label keeps its text

    EXPECT_DOUBLE_EQ(SpeedFromBytesPerSecond(2048.9), 2.0);
    EXPECT_DOUBLE_EQ(SpeedFromBytesPerSecond(1536), 1.5);
    // 1000 / 1024 is 0.977, rounded to two places.
    EXPECT_DOUBLE_EQ(SpeedFromBytesPerSecond(1000), 0.98);
    // Speeds below one have no zero before the point, unlike the total size further down.
    const std::pair<double, const char*> speeds[] = {{0, ".00"}, {0.5, ".50"}, {2, "2.00"}, {1234.5, "1234.50"}};
    for (const auto& [kb, text] : speeds)
        EXPECT_EQ(SpeedText(kb, c), QString::fromLatin1(text)) << kb;
    EXPECT_EQ(SpeedText(2.5, QLocale(QLocale::German)), QStringLiteral("2,50"));

    EXPECT_EQ(PercentText(5000, 10000), QStringLiteral("50%"));
    EXPECT_EQ(PercentText(125, 1000), QStringLiteral("12%")); // 12.5 rounds to even
    EXPECT_EQ(PercentText(135, 1000), QStringLiteral("14%"));
    // A total of zero gives an empty text instead of a division by zero.
    EXPECT_EQ(PercentText(1, 0), QString());

    EXPECT_EQ(TooltipText(5000, 10000), QStringLiteral("5000 Bytes of 10000 Bytes Transfered"));
    // Seven significant digits are kept, and the exponent form starts at eight digits before the
    // point.
    EXPECT_EQ(SingleText(12345678), QStringLiteral("1.234568E+07"));
    EXPECT_EQ(SingleText(10000000), QStringLiteral("1E+07"));
    EXPECT_EQ(SingleText(9999999), QStringLiteral("9999999"));
}

TEST(modQueue, Totals)
{
    const QLocale c = QLocale::c();
    QString total = QStringLiteral("0");
    total = AddToTotal(total, 1000);
    total = AddToTotal(total, 2048);
    EXPECT_EQ(total, QStringLiteral("3048"));
    // 3048 / 1024 is 2.977, shown as 2.98.
    EXPECT_EQ(TotalSizeText(total, c), QStringLiteral("Total Size - 2.98 KB"));
    EXPECT_EQ(TotalSizeText(QStringLiteral("0"), c), QStringLiteral("Total Size - 0.00 KB"));
    EXPECT_EQ(TotalSizeText(QStringLiteral("3048"), QLocale(QLocale::German)), QStringLiteral("Total Size - 2,98 KB"));
    EXPECT_EQ(TotalSizeText(QStringLiteral("abc"), c), QString());
    // A total that is no number stays as it was and the new size is dropped.
    EXPECT_EQ(AddToTotal(QStringLiteral("abc"), 5), QStringLiteral("abc"));
    // Sizes beyond 32 bits add up exactly.
    EXPECT_EQ(AddToTotal(QStringLiteral("3000000000"), 3000000000.0), QStringLiteral("6000000000"));
}
