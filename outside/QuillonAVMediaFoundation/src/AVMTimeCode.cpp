/*
 * Converts between running frame counts, timecode labels of hours, minutes, seconds and frames,
 * their packed BCD form, and text. Text and BCD are first unpacked into AVMTimecodeComponents, and
 * the small Counting helper then does the arithmetic between labels and frame numbers, with or
 * without drop-frame. A Counting comes either from a video frame rate or from a frame quanta with
 * flags, so both families of functions share the same rules. Labels read from outside go through
 * legalised before frameNumber, which relies on that order. AVMTimeCodeManager adds a remembered
 * start frame and two rates on top.
 */
#include "outside/QuillonAVMediaFoundation/AVMTimeCode.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "outside/QuillonAVMediaFoundation/AVMFrameRate.hpp"

namespace outside::QuillonAVMediaFoundation {

namespace {

// Counting rules of one rate: whole frames a second and labels dropped each minute.
struct Counting {
    std::int64_t fps = 0;
    // Zero means plain counting, in which legalised and label leave their input unadjusted. Only
    // labels are skipped, so the frame numbers themselves run on without gaps.
    std::int64_t drop = 0;

    // Six minutes an hour are divisible by ten and keep all their labels, hence 24 * 6. At 30
    // frames with 2 dropped, a day has 2592000 - 2 * 1296 = 2589408 frames.
    std::int64_t framesPerDay() const { return 24 * 3600 * fps - drop * (24 * 60 - 24 * 6); }

    // An illegal drop-frame label (first frames of a minute not divisible by ten) moves
    // to the first label that exists.
    AVMTimecodeComponents legalised(AVMTimecodeComponents c) const {
        // At 30 frames with 2 dropped, 00:01:00;00 and 00:01:00;01 both become 00:01:00;02, while
        // 00:10:00;00 stays as it is.
        if (drop > 0 && c.seconds == 0 && c.minutes % 10 != 0 && c.frames < drop)
            c.frames = static_cast<unsigned>(drop);
        return c;
    }

    // Expects a label that exists. An unlegalised 00:01:00;00 at 30 frames with 2 dropped would
    // give 1800 - 2 = 1798, the number that already belongs to 00:00:59;28.
    std::int64_t frameNumber(const AVMTimecodeComponents& c) const {
        // Hours are widened to 64 bits before multiplying, so large hour values do not wrap in
        // unsigned arithmetic.
        const std::int64_t totalMinutes = 60 * std::int64_t(c.hours) + c.minutes;
        return (std::int64_t(c.hours) * 3600 + std::int64_t(c.minutes) * 60 + c.seconds) * fps + c.frames -
               drop * (totalMinutes - totalMinutes / 10);
    }

    // frame >= 0.
    AVMTimecodeComponents label(std::int64_t frame) const {
        // Adds back the labels skipped so far, after which the plain division below yields the
        // right fields. Frame 1800 at 30 frames with 2 dropped gains 2 and becomes 1802, which
        // reads 00:01:00;02; frame 1799 gains nothing and reads 00:00:59;29.
        if (drop > 0) {
            // Ten minutes hold nine dropping minutes and one full one: 18000 - 18 = 17982 frames
            // at 30 frames a second.
            const std::int64_t per10 = 600 * fps - 9 * drop;
            const std::int64_t perMinute = 60 * fps - drop;
            const std::int64_t d = frame / per10;
            const std::int64_t m = frame % per10;
            // The first minute of each block of ten is drop frames longer than the rest, so m -
            // drop makes the first step fall at its true end.
            frame += 9 * drop * d + (m > drop ? drop * ((m - drop) / perMinute) : 0);
        }
        AVMTimecodeComponents c;
        c.frames = static_cast<unsigned>(frame % fps);
        const std::int64_t totalSeconds = frame / fps;
        c.seconds = static_cast<unsigned>(totalSeconds % 60);
        c.minutes = static_cast<unsigned>((totalSeconds / 60) % 60);
        // Hours are not wrapped at 24 here; callers that want a time of day reduce the frame by
        // framesPerDay first.
        c.hours = static_cast<unsigned>(totalSeconds / 3600);
        return c;
    }
};

// A nominal rate of zero gives no counting, which also keeps label and framesPerDay from dividing
// by zero or yielding a zero day.
std::optional<Counting> countingForRate(AVMVideoFrameRate rate) {
    const std::uint64_t n = AVMFrameRate::nominalFrameRate(rate);
    if (n == 0) return std::nullopt;
    Counting c;
    c.fps = static_cast<std::int64_t>(n);
    // Drop counting needs a whole rate that is a multiple of 30: 30 drops 2 labels a minute and 60
    // drops 4.
    if (AVMFrameRate::isDropframe(rate) && n % 30 == 0) c.drop = c.fps / 15;
    return c;
}

// Callers must reject a quanta of zero beforehand, because label divides by it. The drop flag has
// no effect on a quanta such as 25, which is counted plainly.
Counting countingForQuanta(std::uint32_t quanta, std::uint32_t flags) {
    Counting c;
    c.fps = quanta;
    if ((flags & kAVMTimeCodeFlagDropFrame) && quanta % 30 == 0) c.drop = c.fps / 15;
    return c;
}

unsigned bcdByte(AVMBCDTimecode bcd, int shift) { return static_cast<unsigned>((bcd >> shift) & 0xFF); }

// Each half of the byte must be a decimal digit: 0x29 gives 29, while 0x2A gives nothing.
std::optional<unsigned> decodeByte(unsigned byte) {
    const unsigned hi = byte >> 4, lo = byte & 0xF;
    if (hi > 9 || lo > 9) return std::nullopt;
    return hi * 10 + lo;
}

// The result is a view into the caller's text and lives no longer than it. The casts matter
// because std::isspace is undefined for negative char values.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

std::string twoDigits(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02u", v % 100);
    return b;
}

// Checks only the shape of the text; the ranges of the fields are left to the callers.
std::optional<AVMTimecodeComponents> componentsOfText(std::string_view text) {
    AVMTimecodeComponents c;
    if (!AVMTimeCode::breakTextualTimecodeIntoComponents(text, c.hours, c.minutes, c.seconds, c.frames))
        return std::nullopt;
    return c;
}

// Fields that BCD cannot carry, such as hour 24, come back as kInvalidBCDTimecode.
AVMBCDTimecode bcdOf(const AVMTimecodeComponents& c) {
    return AVMTimeCode::bcdTimecodeFromHours(c.hours, c.minutes, c.seconds, c.frames);
}

}  // namespace

CVSMPTETime timecodeForFrameNumberUsingFrameQuanta(std::int64_t frameNumber, std::uint32_t frameQuanta,
                                                   std::uint32_t timecodeFlags) {
    // Each early return hands back this untouched default; the valid flag is set only once all
    // fields are filled.
    CVSMPTETime out;
    // The upper limit keeps every frame label, at most quanta - 1, inside the signed 16-bit field.
    if (frameQuanta == 0 || frameQuanta > 0x7FFF) return out;
    const bool negative = frameNumber < 0;
    if (negative && !(timecodeFlags & kAVMTimeCodeFlagNegTimesOK)) return out;
    // The most negative value has no positive counterpart, so the negation below would overflow.
    if (frameNumber == INT64_MIN) return out;
    const Counting counting = countingForQuanta(frameQuanta, timecodeFlags);
    std::int64_t frame = negative ? -frameNumber : frameNumber;
    // The magnitude is wrapped before the sign returns, so -1 stays one frame before zero instead
    // of turning into the last label of the day.
    if (timecodeFlags & kAVMTimeCodeFlag24HourMax) frame %= counting.framesPerDay();
    const AVMTimecodeComponents c = counting.label(frame);
    if (c.hours > 0x7FFF) return out;
    // The sign goes on every field: frame -31 at a quanta of 30 becomes seconds -1 and frames -1.
    const int sign = negative ? -1 : 1;
    out.hours = static_cast<std::int16_t>(sign * static_cast<int>(c.hours));
    out.minutes = static_cast<std::int16_t>(sign * static_cast<int>(c.minutes));
    out.seconds = static_cast<std::int16_t>(sign * static_cast<int>(c.seconds));
    out.frames = static_cast<std::int16_t>(sign * static_cast<int>(c.frames));
    out.flags = kCVSMPTETimeValid;
    return out;
}

std::int64_t frameNumberForTimecodeUsingFrameQuanta(const CVSMPTETime& time, std::uint32_t frameQuanta,
                                                    std::uint32_t timecodeFlags) {
    if (frameQuanta == 0 || !(time.flags & (kCVSMPTETimeValid | kCVSMPTETimeRunning)))
        return kAVMTimecodeFrameNumberNotFound;
    // Negative fields are refused first, which makes the unsigned casts here and below sound.
    // Negative labels produced by timecodeForFrameNumberUsingFrameQuanta therefore do not convert
    // back. Hours have no upper limit.
    if (time.hours < 0 || time.minutes < 0 || time.seconds < 0 || time.frames < 0 || time.minutes >= 60 ||
        time.seconds >= 60 || static_cast<std::uint32_t>(time.frames) >= frameQuanta)
        return kAVMTimecodeFrameNumberNotFound;
    const Counting counting = countingForQuanta(frameQuanta, timecodeFlags);
    AVMTimecodeComponents c{static_cast<unsigned>(time.hours), static_cast<unsigned>(time.minutes),
                            static_cast<unsigned>(time.seconds), static_cast<unsigned>(time.frames)};
    return counting.frameNumber(counting.legalised(c));
}

// Each field takes one byte with a decimal digit in each half, hours highest, so 01:02:03:04 packs
// to 0x01020304. The rate is unknown here, so frames are limited only by their two digits.
AVMBCDTimecode AVMTimeCode::bcdTimecodeFromHours(unsigned hours, unsigned minutes, unsigned seconds,
                                                 unsigned frames) {
    if (hours >= 24 || minutes >= 60 || seconds >= 60 || frames >= 100) return kInvalidBCDTimecode;
    auto pack = [](unsigned v) -> AVMBCDTimecode { return ((v / 10) << 4) | (v % 10); };
    return (pack(hours) << 24) | (pack(minutes) << 16) | (pack(seconds) << 8) | pack(frames);
}

// The reverse of bcdTimecodeFromHours: bits above the lowest 32, non-decimal digits and
// out-of-range fields are refused, but frames up to 99 pass because no rate is given.
std::optional<AVMTimecodeComponents> AVMTimeCode::componentsOfBCDTimecode(AVMBCDTimecode bcd) {
    if (bcd >> 32) return std::nullopt;
    const auto h = decodeByte(bcdByte(bcd, 24));
    const auto m = decodeByte(bcdByte(bcd, 16));
    const auto s = decodeByte(bcdByte(bcd, 8));
    const auto f = decodeByte(bcdByte(bcd, 0));
    if (!h || !m || !s || !f || *h >= 24 || *m >= 60 || *s >= 60) return std::nullopt;
    return AVMTimecodeComponents{*h, *m, *s, *f};
}

bool AVMTimeCode::isValidBCDTimecode(AVMBCDTimecode bcd) { return componentsOfBCDTimecode(bcd).has_value(); }

AVMBCDTimecode AVMTimeCode::bcdTimecodeFromTextualTimecode(std::string_view text) {
    const auto c = componentsOfText(text);
    return c ? bcdOf(*c) : kInvalidBCDTimecode;
}

// With a known rate, frames must lie below it and a skipped label is moved on: 00:01:00;00 at a
// rate dropping 2 is stored as 00:01:00;02. A rate without a counting falls back to the rate-free
// overload.
AVMBCDTimecode AVMTimeCode::bcdTimecodeFromTextualTimecode(std::string_view text, AVMVideoFrameRate frameRate) {
    const auto counting = countingForRate(frameRate);
    if (!counting) return bcdTimecodeFromTextualTimecode(text);
    const auto c = componentsOfText(text);
    if (!c || c->frames >= counting->fps) return kInvalidBCDTimecode;
    return bcdOf(counting->legalised(*c));
}

std::optional<std::string> AVMTimeCode::textualTimecodeFromBCDTimecode(AVMBCDTimecode bcd) {
    return textualTimecodeFromBCDTimecode(bcd, kAVMFrameRateUnknown, true);
}

std::optional<std::string> AVMTimeCode::textualTimecodeFromBCDTimecode(AVMBCDTimecode bcd,
                                                                       AVMVideoFrameRate frameRate) {
    return textualTimecodeFromBCDTimecode(bcd, frameRate, true);
}

std::optional<std::string> AVMTimeCode::textualTimecodeFromBCDTimecode(AVMBCDTimecode bcd,
                                                                       AVMVideoFrameRate frameRate,
                                                                       bool includeFrames) {
    const auto c = componentsOfBCDTimecode(bcd);
    if (!c) return std::nullopt;
    // Built piece by piece: GCC 12 at -O3 sees a restrict overlap in chained
    // string additions that is not there.
    std::string text;
    // Eleven characters are exactly HH:MM:SS:FF.
    text.reserve(11);
    text.append(twoDigits(c->hours)).append(1, ':').append(twoDigits(c->minutes)).append(1, ':');
    text.append(twoDigits(c->seconds));
    if (includeFrames) {
        // The semicolon before the frames marks drop-frame; it follows the rate alone, since the
        // BCD value does not carry that fact.
        text.append(1, AVMFrameRate::isDropframe(frameRate) ? ';' : ':');
        text.append(twoDigits(c->frames));
    }
    return text;
}

std::optional<std::uint64_t> AVMTimeCode::timecodeFrameNumberForBCDTimecode(AVMBCDTimecode bcd,
                                                                           AVMVideoFrameRate frameRate) {
    const auto counting = countingForRate(frameRate);
    const auto c = componentsOfBCDTimecode(bcd);
    // The bound on frames comes from the counting, so both must exist before they are compared. At
    // 30 frames with 2 dropped, 01:00:00;00 gives 108000 - 108 = 107892.
    if (!counting || !c || c->frames >= counting->fps) return std::nullopt;
    return static_cast<std::uint64_t>(counting->frameNumber(counting->legalised(*c)));
}

AVMBCDTimecode AVMTimeCode::bcdTimecodeFromVideoFrameNumber(std::uint64_t frameNumber, AVMVideoFrameRate frameRate) {
    return bcdTimecodeFromVideoFrameNumber(frameNumber, frameRate, 0);
}

AVMBCDTimecode AVMTimeCode::bcdTimecodeFromVideoFrameNumber(std::uint64_t frameNumber, AVMVideoFrameRate frameRate,
                                                            std::uint64_t halfStepFrameValue) {
    const auto counting = countingForRate(frameRate);
    if (!counting) return kInvalidBCDTimecode;
    const auto day = static_cast<std::uint64_t>(counting->framesPerDay());
    // Both numbers are reduced to one day before adding, so the sum cannot overflow 64 bits, and
    // the result wraps at midnight.
    const std::uint64_t frame = (frameNumber % day + halfStepFrameValue % day) % day;
    const AVMTimecodeComponents c = counting->label(static_cast<std::int64_t>(frame));
    // At nominal rates above 100 a frame label can need three digits, and bcdOf then returns
    // kInvalidBCDTimecode.
    return bcdOf(c);
}

AVMBCDTimecode AVMTimeCode::bcdTimecodeByAddingNumberOfFrames(std::int64_t frames, AVMBCDTimecode bcd,
                                                              AVMVideoFrameRate frameRate) {
    const auto counting = countingForRate(frameRate);
    const auto start = timecodeFrameNumberForBCDTimecode(bcd, frameRate);
    if (!counting || !start) return kInvalidBCDTimecode;
    const std::int64_t day = counting->framesPerDay();
    // Reducing the step first keeps the sum small even for extreme values of frames. The remainder
    // keeps its sign in C++, so a backward step can leave it negative.
    std::int64_t frame = (static_cast<std::int64_t>(*start) + frames % day) % day;
    // Going back one frame from 00:00:00;00 at 30 frames with 2 dropped gives -1, then 2589407,
    // which reads 23:59:59;29.
    if (frame < 0) frame += day;
    return bcdOf(counting->label(frame));
}

// Stricter than breakTextualTimecodeIntoComponents: no surrounding blanks, no dots, and exactly
// two digits a field. Frames are not range-checked, as no rate is known.
bool AVMTimeCode::textualTimecodeHasProperForm(std::string_view text) {
    if (text.size() != 11) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        // Positions 2, 5 and 8 hold the separators; field may be used only after this loop has
        // proved the others to be digits.
        if (i % 3 == 2) {
            if (ch != ':' && ch != ';') return false;
        } else if (ch < '0' || ch > '9') {
            return false;
        }
    }
    auto field = [&](std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
    return field(0) < 24 && field(3) < 60 && field(6) < 60;
}

// Reverses the order of the four pairs, not the digits in them: 01:02:03:04 becomes 04:03:02:01.
// Separators are optional on input, the output uses colons, and the fields are not range-checked.
std::optional<std::string> AVMTimeCode::reverseTimecodeString(std::string_view text) {
    std::string digits;
    for (char ch : trimmed(text)) {
        if (ch >= '0' && ch <= '9') digits += ch;
        else if (ch != ':' && ch != ';' && ch != '.' && ch != ' ') return std::nullopt;
        if (digits.size() > 8) return std::nullopt;
    }
    if (digits.size() != 8) return std::nullopt;
    return digits.substr(6, 2) + ":" + digits.substr(4, 2) + ":" + digits.substr(2, 2) + ":" + digits.substr(0, 2);
}

bool AVMTimeCode::breakTextualTimecodeIntoComponents(std::string_view text, unsigned& hours, unsigned& minutes,
                                                     unsigned& seconds, unsigned& frames) {
    // Clearing the outputs first means that a refused text leaves zeros, not half-read values.
    hours = minutes = seconds = frames = 0;
    std::vector<unsigned> parts;
    std::string current;
    auto flush = [&]() -> bool {
        // An empty field fails, which catches doubled, leading and trailing separators. Four
        // digits at most also keep std::strtoul far from overflow.
        if (current.empty() || current.size() > 4) return false;
        parts.push_back(static_cast<unsigned>(std::strtoul(current.c_str(), nullptr, 10)));
        current.clear();
        return true;
    };
    for (char ch : trimmed(text)) {
        if (ch >= '0' && ch <= '9') {
            current += ch;
        } else if (ch == ':' || ch == ';' || ch == '.') {
            if (!flush()) return false;
        } else {
            return false;
        }
    }
    // No separator follows the last field, so it is flushed here. Ranges are not checked:
    // 99:99:99:9999 passes.
    if (!flush() || parts.size() != 4) return false;
    hours = parts[0];
    minutes = parts[1];
    seconds = parts[2];
    frames = parts[3];
    return true;
}

std::optional<CVSMPTETime> AVMTimeCode::smpteTimecodeStructureFromTextualTimecode(std::string_view text,
                                                                                 bool& isDropFrame) {
    isDropFrame = false;
    const auto c = componentsOfText(text);
    if (!c || c->hours > 0x7FFF || c->minutes > 0x7FFF || c->seconds > 0x7FFF || c->frames > 0x7FFF)
        return std::nullopt;
    // A semicolon at any separator position counts as drop-frame. The flag is set only for text
    // that parsed, and minutes or seconds of 60 and more are passed on unchanged.
    isDropFrame = trimmed(text).find(';') != std::string_view::npos;
    CVSMPTETime t;
    t.hours = static_cast<std::int16_t>(c->hours);
    t.minutes = static_cast<std::int16_t>(c->minutes);
    t.seconds = static_cast<std::int16_t>(c->seconds);
    t.frames = static_cast<std::int16_t>(c->frames);
    t.flags = kCVSMPTETimeValid;
    return t;
}

unsigned AVMTimeCode::framesRemovingLTCFlag(unsigned frames, double numericRate) {
    // At these rates a real frame label stays below 30, so 40 or more is taken as a label with 40
    // added: 52 becomes 12.
    if (numericRate > 29.0 && numericRate <= 30.0 && frames >= 40) return frames - 40;
    return frames;
}

// Both rates start out equal, so bcdTimecodeForFrameOffset does not scale the start until the
// presentation rate differs.
AVMTimeCodeManager AVMTimeCodeManager::managerWithTimecodeFrameNumber(std::uint64_t frameNumber,
                                                                      AVMVideoFrameRate frameRate) {
    AVMTimeCodeManager m;
    m.startFrameNumber_ = frameNumber;
    m.videoFrameRate_ = frameRate;
    m.presentationFrameRate_ = frameRate;
    return m;
}

AVMTimeCodeManager AVMTimeCodeManager::managerWithBCDStartTimecode(AVMBCDTimecode bcd, AVMVideoFrameRate frameRate) {
    // A start that cannot be converted at this rate silently becomes frame 0.
    return managerWithTimecodeFrameNumber(AVMTimeCode::timecodeFrameNumberForBCDTimecode(bcd, frameRate).value_or(0),
                                          frameRate);
}

AVMBCDTimecode AVMTimeCodeManager::bcdTimecodeForFrameOffset(std::uint64_t offset) const {
    // The start is counted at the video rate; at a half-step presentation rate the
    // start frame is scaled by the ratio of the two whole rates.
    const std::uint64_t video = AVMFrameRate::nominalFrameRate(videoFrameRate_);
    const std::uint64_t presentation = AVMFrameRate::nominalFrameRate(presentationFrameRate_);
    if (video == 0 || presentation == 0) return kInvalidBCDTimecode;
    // Whole seconds and the remainder are scaled apart to keep the products small. Start 101 from
    // 25 to 50 gives 4 * 50 + 1 * 50 / 25 = 202.
    const std::uint64_t start = video == presentation ? startFrameNumber_ : startFrameNumber_ / video * presentation +
                                                                                startFrameNumber_ % video * presentation / video;
    // The offset is added unscaled, so callers count it in presentation frames.
    return AVMTimeCode::bcdTimecodeFromVideoFrameNumber(start + offset, presentationFrameRate_);
}

std::optional<std::string> AVMTimeCodeManager::textualTimecodeForFrameOffset(std::uint64_t offset,
                                                                             bool includeFrames) const {
    return AVMTimeCode::textualTimecodeFromBCDTimecode(bcdTimecodeForFrameOffset(offset), presentationFrameRate_,
                                                       includeFrames);
}

}  // namespace outside::QuillonAVMediaFoundation
