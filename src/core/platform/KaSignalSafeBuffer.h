#pragma once

// Text built in fixed storage with async-signal-safe work only, for the crash and
// failure handlers that must neither allocate nor take a lock. What does not fit is
// dropped and marked as overflow; the text stays terminated by '\0'.

#include <cstddef>

template <std::size_t Capacity>
struct KaSignalSafeBuffer {
    static_assert(Capacity > 0, "room for the terminating zero");

    char data[Capacity];
    std::size_t length = 0;
    bool overflow = false;

    KaSignalSafeBuffer() { data[0] = '\0'; }

    void appendChar(char c) {
        if (length + 1 >= Capacity) {
            overflow = true;
            return;
        }
        data[length++] = c;
        data[length] = '\0';
    }
    void append(const char* text) {
        while (*text)
            appendChar(*text++);
    }
    void appendRange(const char* begin, const char* end) {
        while (begin < end)
            appendChar(*begin++);
    }
    // Decimal digits, zero-padded to minimumWidth (a minus sign comes before the padding).
    void appendDecimal(long long value, int minimumWidth) {
        if (value < 0) {
            appendChar('-');
            value = -value;
        }
        char digits[24];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value > 0 && count < 24);
        for (int pad = count; pad < minimumWidth; ++pad)
            appendChar('0');
        while (count > 0)
            appendChar(digits[--count]);
    }
    // "%04d%02d%02d_%02d%02d%02d" of seconds since 1970-01-01 in local time (the caller
    // adds the UTC offset), without the C library's time-zone machinery, which locks.
    void appendStamp(long long localSeconds);
};

// Proleptic Gregorian date of a day count since 1970-01-01.
inline void kaCivilFromDays(long long days, long long& year, int& month, int& day) {
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long monthIndex = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

template <std::size_t Capacity>
void KaSignalSafeBuffer<Capacity>::appendStamp(long long localSeconds) {
    long long days = localSeconds / 86400;
    long long secondOfDay = localSeconds % 86400;
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        --days;
    }
    long long year = 0;
    int month = 0;
    int day = 0;
    kaCivilFromDays(days, year, month, day);
    appendDecimal(year, 4);
    appendDecimal(month, 2);
    appendDecimal(day, 2);
    appendChar('_');
    appendDecimal(secondOfDay / 3600, 2);
    appendDecimal(secondOfDay / 60 % 60, 2);
    appendDecimal(secondOfDay % 60, 2);
}
