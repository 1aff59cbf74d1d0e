// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace wrenlow::test {

// Moves this process into a user namespace plus a network namespace of its own, with loopback
// up, so tests may bind any port (1002 included) and never touch the machine's interfaces.
// A private mount namespace gives it its own /etc/hosts ("localhost" only) and a resolver on
// loopback that nobody answers, so name lookups never leave the test either.
// Must run before any thread starts. Returns false and says why when the kernel refuses.
bool enterPrivateNetwork(QString& why);

// The same without the user namespace, for a test that runs as the machine's root and needs
// the machine's users and file capabilities as they are: network and mount namespaces only.
bool enterPrivateNetworkAsRoot(QString& why);

// A second host: a network namespace joined to this one by a veth pair. This side gets
// `localAddress`, the other side `remoteAddress`, both in one /24. Sockets made while
// `Host::Scope` is alive belong to the other host.
class Host {
public:
    Host(const QString& localAddress, const QString& remoteAddress);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    bool ok() const { return m_ok; }
    const QString& error() const { return m_error; }
    // This side's end of the veth pair, and the other host's.
    const QString& localInterface() const { return m_localInterface; }
    const QString& remoteInterface() const { return m_remoteInterface; }

    // Enters the host's namespace for this thread until destroyed.
    class Scope {
    public:
        explicit Scope(const Host& host);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        int m_home = -1;
    };

    // Runs a shell command inside the host's namespace (for `ip` settings); true when it exits 0.
    bool run(const QString& command) const;

private:
    int m_netns = -1;
    int m_holder = -1; // a child process that keeps the namespace findable by pid for `ip`
    bool m_ok = false;
    QString m_error;
    QString m_localInterface;
    QString m_remoteInterface;
};

// Runs a shell command in this process's own namespace; true when it exits 0.
bool runHere(const QString& command);

// Lays `text` over the file `target` with a bind mount of an unlinked temporary file, in this
// thread's mount namespace, which must be a private one.
bool coverFile(const char* target, const QByteArray& text, QString& why);

// Lays `lines` over the private /etc/hosts, after its "localhost" lines, for the names a test
// needs to resolve. Only after enterPrivateNetwork.
bool addHostNames(const QByteArray& lines, QString& why);

} // namespace wrenlow::test
