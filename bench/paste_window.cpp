// SPDX-License-Identifier: MIT
// A big paste into a text box of the real window, or, as the reference, into a plain QLineEdit
// of the same size without a length limit (what the boxes were). Pastes with Ctrl+V from the
// event loop while another thread posts an event every 2 ms, and prints one line:
//   paste box=B chars=N exact=0|1 paste_ns=P paint_ns=Q probe_n=K probe_p99_ns=X probe_max_ns=Y rss_growth=Z
// paste_ns: the key press until the text is in the box; paint_ns: the first paint after it;
// probe: how long the posted events waited, from just before the paste until 300 ms after it.
//   paste_window --chars N [--box txtSend|txtRemoteHost|txtRemotePort] [--plain] [--external]
//   paste_window --chars N --own
// --own puts the text on the clipboard, prints "owning" and serves it until it is ended;
// --external pastes what such another program holds, through the window system, instead of
// putting the text there itself.
#include "LongText.h"
#include "Payload.h"
#include "ReferenceBox.h"
#include "ResidentMemory.h"
#include "frmWrenlow.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace wrenlow::bench;

namespace {

constexpr auto kProbeInterval = std::chrono::milliseconds(2);
constexpr int kSettleMs = 300;
constexpr int kAfterMs = 300;
constexpr int kLeadMs = 50;

class Probe : public QObject {
public:
    Probe() : m_thread([this] { run(); }) {}
    ~Probe() override
    {
        m_stop = true;
        m_thread.join();
    }

    void arm(bool on) { m_armed = on; }
    std::vector<std::uint64_t> delays() const { return m_delays; }

protected:
    bool event(QEvent* e) override
    {
        if (e->type() != type())
            return QObject::event(e);
        if (m_armed)
            m_delays.push_back(monotonicNs() - static_cast<Posted*>(e)->at);
        return true;
    }

private:
    static QEvent::Type type()
    {
        static const auto t = static_cast<QEvent::Type>(QEvent::registerEventType());
        return t;
    }
    struct Posted : QEvent {
        explicit Posted(std::uint64_t posted) : QEvent(Probe::type()), at(posted) {}
        std::uint64_t at;
    };

    void run()
    {
        auto next = std::chrono::steady_clock::now();
        while (!m_stop) {
            next += kProbeInterval;
            std::this_thread::sleep_until(next);
            if (m_armed)
                QCoreApplication::postEvent(this, new Posted(monotonicNs()));
        }
    }

    std::atomic<bool> m_armed{false};
    std::atomic<bool> m_stop{false};
    std::vector<std::uint64_t> m_delays;
    std::thread m_thread;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    qsizetype chars = 10'000'000;
    QString boxName = QStringLiteral("txtSend");
    bool plain = false;
    bool own = false;
    bool external = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--chars") == 0 && i + 1 < argc)
            chars = std::atoll(argv[++i]);
        else if (std::strcmp(argv[i], "--box") == 0 && i + 1 < argc)
            boxName = QString::fromLatin1(argv[++i]);
        else if (std::strcmp(argv[i], "--plain") == 0)
            plain = true;
        else if (std::strcmp(argv[i], "--own") == 0)
            own = true;
        else if (std::strcmp(argv[i], "--external") == 0)
            external = true;
    }
    // Words and spaces with a few non-ASCII letters.
    const QString text = longText(QStringLiteral("pasted text, Grüße "), chars);
    if (own) {
        QGuiApplication::clipboard()->setText(text);
        std::printf("owning chars=%lld\n", static_cast<long long>(chars));
        std::fflush(stdout);
        return app.exec();
    }

    std::unique_ptr<QWidget> window;
    QLineEdit* box = nullptr;
    if (plain) {
        window = referenceBoxWindow(box);
        boxName = QStringLiteral("QLineEdit");
    } else {
        window = std::make_unique<wrenlow::frmWrenlow>();
        box = window->findChild<QLineEdit*>(boxName);
    }
    if (box == nullptr || !box->isEnabled()) {
        std::printf("paste box=%s failed=no-such-box-or-disabled\n", qPrintable(boxName));
        return 1;
    }

    if (!external)
        QGuiApplication::clipboard()->setText(text);
    else if (QGuiApplication::clipboard()->ownsClipboard()) {
        std::printf("paste box=%s failed=the-clipboard-is-this-program's\n", qPrintable(boxName));
        return 1;
    }
    const QString before = box->text();
    window->show();
    box->setFocus();
    box->end(false);

    Probe probe;
    std::uint64_t pasteNs = 0, paintNs = 0, rssBefore = 0, rssAfter = 0;
    QTimer::singleShot(kSettleMs, [&] { probe.arm(true); });
    QTimer::singleShot(kSettleMs + kLeadMs, [&] {
        rssBefore = residentBytes();
        const std::uint64_t start = monotonicNs();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_V, Qt::ControlModifier);
        QCoreApplication::sendEvent(box, &press);
        QCoreApplication::sendEvent(box, &release);
        const std::uint64_t pasted = monotonicNs();
        box->repaint();
        const std::uint64_t painted = monotonicNs();
        rssAfter = residentBytes();
        pasteNs = pasted - start;
        paintNs = painted - pasted;
        QTimer::singleShot(kAfterMs, [&] {
            probe.arm(false);
            std::vector<std::uint64_t> d = probe.delays();
            std::sort(d.begin(), d.end());
            const std::uint64_t p99 = d.empty() ? 0 : d[std::min(d.size() - 1, d.size() * 99 / 100)];
            const std::uint64_t max = d.empty() ? 0 : d.back();
            const bool exact = box->text().size() == before.size() + text.size() && box->text() == before + text;
            std::printf("paste box=%s chars=%lld exact=%d paste_ns=%llu paint_ns=%llu probe_n=%zu probe_p99_ns=%llu "
                        "probe_max_ns=%llu rss_growth=%lld\n",
                        qPrintable(boxName), static_cast<long long>(chars), exact ? 1 : 0,
                        static_cast<unsigned long long>(pasteNs), static_cast<unsigned long long>(paintNs), d.size(),
                        static_cast<unsigned long long>(p99), static_cast<unsigned long long>(max),
                        static_cast<long long>(rssAfter) - static_cast<long long>(rssBefore));
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    });
    return app.exec();
}
