#include "gps/nmea_decoder.h"

#include <optional>
#include <string_view>

#include "gps/gps.h"
#include "gps/nmea_reading.h"
#include "serial/com_obj.h"

namespace zeltrano {
namespace {

// Everything a sentence needs from the moment of its arrival.
struct Arrival {
  SystemTime now;               // T, the system time of the sentence
  DateTimeValue nowToSecond;    // T to the whole second
};

Arrival ReadArrival(CGPSGarmin& gps) {
  Arrival arrival{gps.clock().Now(), {}};
  arrival.nowToSecond = DateTimeValue::FromSystemTime(arrival.now);
  return arrival;
}

// When the first byte of the sentence at `offset` of the line came: from
// the port's reader while it delivers the line, else the receiver's clock
// now (a line handed to the decoder directly).
std::chrono::system_clock::time_point SentenceArrival(CGPSGarmin& gps, size_t offset) {
  if (auto arrival = LineByteArrival(offset)) return *arrival;
  SystemTime now = gps.clock().Now();
  using namespace std::chrono;
  sys_days day = year_month_day(year(now.year), month(now.month), std::chrono::day(now.day));
  return system_clock::time_point(duration_cast<system_clock::duration>(
      day.time_since_epoch() + hours(now.hour) + minutes(now.minute) + seconds(now.second) +
      milliseconds(now.milliseconds)));
}

// A fix becomes a time sample, if at all, once receiverLock is released.
void OfferTimeSample(CGPSGarmin& gps, std::optional<TimeFix>& fix, size_t offset) {
  if (!fix || gps.receiverOptions().chronySocket.empty()) return;
  fix->arrival = SentenceArrival(gps, offset);
  gps.OfferTimeSample(*fix);
}

void ReadPosition(CGPSGarmin& gps, std::string_view sentence, unsigned firstField) {
  gps.latitude = ReadNmeaAngle(GetNmeaField(sentence, firstField), 2);
  if (GetNmeaField(sentence, firstField + 1) == "S") gps.latitude = -gps.latitude;
  gps.longitude = ReadNmeaAngle(GetNmeaField(sentence, firstField + 2), 3);
  if (GetNmeaField(sentence, firstField + 3) == "W") gps.longitude = -gps.longitude;
}

void SetClockIfDue(CGPSGarmin& gps, const DateTimeValue& time) {
  if (gps.timeSyncPending != 1) return;
  // No true date lies before the build date: a step to one would set the
  // clock wrong (a receiver's or the clock's own mistake); the next fix
  // tries again.
  if (time.valid() && gps.buildDate.valid() && time - gps.buildDate < 0) return;
  std::optional<SystemTime> fields = time.ToSystemTime();
  if (!fields) return;  // not a real date: the next fix tries again
  fields->dayOfWeek = 0;
  fields->milliseconds = 0;
  if (gps.clock().Set(*fields)) gps.timeSyncPending = 0;
}

void AnswerTimeQuery(CGPSGarmin& gps) {
  if (gps.timeQueryPending == 0) return;
  gps.timeQueryPending = 0;
  gps.timeQueryAnswered.notify_all();
}

void DecodeRmc(CGPSGarmin& gps, std::string_view sentence, size_t offset) {
  gps.StopWatchdog();
  std::optional<TimeFix> fix;
  {
    std::lock_guard<std::mutex> guard(gps.receiverLock);
    gps.linkAlive = 1;
    if (gps.ggaDecoded == 0) gps.statusText.assign(sentence);
    if (gps.autoReopen == 1) gps.sentenceSeen = 1;

    NmeaClock clock = ReadNmeaTime(GetNmeaField(sentence, 1));
    NmeaDate date = ReadNmeaDate(GetNmeaField(sentence, 9));
    Arrival arrival = ReadArrival(gps);
    int century = arrival.now.year / 100 * 100;
    DateTimeValue sentenceTime = DateTimeValue::FromFields(
        century + date.yearOfCentury, date.month, date.day, clock.hour, clock.minute, clock.second);
    gps.gpsTime = sentenceTime;
    AnswerTimeQuery(gps);

    bool statusA = GetNmeaField(sentence, 2) == "A";
    // Every RMC counts for the time samples, with its date: a sample needs
    // a fix, not a decoded position, so an RMC after a GGA fix (often the
    // first sentence of the next burst) still gives one.
    fix = TimeFix{.fromRmc = true,
                  .rmcStatusA = statusA,
                  .time = clock,
                  .fraction = ReadNmeaSecondFraction(GetNmeaField(sentence, 1)),
                  .date = date,
                  .arrival = {}};
    if (statusA) {
      if (gps.ggaDecoded == 1) {
        gps.ggaDecoded = 0;
      } else {
        gps.lastFixTime = arrival.nowToSecond;
        if (date.yearOfCentury == arrival.now.year % 100) SetClockIfDue(gps, sentenceTime);
        ReadPosition(gps, sentence, 3);
        gps.fixCount += 1;
        gps.rmcValid = 1;
        gps.altitudeValid = 0;
      }
    } else {
      gps.rmcValid = 0;
      if (gps.ggaValid == 0) {
        gps.errorValid = 0;
        gps.altitudeValid = 0;
      }
    }
  }
  gps.WatchForSilence();
  OfferTimeSample(gps, fix, offset);
}

// $GPGGA carries no date: it takes the day of T, or the day before or after
// when that puts the sentence's time of day nearer to T. A sentence of
// 23:59:59 read at 00:00:01 thus belongs to the day before, not to the
// day of T a whole day later.
DateTimeValue GgaTime(const Arrival& arrival, const NmeaClock& clock) {
  const SystemTime& t = arrival.now;
  DateTimeValue time =
      DateTimeValue::FromFields(t.year, t.month, t.day, clock.hour, clock.minute, clock.second);
  if (!time.valid() || !arrival.nowToSecond.valid()) return time;
  double offset = time - arrival.nowToSecond;
  if (offset > 0.5) return time.PlusDays(-1);
  if (offset < -0.5) return time.PlusDays(1);
  return time;
}

void DecodeGga(CGPSGarmin& gps, std::string_view sentence, size_t offset) {
  gps.StopWatchdog();
  std::optional<TimeFix> fix;
  {
    std::lock_guard<std::mutex> guard(gps.receiverLock);
    gps.linkAlive = 1;
    gps.statusText.assign(sentence);
    if (gps.autoReopen == 1) gps.sentenceSeen = 1;

    NmeaClock clock = ReadNmeaTime(GetNmeaField(sentence, 1));
    Arrival arrival = ReadArrival(gps);
    DateTimeValue sentenceTime = GgaTime(arrival, clock);
    gps.gpsTime = sentenceTime;
    AnswerTimeQuery(gps);

    if (GetNmeaField(sentence, 6) != "0") {
      gps.lastFixTime = arrival.nowToSecond;
      SetClockIfDue(gps, sentenceTime);
      ReadPosition(gps, sentence, 2);
      std::string_view height = GetNmeaField(sentence, 9);
      gps.altitude = ReadNmeaNumber(height);
      gps.geoidSeparation = ReadNmeaNumber(GetNmeaField(sentence, 11));
      gps.fixCount += 1;
      // An empty height field is a fix without a height, not one at 0 m.
      gps.altitudeValid = height.empty() ? 0 : 1;
      gps.ggaValid = 1;
      gps.ggaDecoded = 1;
      fix = TimeFix{.fromRmc = false,
                    .rmcStatusA = false,
                    .time = clock,
                    .fraction = ReadNmeaSecondFraction(GetNmeaField(sentence, 1)),
                    .date = {},
                    .arrival = {}};
    } else {
      gps.ggaValid = 0;
      if (gps.rmcValid == 0) {
        gps.altitudeValid = 0;
        gps.errorValid = 0;
      }
    }
  }
  gps.WatchForSilence();
  OfferTimeSample(gps, fix, offset);
}

void DecodeRme(CGPSGarmin& gps, std::string_view sentence) {
  std::lock_guard<std::mutex> guard(gps.receiverLock);
  gps.horizontalError = ReadNmeaNumber(GetNmeaField(sentence, 1));
  gps.verticalError = ReadNmeaNumber(GetNmeaField(sentence, 3));
  gps.errorValid = gps.horizontalError > 0 && gps.verticalError > 0 ? 1 : 0;
}

// The first "$" + talker + `kind` in `text` for any of the talkers, as
// one tag: a line with "$GNRMC" before "$GPRMC" has its RMC at "$GNRMC".
size_t FindTag(std::string_view text, std::string_view kind, const std::vector<std::string>& talkers) {
  for (size_t at = text.find('$'); at != std::string_view::npos; at = text.find('$', at + 1)) {
    if (text.size() - at < 6) break;
    if (text.substr(at + 3, 3) != kind) continue;
    std::string_view talker = text.substr(at + 1, 2);
    for (const std::string& accepted : talkers) {
      if (talker == accepted) return at;
    }
  }
  return std::string_view::npos;
}

}  // namespace

void DecodeNmeaLine(const std::string& line, CObject* user) {
  auto* gps = dynamic_cast<CGPSGarmin*>(user);
  if (gps == nullptr) return;
  const ReceiverOptions& options = gps->receiverOptions();
  std::string_view text(line);
  auto fits = [&options](std::string_view sentence) {
    return !options.verifyChecksum || NmeaChecksumFits(sentence);
  };
  if (size_t at = FindTag(text, "RMC", options.talkers); at != std::string_view::npos) {
    if (fits(text.substr(at))) DecodeRmc(*gps, text.substr(at), at);
  }
  if (size_t at = FindTag(text, "GGA", options.talkers); at != std::string_view::npos) {
    if (fits(text.substr(at))) DecodeGga(*gps, text.substr(at), at);
  }
  if (size_t at = text.find("$PGRME"); at != std::string_view::npos) {
    if (fits(text.substr(at))) DecodeRme(*gps, text.substr(at));
  }
}

}  // namespace zeltrano
