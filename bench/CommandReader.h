// SPDX-License-Identifier: MIT
#pragma once

#include "Round.h"

#include <QObject>

#include <functional>
#include <string>

class QSocketNotifier;

namespace wrenlow::bench {

// Reads the driver's commands from standard input on the event loop, one line at a time, so a
// receiver under test never blocks on its controller. End of input quits the application.
class CommandReader : public QObject {
public:
    explicit CommandReader(std::function<void(const Command&)> handler, QObject* parent = nullptr);

private:
    void onReadable();

    std::function<void(const Command&)> m_handler;
    QSocketNotifier* m_notifier = nullptr;
    std::string m_input;
};

// Writes one line to the driver at once.
void notifyDriver(const std::string& line);

} // namespace wrenlow::bench
