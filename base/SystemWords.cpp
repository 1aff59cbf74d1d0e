// SPDX-License-Identifier: MIT
#include "SystemWords.h"

#include <cstring>

namespace wrenlow {

QString systemWords(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace wrenlow
