// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <thread>

class QFileDialog;
class QMessageBox;
class QProgressDialog;
class QTimer;
class QWidget;

namespace wrenlow {

class OutputList;
class SentLog;
struct SaveJob;
struct SaveOutcome;

// "Save lines…": asks for a name in Qt's file dialog, then writes every line listed at that
// moment, on a thread of its own, to a temporary file beside the chosen one, which takes its
// name only once whole. A name ending in .pcap gives a capture file, any other name text.
// A save that lasts shows its progress, which can cancel it; a failure is told in a warning
// box, in the system's words, and changes nothing.
class LineSaver : public QObject {
    Q_OBJECT

public:
    // `localHost` gives this machine's address as the window shows it, when a save starts.
    LineSaver(QWidget* window, OutputList* list, std::shared_ptr<const SentLog> sent,
              std::function<QString()> localHost, std::uint16_t localPort);
    // Cancels a save under way and removes its temporary file.
    ~LineSaver() override;

    // Opens the dialog. While it is open it comes forward; while a save runs, its progress
    // does, and no other save starts.
    void ask();
    // Saves to the name the dialog gave.
    void saveTo(const QString& path);
    bool saving() const { return m_job != nullptr; }

    // A save's progress shows once it has lasted this long.
    static constexpr int kShowProgressAfterMs = 500;

Q_SIGNALS:
    // After a save ended, however it ended: the file's name, or the words of its failure.
    void finished(bool saved, const QString& pathOrWhy);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void start(const QString& target, bool capture);
    void lookForEnd();
    void written(SaveOutcome outcome);
    void cancel();
    void endJob();
    void fail(const QString& path, const QString& why);
    void showProgress();

    QWidget* m_window;
    OutputList* m_list;
    std::shared_ptr<const SentLog> m_sent;
    std::function<QString()> m_localHost;
    std::uint16_t m_localPort;

    QPointer<QFileDialog> m_dialog;
    QPointer<QProgressDialog> m_progress;
    QPointer<QMessageBox> m_warning;
    QTimer* m_tick = nullptr;

    std::unique_ptr<SaveJob> m_job;
    std::thread m_thread;
    QString m_target;
    QString m_temporary;
    bool m_cancelled = false;
};

} // namespace wrenlow
