// The administration port's scheduled events, one-value messages and
// session information: each written then read gives the same fields and
// the same bytes; a payload cut inside a field, or a text or log record
// longer than its place, is refused with the codec's error.
#include "engine/wire/AdminMessages.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/RaisedErrors.h"

using namespace brisel;
using brisel::testing_support::EngineErrorCode;

namespace {

const std::string LongText(255, 'e');

// A schedule whose every field differs from its defaults and its
// neighbours, so that one dropped or taken in the wrong order is seen.
TEventSchedule FullSchedule() {
  TEventSchedule s{.RunKind = static_cast<std::uint8_t>(TEventRunKind::Monthly),
                   .StartDate = 46000,
                   .EndDate = 46365.5,
                   .StartTime = 0.25,
                   .EndTime = 0.75,
                   .Interval = 0xFFFF,
                   .MonthDay = 33,
                   .Weekday = 7};
  for (std::size_t i = 0; i < s.WeekdayFlags.size(); ++i) s.WeekdayFlags[i] = static_cast<std::uint8_t>(i % 2);
  for (std::size_t i = 0; i < s.MonthFlags.size(); ++i) s.MonthFlags[i] = static_cast<std::uint8_t>(i + 1);
  return s;
}

TLogRecord RecordOfEveryByte() {
  TLogRecord record{};
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(i * 13 + 5);
  return record;
}

// One message: its payload, and whether reading it gives the same fields
// and writes the same bytes again.
struct TCase {
  const char* Name;
  std::vector<std::uint8_t> Payload;
  std::function<bool(const std::vector<std::uint8_t>&)> ReadsBackEqual;
};

template <class T>
std::vector<std::uint8_t> PayloadOf(const T& message) {
  TFieldWriter w;
  message.Write(w);
  return w.Payload();
}

template <class T>
TCase Row(const char* name, T value) {
  return {name, PayloadOf(value), [value](const std::vector<std::uint8_t>& payload) {
            TFieldReader r(payload);
            const T read = ReadMessage<T>(r);
            return r.AtEnd() && read == value && PayloadOf(read) == payload;
          }};
}

std::vector<TCase> Cases() {
  return {
      Row("event", TEventRequest{.EventName = "nightly", .Description = LongText, .Schedule = FullSchedule()}),
      Row("event of defaults", TEventRequest{}),
      Row("event's reply", TEventReply{.Description = "Backup", .Schedule = FullSchedule(), .LastRunTime = 46001.125}),
      Row("log record number", TValueMessage<std::int32_t>{-7}),
      Row("session id", TValueMessage<std::uint32_t>{0xFFFFFFFFu}),
      Row("log record", TValueMessage<TLogRecord>{RecordOfEveryByte()}),
      Row("up time", TValueMessage<std::int64_t>{0x7FFFFFFFFFFFLL}),
      Row("date and time", TValueMessage<double>{46000.999}),
      Row("session removed", TValueMessage<bool>{true}),
      Row("server name", TValueMessage<std::string>{LongText}),
      Row("names", TValueMessage<std::vector<std::string>>{{"Archive", "", LongText}}),
      Row("no names", TValueMessage<std::vector<std::string>>{}),
      Row("session", TSessionInfoReply{.Found = true,
                                       .Session = {.SessionId = 12,
                                                   .Created = 46000.5,
                                                   .UserName = "carol",
                                                   .ClientAddress = "10.0.0.2",
                                                   .Encrypted = true,
                                                   .LastClientAddress = LongText,
                                                   .SessionName = "carol 3"}}),
  };
}

TEST(AdminMessages, EachReadsBackWhatItsWriterWrote) {
  for (const TCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    EXPECT_TRUE(c.ReadsBackEqual(c.Payload));
  }
}

TEST(AdminMessages, APayloadCutInsideAFieldIsRefused) {
  for (const TCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    // One byte short cuts the last field, whatever it is; the count of the
    // first field cut short stops before anything is read.
    for (const std::size_t cut : {c.Payload.size() - 1, std::size_t{2}}) {
      const std::vector<std::uint8_t> shorter(c.Payload.begin(), c.Payload.begin() + static_cast<std::ptrdiff_t>(cut));
      EXPECT_EQ(EngineErrorCode([&] { c.ReadsBackEqual(shorter); }), 15002) << "cut at " << cut;
    }
  }
}

TEST(AdminMessages, AnEventAsTheServerReadsItFieldByField) {
  // Older clients build this request by hand: the name, the description,
  // then each field of the schedule in its order and size.
  TFieldWriter w;
  TEventRequest{.EventName = "n", .Description = "d", .Schedule = FullSchedule()}.Write(w);
  TFieldReader r(w.Payload());
  EXPECT_EQ(r.Text(), "n");
  EXPECT_EQ(r.Text(), "d");
  EXPECT_EQ(r.Byte(), 4);
  EXPECT_EQ(r.Double(), 46000);
  EXPECT_EQ(r.Double(), 46365.5);
  EXPECT_EQ(r.Double(), 0.25);
  EXPECT_EQ(r.Double(), 0.75);
  EXPECT_EQ(r.Word(), 0xFFFF);
  std::array<std::uint8_t, 7> weekdays{};
  r.Fixed(weekdays.data(), weekdays.size());
  EXPECT_EQ(weekdays, FullSchedule().WeekdayFlags);
  EXPECT_EQ(r.Byte(), 33);
  EXPECT_EQ(r.Byte(), 7);
  std::array<std::uint8_t, 12> months{};
  r.Fixed(months.data(), months.size());
  EXPECT_EQ(months, FullSchedule().MonthFlags);
  EXPECT_TRUE(r.AtEnd());
}

TEST(AdminMessages, ATextOrRecordLongerThanItsPlaceIsRefused) {
  TFieldWriter longText;
  longText.Field(std::vector<std::uint8_t>(256, 'y'));
  TFieldWriter longRecord;
  longRecord.Field(std::vector<std::uint8_t>(sizeof(TLogRecord) + 1, 1));
  TFieldWriter shortRecord;
  shortRecord.Field(std::vector<std::uint8_t>(sizeof(TLogRecord) - 1, 1));
  struct TRefused {
    const char* Name;
    const TFieldWriter& Payload;
    std::function<void(TFieldReader&)> Read;
  };
  const TRefused cases[] = {
      {"event name", longText, [](TFieldReader& r) { ReadMessage<TEventRequest>(r); }},
      {"event description", longText, [](TFieldReader& r) { ReadMessage<TEventReply>(r); }},
      {"server name", longText, [](TFieldReader& r) { ReadMessage<TValueMessage<std::string>>(r); }},
      {"log record too long", longRecord, [](TFieldReader& r) { ReadMessage<TValueMessage<TLogRecord>>(r); }},
      {"log record too short", shortRecord, [](TFieldReader& r) { ReadMessage<TValueMessage<TLogRecord>>(r); }},
  };
  for (const TRefused& c : cases) {
    TFieldReader r(c.Payload.Payload());
    EXPECT_EQ(EngineErrorCode([&] { c.Read(r); }), 11308) << c.Name;
  }
}

}  // namespace
