// SPDX-License-Identifier: MIT
#pragma once

#include "SystemWords.h"

#include <QString>

namespace wrenlow {

// Why a line cannot be kept: the errno it stands for and the words a line quotes.
struct Refusal {
    int error = 0;
    QString reason;

    explicit operator bool() const { return error != 0; }
    static Refusal of(int error) { return {error, systemWords(error)}; }
};

} // namespace wrenlow
