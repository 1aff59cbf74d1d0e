// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <cstdint>

namespace wrenlow::test {

// A tmpfs of a given size, mounted on a new directory inside the private mount namespace that
// the test main made, so that a test can fill a file system without touching the machine's.
class PrivateTmpfs {
public:
    explicit PrivateTmpfs(std::uint64_t bytes);
    ~PrivateTmpfs();
    PrivateTmpfs(const PrivateTmpfs&) = delete;
    PrivateTmpfs& operator=(const PrivateTmpfs&) = delete;

    bool ok() const { return m_ok; }
    const QString& error() const { return m_error; }
    const QString& path() const { return m_path; }

    // Writes a file of `bytes` zeros; false when they do not all fit.
    bool writeFile(const QString& name, std::uint64_t bytes) const;
    bool removeFile(const QString& name) const;

private:
    QString m_path;
    QString m_error;
    bool m_ok = false;
};

} // namespace wrenlow::test
