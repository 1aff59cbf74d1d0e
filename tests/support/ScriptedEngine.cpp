// SPDX-License-Identifier: MIT
#include "ScriptedEngine.h"

#include "EventWord.h"

#include "RecentDestinations.h"

#include <QFile>
#include <QList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <linux/errqueue.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace wrenlow::test {

namespace {

PeerAddress loopback(std::uint16_t port)
{
    PeerAddress v4;
    auto* in = reinterpret_cast<sockaddr_in*>(&v4.storage);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in->sin_port = htons(port);
    v4.length = sizeof(sockaddr_in);
    return v4;
}

// Appends a control message as the kernel's put_cmsg does: when it does not fit, the message is
// left out and the header says the control buffer was cut.
void putControl(msghdr& h, std::size_t& used, int type, const void* data, std::size_t size)
{
    if (used + CMSG_SPACE(size) > h.msg_controllen) {
        h.msg_flags |= MSG_CTRUNC;
        return;
    }
    auto* c = reinterpret_cast<cmsghdr*>(static_cast<char*>(h.msg_control) + used);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = type;
    c->cmsg_len = CMSG_LEN(size);
    std::memcpy(CMSG_DATA(c), data, size);
    used += CMSG_SPACE(size);
}

// The thread waits in poll with no time limit: it will not act before something wakes it.
bool waitsForever(pid_t thread)
{
    QFile file(QStringLiteral("/proc/self/task/%1/syscall").arg(thread));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    if (fields.size() < 4)
        return false; // "running"
    bool ok = false;
    const long number = fields[0].toLong(&ok);
    const unsigned long long timeout = fields[3].toULongLong(nullptr, 0);
    if (!ok)
        return false;
#ifdef SYS_poll
    if (number == SYS_poll)
        return static_cast<int>(static_cast<std::uint32_t>(timeout)) == -1;
#endif
    return number == SYS_ppoll && timeout == 0;
}

} // namespace

// The reader's calls say where it is.
class ReaderInside {
public:
    explicit ReaderInside(std::atomic<bool>& inside) : m_inside(inside) { m_inside = true; }
    ~ReaderInside() { m_inside = false; }
    ReaderInside(const ReaderInside&) = delete;
    ReaderInside& operator=(const ReaderInside&) = delete;

private:
    std::atomic<bool>& m_inside;
};

ScriptedEngine::ScriptedEngine() : m_changeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ScriptedEngine::~ScriptedEngine()
{
    ::close(m_changeFd);
}

void ScriptedEngine::changed()
{
    m_unseen = true;
    if (!m_together)
        signalEventWord(m_changeFd);
}

void ScriptedEngine::together(bool on)
{
    {
        std::lock_guard lock(m_mutex);
        m_together = on;
        if (!on && m_unseen)
            signalEventWord(m_changeFd);
    }
    if (!on)
        m_stepMade.notify_all();
}

std::unique_lock<std::mutex> ScriptedEngine::look()
{
    std::unique_lock lock(m_mutex);
    m_stepMade.wait(lock, [this] { return !m_together; });
    return lock;
}

std::chrono::system_clock::time_point ScriptedEngine::arrive(const QByteArray& bytes, std::uint16_t port)
{
    std::lock_guard lock(m_mutex);
    // A stamp of its own for every datagram, so that a test tells whether each kept its own.
    const auto at = kFirstArrival + std::chrono::milliseconds(m_arrivals++);
    m_queue.push_back({bytes, mappedToIPv6(loopback(port)), m_drops, false, at});
    changed();
    return at;
}

void ScriptedEngine::arriveDamaged()
{
    std::lock_guard lock(m_mutex);
    Datagram bad;
    bad.damaged = true;
    m_queue.push_back(bad);
    changed();
}

void ScriptedEngine::drop(std::uint32_t datagrams)
{
    std::lock_guard lock(m_mutex);
    m_drops += datagrams;
    m_namespace.inErrors += datagrams;
    m_namespace.receiveBufferErrors += datagrams;
}

void ScriptedEngine::report(int error, bool queued)
{
    std::lock_guard lock(m_mutex);
    m_pending = error;
    QueuedError entry;
    entry.error = error;
    entry.origin = SO_EE_ORIGIN_ICMP;
    entry.icmpType = 3; // destination unreachable
    entry.icmpCode = 3; // port unreachable
    entry.destination = m_lastSent;
    entry.reporter = loopback(0);
    // A Linux host quotes the datagram's payload, as far as its report's size allows.
    entry.quoted = std::min(static_cast<std::size_t>(m_lastPayload.size()), RecentDestinations::kQuoted4);
    std::memcpy(entry.quote.data(), m_lastPayload.constData(), entry.quoted);
    if (queued)
        m_errorQueue.push_back(entry);
    m_lastReport = entry;
    changed();
}

void ScriptedEngine::failReads(int error, int times)
{
    std::lock_guard lock(m_mutex);
    m_readFailures.insert(m_readFailures.end(), static_cast<std::size_t>(times), error);
}

void ScriptedEngine::failWaits(int error, int times)
{
    std::lock_guard lock(m_mutex);
    m_waitFailures.insert(m_waitFailures.end(), static_cast<std::size_t>(times), error);
}

void ScriptedEngine::shortReads(int most, int times)
{
    std::lock_guard lock(m_mutex);
    m_readMost = most;
    m_shortReads = times;
}

QueuedError ScriptedEngine::lastReport() const
{
    std::lock_guard lock(m_mutex);
    return m_lastReport;
}

bool ScriptedEngine::readerRests() const
{
    std::lock_guard lock(m_mutex);
    if (m_readerParked)
        return !m_unseen;
    // Waiting for the owner, it looks at no change until the owner acts.
    const pid_t reader = m_reader.load();
    return reader != 0 && !m_readerInside && waitsForever(reader);
}

Readiness ScriptedEngine::readiness() const
{
    Readiness ready;
    ready.readable = !m_queue.empty();
    // POLLERR: the pending error as well as the queue, as the kernel has it.
    ready.error = m_pending != 0 || !m_errorQueue.empty();
    return ready;
}

int ScriptedEngine::open(int& fd, bool& dualStack)
{
    ++m_calls;
    // A descriptor of its own, so that closing it closes nothing else.
    fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    dualStack = true;
    return fd >= 0 ? 0 : errno;
}

int ScriptedEngine::bind(int, bool, std::uint16_t)
{
    ++m_calls;
    return 0;
}

int ScriptedEngine::send(int, const PeerAddress& to, const char* data, std::size_t size)
{
    ++m_calls;
    std::lock_guard lock(m_mutex);
    m_lastSent = to;
    m_lastPayload = QByteArray(data, static_cast<qsizetype>(size));
    return 0;
}

int ScriptedEngine::receive(int, ReceiveBatch& batch)
{
    ++m_calls;
    const ReaderInside inside(m_readerInside);
    const auto lock = look();
    mmsghdr* headers = batch.prepare();
    if (!m_readFailures.empty()) {
        const int error = m_readFailures.front();
        m_readFailures.pop_front();
        return error;
    }
    // The kernel gives the pending error before any datagram, and takes it.
    if (m_pending != 0) {
        const int error = m_pending;
        m_pending = 0;
        return error;
    }
    int most = batch.room();
    if (m_shortReads > 0) {
        --m_shortReads;
        most = std::min(most, m_readMost);
    }
    int added = 0;
    while (added < most && !m_queue.empty()) {
        const Datagram d = m_queue.front();
        m_queue.pop_front();
        if (d.damaged) {
            // Checked only as it is read, so the kernel counts it with the datagrams it dropped.
            ++m_drops;
            ++m_namespace.inErrors;
            ++m_namespace.checksumErrors;
            continue;
        }
        mmsghdr& header = headers[added];
        msghdr& h = header.msg_hdr;
        const std::size_t size = std::min(static_cast<std::size_t>(d.bytes.size()), h.msg_iov[0].iov_len);
        std::memcpy(h.msg_iov[0].iov_base, d.bytes.constData(), size);
        header.msg_len = static_cast<unsigned>(size);
        if (size < static_cast<std::size_t>(d.bytes.size()))
            h.msg_flags |= MSG_TRUNC;
        std::memcpy(h.msg_name, &d.from.storage, std::min(h.msg_namelen, d.from.length));
        h.msg_namelen = d.from.length;
        const auto since = d.at.time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        const timespec at{static_cast<time_t>(seconds.count()),
                          static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count())};
        std::size_t used = 0;
        putControl(h, used, SCM_TIMESTAMPNS, &at, sizeof at);
        // The counter rides on every datagram once the socket has dropped any.
        if (d.drops != 0)
            putControl(h, used, SO_RXQ_OVFL, &d.drops, sizeof d.drops);
        h.msg_controllen = used;
        ++added;
    }
    batch.setFilled(added);
    return added > 0 ? 0 : EAGAIN;
}

int ScriptedEngine::dropCount(int, std::uint32_t& count)
{
    ++m_calls;
    std::lock_guard lock(m_mutex);
    count = m_drops;
    return 0;
}

int ScriptedEngine::udpErrorCounts(UdpErrorCounts& counts)
{
    ++m_calls;
    std::lock_guard lock(m_mutex);
    counts = m_namespace;
    return 0;
}

int ScriptedEngine::readQueuedError(int, QueuedError& error)
{
    ++m_calls;
    std::lock_guard lock(m_mutex);
    if (m_errorQueue.empty())
        return EAGAIN;
    error = m_errorQueue.front();
    m_errorQueue.pop_front();
    // As the kernel does: the next report's error is pending, or none once the last is read.
    m_pending = m_errorQueue.empty() ? 0 : m_errorQueue.front().error;
    return 0;
}

int ScriptedEngine::wait(int, int wakeFd, int ms, Readiness& ready)
{
    ++m_calls;
    const ReaderInside inside(m_readerInside);
    if (wakeFd >= 0)
        m_reader = static_cast<pid_t>(::gettid());
    ready = {};
    pollfd watched[2] = {{m_changeFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    {
        const auto lock = look();
        if (!m_waitFailures.empty()) {
            const int error = m_waitFailures.front();
            m_waitFailures.pop_front();
            return error;
        }
        clearEventWord(m_changeFd);
        m_unseen = false;
        ready = readiness();
        if (ready.readable || ready.error || ms == 0) {
            if (wakeFd >= 0 && ::poll(&watched[1], 1, 0) > 0)
                ready.woken = (watched[1].revents & POLLIN) != 0;
            return 0;
        }
        m_readerParked = ms < 0;
    }
    const int woke = ::poll(watched, wakeFd >= 0 ? 2 : 1, ms);
    const int error = woke < 0 ? errno : 0;
    const auto lock = look();
    m_readerParked = false;
    if (error != 0)
        return error;
    // A signal that came while it waited.
    if (!m_waitFailures.empty()) {
        const int failed = m_waitFailures.front();
        m_waitFailures.pop_front();
        return failed;
    }
    clearEventWord(m_changeFd);
    m_unseen = false;
    ready = readiness();
    ready.woken = wakeFd >= 0 && (watched[1].revents & POLLIN) != 0;
    return 0;
}

int ScriptedEngine::takePendingError(int, int& pending)
{
    ++m_calls;
    const ReaderInside inside(m_readerInside);
    const auto lock = look();
    pending = m_pending;
    m_pending = 0;
    return 0;
}

void ScriptedEngine::close(int fd)
{
    ::close(fd);
}

int ScriptedEngine::localIPv4(QString& address)
{
    address = QStringLiteral("127.0.0.1");
    return 0;
}

int ScriptedEngine::resolve(const QString&, std::vector<PeerAddress>&, QString& error)
{
    // Tests of the reader send to numeric addresses only.
    error = QStringLiteral("no names here");
    return EAI_NONAME;
}

} // namespace wrenlow::test
