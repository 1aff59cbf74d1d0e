// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <exception>

namespace wrenlow {

// The one failure type that crosses the socket component's edge and the window's conversions:
// a number that is never 0 and a description a user can act on.
class Failure : public std::exception {
public:
    Failure(std::int32_t number, QString description);

    std::int32_t number() const noexcept { return m_number; }
    const QString& description() const noexcept { return m_description; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    std::int32_t m_number;
    QString m_description;
    QByteArray m_what;
};

} // namespace wrenlow
