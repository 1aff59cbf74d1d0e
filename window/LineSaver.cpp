// SPDX-License-Identifier: MIT
#include "LineSaver.h"

#include "ControlTable.h"
#include "Failure.h"
#include "OutputList.h"
#include "SaveJob.h"
#include "SentLog.h"
#include "SystemWords.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTimer>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace wrenlow {

namespace {

// How often a save's progress is brought up to date, and its end looked for.
constexpr int kProgressTickMs = 50;
// As the kernel's own limit on the links followed in one path.
constexpr int kMostLinks = 40;

QByteArray pathBytes(const QString& path)
{
    return QFile::encodeName(path);
}

// The name to write: a symbolic link's final target, as editors replace what a link points to
// and leave the link. 0, or the errno for which it cannot be had.
int followLinks(QString& path)
{
    for (int hops = 0; hops < kMostLinks; ++hops) {
        struct stat info {};
        if (::lstat(pathBytes(path).constData(), &info) != 0 || !S_ISLNK(info.st_mode))
            return 0;
        std::vector<char> target(std::size_t(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
        const ssize_t length = ::readlink(pathBytes(path).constData(), target.data(), target.size() - 1);
        if (length < 0)
            return errno;
        const QString next = QFile::decodeName(QByteArray(target.data(), length));
        path = QDir::isAbsolutePath(next) ? next : QFileInfo(path).absolutePath() + u'/' + next;
    }
    return ELOOP;
}

// What files are made with: the process's umask applied to rw for all, as an editor's new
// file gets. The umask is read, not set, so that no other thread's files meet a changed one.
mode_t newFileMode()
{
    mode_t mask = 022;
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value);
                break;
            }
        }
        std::fclose(status);
    }
    return 0666 & ~mask;
}

bool endsWith(const QString& path, QStringView suffix)
{
    return path.endsWith(suffix, Qt::CaseInsensitive);
}

} // namespace

LineSaver::LineSaver(QWidget* window, OutputList* list, std::shared_ptr<const SentLog> sent,
                     std::function<QString()> localHost, std::uint16_t localPort)
    : m_window(window), m_list(list), m_sent(std::move(sent)), m_localHost(std::move(localHost)),
      m_localPort(localPort)
{
    m_window->installEventFilter(this);
    m_tick = new QTimer(this);
    m_tick->setInterval(kProgressTickMs);
    // The thread's end is seen here, not posted by the thread: what it hands over then passes
    // through an atomic flag, not through Qt's event queue.
    connect(m_tick, &QTimer::timeout, this, [this] {
        if (!m_job)
            return;
        if (m_job->ended.load(std::memory_order_acquire)) {
            written(m_job->outcome);
            return;
        }
        if (m_progress)
            m_progress->setValue(static_cast<int>(std::min<qsizetype>(m_job->done.load(), INT_MAX)));
    });
}

LineSaver::~LineSaver()
{
    if (m_job) {
        m_job->cancel = true;
        if (m_thread.joinable())
            m_thread.join();
        endJob();
    }
    delete m_dialog;
    delete m_progress;
    delete m_warning;
}

bool LineSaver::eventFilter(QObject* watched, QEvent* event)
{
    // A save does not outlive its window: closing it cancels the save.
    if (watched == m_window && event->type() == QEvent::Close && m_job)
        cancel();
    return QObject::eventFilter(watched, event);
}

void LineSaver::ask()
{
    if (m_job) {
        showProgress();
        return;
    }
    if (m_dialog) {
        m_dialog->raise();
        m_dialog->activateWindow();
        return;
    }
    auto* dialog = new QFileDialog(m_window, QStringLiteral("Save lines"));
    m_dialog = dialog;
    dialog->setObjectName(QStringLiteral("saveDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Qt's own dialog, the same on every desktop; it asks before replacing a file.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    connect(dialog, &QFileDialog::fileSelected, this, &LineSaver::saveTo);
    dialog->open();
    if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        name->setFocus();
}

void LineSaver::saveTo(const QString& path)
{
    if (m_job) {
        showProgress();
        return;
    }
    if (endsWith(path, u".pcapng")) {
        fail(path, QStringLiteral("captures are written as .pcap only: choose a name that ends in .pcap"));
        return;
    }
    QString target = QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path);
    if (const int error = followLinks(target)) {
        fail(path, systemWords(error));
        return;
    }
    struct stat info {};
    const bool exists = ::stat(pathBytes(target).constData(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) {
        fail(path, systemWords(EISDIR));
        return;
    }
    start(target, endsWith(target, u".pcap"));
}

void LineSaver::start(const QString& target, bool capture)
{
    const QFileInfo name(target);
    QByteArray pattern = pathBytes(name.absolutePath() + QStringLiteral("/.") + name.fileName() + QStringLiteral(".XXXXXX"));
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        fail(target, systemWords(errno));
        return;
    }
    struct stat info {};
    // A file replaced keeps its permissions; a new one gets what an editor's would.
    const mode_t mode =
        ::stat(pathBytes(target).constData(), &info) == 0 ? (info.st_mode & 07777) : newFileMode();
    (void)::fchmod(fd, mode);
    m_temporary = QFile::decodeName(pattern);
    m_target = target;
    m_cancelled = false;

    auto job = std::make_unique<SaveJob>();
    try {
        job->lines = m_list->snapshot();
    } catch (const std::bad_alloc&) {
        ::close(fd);
        ::unlink(pattern.constData());
        fail(target, systemWords(ENOMEM));
        return;
    }
    job->sent = m_sent;
    job->localHost = m_localHost ? m_localHost() : QString();
    job->localPort = m_localPort;
    job->fd = fd;
    m_job = std::move(job);

    auto* progress = new QProgressDialog(QStringLiteral("Saving lines to %1…").arg(name.fileName()),
                                         QStringLiteral("Cancel"), 0,
                                         static_cast<int>(std::min<qsizetype>(m_job->lines.size(), INT_MAX)), m_window);
    m_progress = progress;
    progress->setObjectName(QStringLiteral("saveProgress"));
    progress->setWindowTitle(ControlTable::kCaption.toString());
    // Receiving and sending go on while a save runs.
    progress->setWindowModality(Qt::NonModal);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setMinimumDuration(kShowProgressAfterMs);
    progress->setValue(0);
    connect(progress, &QProgressDialog::canceled, this, &LineSaver::cancel);
    m_tick->start();

    SaveJob* work = m_job.get();
    m_thread = std::thread([this, work, capture] {
        SaveOutcome outcome;
        try {
            outcome = capture ? writeCapture(*work) : writeText(*work);
        } catch (const Failure& failure) {
            outcome = {failure.number() != 0 ? failure.number() : EIO, failure.description()};
        } catch (const std::bad_alloc&) {
            outcome = {ENOMEM, systemWords(ENOMEM)};
        }
        if (outcome.error == 0 && ::fdatasync(work->fd) != 0)
            outcome = {errno, systemWords(errno)};
        work->outcome = std::move(outcome);
        work->ended.store(true, std::memory_order_release);
        // Only a nudge, so that the end is seen at once and not at the next tick; the outcome
        // passes through the flag. The destructor joins this thread before the object goes.
        QMetaObject::invokeMethod(this, &LineSaver::lookForEnd, Qt::QueuedConnection);
    });
}

void LineSaver::lookForEnd()
{
    if (m_job && m_job->ended.load(std::memory_order_acquire))
        written(m_job->outcome);
}

void LineSaver::written(SaveOutcome outcome)
{
    if (!m_job)
        return;
    if (m_thread.joinable())
        m_thread.join();
    const QString target = m_target;
    // The name is given on this thread, so that a cancel the user saw take effect always does.
    int error = m_cancelled ? ECANCELED : outcome.error;
    QString why = outcome.words;
    if (::close(m_job->fd) != 0 && error == 0) {
        error = errno;
        why = systemWords(error);
    }
    m_job->fd = -1;
    if (error == 0 && ::rename(pathBytes(m_temporary).constData(), pathBytes(target).constData()) != 0) {
        error = errno;
        why = systemWords(error);
    }
    if (error == 0)
        m_temporary.clear();
    endJob();
    if (error == 0)
        Q_EMIT finished(true, target);
    else if (error == ECANCELED)
        Q_EMIT finished(false, why);
    else
        fail(target, why);
}

void LineSaver::cancel()
{
    if (!m_job)
        return;
    m_cancelled = true;
    m_job->cancel = true;
    if (m_progress)
        m_progress->hide();
}

// After the thread ended: the descriptor closed and a temporary file that kept no name gone.
void LineSaver::endJob()
{
    if (m_job && m_job->fd >= 0)
        ::close(m_job->fd);
    if (!m_temporary.isEmpty())
        ::unlink(pathBytes(m_temporary).constData());
    m_temporary.clear();
    m_job.reset();
    m_tick->stop();
    if (m_progress)
        m_progress->deleteLater();
    m_progress = nullptr;
}

void LineSaver::showProgress()
{
    if (!m_progress)
        return;
    m_progress->show();
    m_progress->raise();
    m_progress->activateWindow();
}

void LineSaver::fail(const QString& path, const QString& why)
{
    if (!m_warning) {
        m_warning = new QMessageBox(QMessageBox::Warning, ControlTable::kCaption.toString(), QString(),
                                    QMessageBox::Ok, m_window);
        m_warning->setObjectName(QStringLiteral("saveWarning"));
        m_warning->setTextFormat(Qt::PlainText);
        m_warning->setWindowModality(Qt::NonModal);
    }
    m_warning->setText(QStringLiteral("The lines were not saved to %1: %2").arg(QDir::toNativeSeparators(path), why));
    m_warning->show();
    m_warning->raise();
    Q_EMIT finished(false, why);
}

} // namespace wrenlow
