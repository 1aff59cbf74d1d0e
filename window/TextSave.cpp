// SPDX-License-Identifier: MIT
// Saving the lines as text.
#include "SaveJob.h"

#include "SaveFile.h"
#include "SystemWords.h"
#include "VisibleText.h"

#include <QByteArray>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace wrenlow {

namespace {

// "2027-01-03T14:03:17" and "+01:00" for a second, worked out once for all the lines listed
// within it: a summer time change between two seconds shows in the second one's offset.
class TimeText {
public:
    // 29 characters with the space after: date, time, milliseconds, offset.
    static constexpr qsizetype kBytes = 30;

    void write(std::int64_t nanoseconds, char* out)
    {
        std::int64_t seconds = nanoseconds / 1'000'000'000;
        std::int64_t rest = nanoseconds % 1'000'000'000;
        if (rest < 0) {
            --seconds;
            rest += 1'000'000'000;
        }
        if (seconds != m_second || !m_valid)
            remember(seconds);
        std::memcpy(out, m_text, 19);
        const auto ms = static_cast<int>(rest / 1'000'000);
        out[19] = '.';
        out[20] = static_cast<char>('0' + ms / 100);
        out[21] = static_cast<char>('0' + ms / 10 % 10);
        out[22] = static_cast<char>('0' + ms % 10);
        std::memcpy(out + 23, m_offset, 6);
        out[29] = ' ';
    }

private:
    void remember(std::int64_t seconds)
    {
        const auto at = static_cast<std::time_t>(seconds);
        std::tm local{};
        ::localtime_r(&at, &local);
        char text[64];
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        std::memcpy(m_text, text, 19);
        const long offset = local.tm_gmtoff;
        const long minutes = (offset < 0 ? -offset : offset) / 60;
        std::snprintf(text, sizeof text, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60 % 100, minutes % 60);
        std::memcpy(m_offset, text, 6);
        m_second = seconds;
        m_valid = true;
    }

    char m_text[19] = {};
    char m_offset[6] = {};
    std::int64_t m_second = 0;
    bool m_valid = false;
};

// Printable ASCII reads the same as its markers would show it: no decoding needed.
bool plain(QByteArrayView bytes)
{
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7E)
            return false;
    }
    return true;
}

} // namespace

SaveOutcome writeText(SaveJob& job)
{
    SaveFile out(job.fd);
    TimeText time;
    const qsizetype count = job.lines.size();
    for (qsizetype index = 0; index < count; ++index) {
        if (job.stopsAt(index))
            return {ECANCELED, systemWords(ECANCELED)};
        const LineSnapshot::Line& line = job.lines.read(index);
        time.write(std::chrono::duration_cast<std::chrono::nanoseconds>(line.listed.time_since_epoch()).count(),
                   out.room(TimeText::kBytes));
        if (!line.utf16 && plain(line.head) && plain(line.bytes)) {
            out.append(line.head);
            out.append(line.bytes);
        } else {
            const QString text = LineSnapshot::textOf(line);
            out.append(allVisibleText(text, false).toUtf8());
        }
        *out.room(1) = '\n';
    }
    out.flush();
    job.done.store(count, std::memory_order_relaxed);
    return {};
}

} // namespace wrenlow
