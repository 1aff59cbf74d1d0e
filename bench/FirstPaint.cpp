// SPDX-License-Identifier: MIT
#include "FirstPaint.h"

#include "CommandReader.h"
#include "Payload.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace wrenlow::bench {

namespace {

class FirstPaintFilter : public QObject {
public:
    FirstPaintFilter(std::uint64_t t0, std::uint64_t mainNs, QObject* parent)
        : QObject(parent), m_t0(t0), m_mainNs(mainNs)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!m_done && event->type() == QEvent::Paint) {
            m_done = true;
            const std::uint64_t now = monotonicNs();
            char line[128];
            std::snprintf(line, sizeof line, "startup main_ns=%llu paint_ns=%llu",
                          static_cast<unsigned long long>(m_mainNs - m_t0),
                          static_cast<unsigned long long>(now - m_t0));
            notifyDriver(line);
            // Let this paint finish; the measurement ends at its start.
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::uint64_t m_t0;
    std::uint64_t m_mainNs;
    bool m_done = false;
};

} // namespace

void quitOnFirstPaint(QApplication& app, std::uint64_t mainNs)
{
    const char* t0Text = std::getenv("WRENLOW_BENCH_T0_NS");
    // Without a stamp from the driver, times count from mainNs, so main_ns comes out as 0.
    const std::uint64_t t0 = t0Text != nullptr ? std::strtoull(t0Text, nullptr, 10) : mainNs;
    app.installEventFilter(new FirstPaintFilter(t0, mainNs, &app));
}

} // namespace wrenlow::bench
