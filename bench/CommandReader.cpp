// SPDX-License-Identifier: MIT
#include "CommandReader.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace wrenlow::bench {

// Turns standard input into commands for a handler, driven by a socket notifier. Bytes collect in
// m_input until a newline completes a command, so a line may arrive in pieces or several in one
// read.
CommandReader::CommandReader(std::function<void(const Command&)> handler, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)),
      m_notifier(new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this))
{
    connect(m_notifier, &QSocketNotifier::activated, this, &CommandReader::onReadable);
}

void CommandReader::onReadable()
{
    char chunk[4096];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) {
        // A closed input stays readable, so the notifier would keep firing until the event loop
        // ends.
        m_notifier->setEnabled(false);
        QCoreApplication::quit();
        return;
    }
    m_input.append(chunk, static_cast<std::size_t>(n));
    for (auto nl = m_input.find('\n'); nl != std::string::npos; nl = m_input.find('\n')) {
        const Command command = parseCommand(std::string_view(m_input).substr(0, nl));
        m_input.erase(0, nl + 1);
        if (command.kind == Command::Kind::Quit) {
            QCoreApplication::quit();
            // Lines buffered after a quit command are not handled.
            return;
        }
        m_handler(command);
    }
}

void notifyDriver(const std::string& line)
{
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace wrenlow::bench
