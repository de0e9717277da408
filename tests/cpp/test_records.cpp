/*
 * Checks that a record's array is created by its first assignment, keeps that capacity from then
 * on, and is never read past it. AssignRecordArray copies the items and sets the count field
 * beside the array; ReadRecordArray goes by that count, which the tests also overwrite directly,
 * as a user of the record can. The JEITA spectrum has rules of its own: at most 4000 values,
 * longer input cut instead of refused, and a negative count that throws instead of reading as
 * empty.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "compat/jeita_result.h"
#include "compat/waveform_records.h"

namespace vorel2 {
namespace {

// Lv rises by one per item from first, so a value tells both its assignment and its index: 103 is
// item 3 of LvItems(10, 100.0F).
std::vector<WaveformLvData> LvItems(std::size_t n, float first) {
  std::vector<WaveformLvData> items(n);
  for (std::size_t i = 0; i < n; ++i) {
    items[i].time = static_cast<float>(i);
    items[i].Lv = first + static_cast<float>(i);
  }
  return items;
}

TEST(RecordArray, NewRecordsHaveNoArrays) {
  const WaveformData lv;
  const WaveformxyLvData xy;
  EXPECT_FALSE(lv.LvDatas.Exists());
  EXPECT_FALSE(lv.FlickerDatas.Exists());
  EXPECT_FALSE(xy.Samples.Exists());
  EXPECT_FALSE(xy.FlickerDatas.Exists());
  EXPECT_EQ(lv.lvLen, 0);
  EXPECT_EQ(GetText(lv.ErrorCode), "");
}

TEST(RecordArray, FirstAssignmentFixesTheCapacity) {
  WaveformData record;
  AssignRecordArray(record.LvDatas, record.lvLen, LvItems(10, 100.0F), "LvDatas");
  EXPECT_EQ(record.lvLen, 10);
  EXPECT_EQ(record.LvDatas.Capacity(), 10U);

  AssignRecordArray(record.LvDatas, record.lvLen, LvItems(3, 500.0F), "LvDatas");
  EXPECT_EQ(record.lvLen, 3);
  EXPECT_EQ(record.LvDatas.Capacity(), 10U);

  // Entries behind the three new ones keep the values of the first assignment.
  record.lvLen = 10;
  const auto items = ReadRecordArray(record.LvDatas, record.lvLen);
  ASSERT_EQ(items.size(), 10U);
  EXPECT_EQ(items[2].Lv, 502.0F);
  // Item 2 is 500 + 2 from the second assignment, item 3 still 100 + 3 from the first.
  EXPECT_EQ(items[3].Lv, 103.0F);
  EXPECT_EQ(items[9].Lv, 109.0F);
}

TEST(RecordArray, EmptyAssignmentCreatesOneEntry) {
  WaveformData record;
  AssignRecordArray(record.FlickerDatas, record.flickerLen, {}, "FlickerDatas");
  EXPECT_TRUE(record.FlickerDatas.Exists());
  EXPECT_EQ(record.FlickerDatas.Capacity(), 1U);
  EXPECT_EQ(record.flickerLen, 0);
  EXPECT_TRUE(ReadRecordArray(record.FlickerDatas, record.flickerLen).empty());
}

TEST(RecordArray, LargeFirstAssignmentKeepsEveryItem) {
  WaveformxyLvData record;
  std::vector<WaveformxyLvSample> items(10000);
  // Only the last item is marked, so a copy that stops early or shifts the items shows.
  items.back().Lv = 42.0F;
  AssignRecordArray(record.Samples, record.sampleLen, items, "Samples");
  EXPECT_EQ(record.sampleLen, 10000);
  EXPECT_EQ(ReadRecordArray(record.Samples, record.sampleLen).back().Lv, 42.0F);
}

TEST(RecordArray, MoreItemsThanTheArrayHoldsAreRefused) {
  WaveformData record;
  AssignRecordArray(record.LvDatas, record.lvLen, LvItems(4, 1.0F), "LvDatas");
  try {
    AssignRecordArray(record.LvDatas, record.lvLen, LvItems(5, 9.0F), "LvDatas");
    FAIL() << "no exception";
  } catch (const std::length_error& error) {
    EXPECT_STREQ(error.what(), "LvDatas holds 4 entries; 5 were assigned");
  }
  // The refusal comes before any write: the count is still 4, and the first item is 1, not 9.
  EXPECT_EQ(record.lvLen, 4);
  EXPECT_EQ(ReadRecordArray(record.LvDatas, record.lvLen)[0].Lv, 1.0F);
}

TEST(RecordArray, ReadingNeverPassesTheCapacity) {
  WaveformData record;
  record.lvLen = 7;
  EXPECT_TRUE(ReadRecordArray(record.LvDatas, record.lvLen).empty());  // no array yet
  AssignRecordArray(record.LvDatas, record.lvLen, LvItems(4, 1.0F), "LvDatas");
  record.lvLen = 1000;
  EXPECT_EQ(ReadRecordArray(record.LvDatas, record.lvLen).size(), 4U);
  record.lvLen = -3;
  EXPECT_TRUE(ReadRecordArray(record.LvDatas, record.lvLen).empty());
  // Four entries end at index 3, so 4 is the first index out of range.
  EXPECT_THROW(record.LvDatas.at(4), std::out_of_range);
}

TEST(JeitaResultSpectrum, AssignmentKeepsAtMost4000Values) {
  JEITAResult record;
  record.FreqStart = 0.42;
  AssignFreqResult(record, std::vector<double>(5000, -1.5));
  EXPECT_EQ(record.FreqResultLen, 4000);
  EXPECT_EQ(record.FreqStart, 0.42);
  EXPECT_EQ(ReadFreqResult(record).size(), 4000U);
}

TEST(JeitaResultSpectrum, ReadingFollowsTheCount) {
  JEITAResult record;
  AssignFreqResult(record, {1.0, 2.0, 3.0, 4.0, 5.0});
  record.FreqResultLen = 3;
  EXPECT_EQ(ReadFreqResult(record), (std::vector<double>{1.0, 2.0, 3.0}));
  record.FreqResultLen = 4500;
  // Five values were assigned, yet 4000 are read: the count is limited by the size of the array,
  // not by what was last stored.
  EXPECT_EQ(ReadFreqResult(record).size(), 4000U);
  record.FreqResultLen = -1;
  EXPECT_THROW(ReadFreqResult(record), std::length_error);
}

}  // namespace
}  // namespace vorel2
